/*
 * Reads two board-variant values, either from real hardware or from a plain text file placed at
 * the device path. read_value_a maps a physical register window through /dev/mem and drives a
 * small poll-write-poll handshake with the controller. read_value_b issues one I2C read ioctl.
 * Each reader first tries read_simulated on its device path and touches hardware only when no
 * readable regular file is there.
 */
#include "platform/board/board.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/core/nvr_root.h"

namespace nvr::board {
namespace {

constexpr const char* mem_device = "/dev/mem";
constexpr const char* i2c_device = "/dev/hi_i2c";

// Register window of the controller that reports value A.
constexpr off_t window_address = 0xF9841000;
// The window must span the highest register used: status at 0x3D0 plus 4 bytes fits within 1024.
constexpr size_t window_size = 1024;
constexpr size_t control_register = 0x3C0;
constexpr size_t status_register = 0x3D0;
constexpr size_t data_register = 0x3C4;
constexpr uint32_t busy_bit = 1u << 20;
constexpr uint32_t read_command = 0x120000 | (4 << 8) | 2;

// The HiSilicon I2C driver's read request and its data block.
constexpr unsigned long i2c_read_request = 0x40045301;
// read_value_b fills this field by field and passes its address to the ioctl, so the field order
// and types are what the driver receives.
struct i2c_data {
    uint32_t bus;
    uint8_t device_address;
    uint32_t register_address;
    uint32_t register_address_length;
    uint8_t* data;
    uint32_t data_length;
};

// A regular file at the device path stands in for the device: it holds the value as text.
bool read_simulated(const char* device_path, int* value) {
    struct stat st {};
    if (stat_dev(device_path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Only a stat that succeeds and shows a regular file gets this far; a character device is left
    // to the hardware path.
    FILE* file = fopen_dev(device_path, "re");
    if (!file) return false;
    char text[32] = {};
    // An empty file makes fgets fail, so this returns false and the caller goes on to open the
    // device path itself.
    bool got = std::fgets(text, sizeof text, file) != nullptr;
    std::fclose(file);
    *value = got ? static_cast<int>(std::strtol(text, nullptr, 0)) : 0;
    return got;
}

uint32_t read_register(volatile uint8_t* window, size_t offset) {
    // The volatile access makes every call a real load from the mapped window, so repeated polls
    // are never merged or cached.
    return *reinterpret_cast<volatile uint32_t*>(window + offset);
}

void write_register(volatile uint8_t* window, size_t offset, uint32_t value) {
    *reinterpret_cast<volatile uint32_t*>(window + offset) = value;
}

// Polls the busy bit up to `checks` times, sleeping `pause` microseconds between polls; false
// means it was still set after the last check.
bool wait_not_busy(volatile uint8_t* window, int checks, useconds_t pause) {
    for (int i = 0; i < checks; ++i) {
        if (!(read_register(window, control_register) & busy_bit)) return true;
        usleep(pause);
    }
    return false;
}

int read_controller(volatile uint8_t* window) {
    // A controller already busy before the command is sent gives -1 (about 10 ms of polling).
    // Failures after the command is sent give 0.
    if (!wait_not_busy(window, 999, 10)) return -1;
    // The control register is cleared before the command is written, so the command is a fresh
    // write rather than a change to a leftover value.
    write_register(window, control_register, 0);
    write_register(window, control_register, read_command);
    // Waits up to 100 × 5 ms = 0.5 s for the command to finish.
    if (!wait_not_busy(window, 100, 5000)) return 0;
    if (read_register(window, status_register) & 1) return 0;
    // The value is the upper half of the data register: 0x004D1234 gives 0x4D = 77.
    return static_cast<int>(read_register(window, data_register) >> 16);
}

}  // namespace

int read_value_a() {
    int value = 0;
    if (read_simulated(mem_device, &value)) return value;
    int fd = open_dev(mem_device, O_RDWR | O_SYNC);
    if (fd < 0) {
        std::printf("Fail to open /dev/mem fd=%08x\n", static_cast<unsigned>(fd));
        return -1;
    }
    // The window is mapped shared and read-write because the command is written into the
    // controller's registers.
    void* map = mmap(nullptr, window_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, window_address);
    if (map == MAP_FAILED) {
        std::printf("mmap phyaddr %#x failed ! \n", static_cast<unsigned>(window_address));
        close(fd);
        return -1;
    }
    value = read_controller(static_cast<volatile uint8_t*>(map));
    munmap(map, window_size);
    close(fd);
    return value;
}

int read_value_b() {
    int value = 0;
    // A simulated value is masked to one byte like the real one: "300" gives 300 & 0xFF = 44.
    if (read_simulated(i2c_device, &value)) return value & 0xFF;
    int fd = open_dev(i2c_device, O_RDWR);
    if (fd < 0) {
        std::puts("open file fail");
        return 0;
    }
    uint8_t byte = 0;
    i2c_data request{2, 0x40, 0x43, 1, &byte, 1};
    // A failed ioctl leaves the result at 0, which matches the value returned when the device
    // cannot be opened.
    if (ioctl(fd, i2c_read_request, &request) < 0) byte = 0;
    close(fd);
    return byte;
}

}  // namespace nvr::board
