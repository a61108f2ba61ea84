/*
 * Keeps the boot loader's environment as two copies on one MTD device and works on the copy that
 * load() picks. load() reads both copies through read_copy, checks each against the little-endian
 * CRC in its first four bytes, and keeps the newer valid one, or the built-in default, in buffer_.
 * get, set_all and print_all need a successful load first. Every lookup and edit goes through
 * walk, which parses the zero-separated "name=value" list, and apply, which edits a scratch
 * buffer. write_copies then bumps the serial byte, restores the CRC and rewrites the other copy
 * before the current one through write_copy.
 */
#include "update/boot_env.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/core/nvr_root.h"
#include "platform/mtd/mtd.h"
#include "update/crc.h"

namespace upd {
namespace {

// Used when neither copy is valid; its text is the boot loader's own default.
constexpr char default_environment[] =
    "bootcmd=bootp; setenv bootargs root=/dev/nfs nfsroot=${serverip}:${rootpath} "
    "ip=${ipaddr}:${serverip}:${gatewayip}:${netmask}:${hostname}::off; bootm\0"
    "bootdelay=5\0"
    "baudrate=115200\0";
// The literal's implicit final zero follows the last explicit one, so the list ends in the empty
// entry that walk looks for. Being strictly smaller than the data area leaves that terminator
// inside the area, where walk requires it.
static_assert(sizeof default_environment < env_data_size);

// The CRC covers everything after its own four bytes, the serial byte at the end included, so any
// change to the serial needs a fresh CRC.
uint32_t copy_crc(const uint8_t* copy) {
    return crc32_update(0, copy + env_data_offset, env_copy_size - env_data_offset);
}

// Assembles the stored CRC little-endian: bytes 78 56 34 12 give 0x12345678.
uint32_t stored_crc(const uint8_t* copy) {
    return uint32_t{copy[0]} | uint32_t{copy[1]} << 8 | uint32_t{copy[2]} << 16 |
           uint32_t{copy[3]} << 24;
}

// Writes the CRC in the same byte order that stored_crc reads, so it must run after the data and
// the serial byte are final.
void store_crc(uint8_t* copy) {
    uint32_t crc = copy_crc(copy);
    for (int i = 0; i < 4; ++i) copy[i] = static_cast<uint8_t>(crc >> (8 * i));
}

using device_ptr = std::unique_ptr<nvr::mtd::device>;

// Prints the errno text and returns null when the device can't be opened; callers just return -1
// on null.
device_ptr open_env_device(nvr::mtd::access mode) {
    device_ptr device = nvr::mtd::open(env_device, mode);
    if (!device) std::fprintf(stderr, "Can't open %s: %s\n", env_device, std::strerror(errno));
    return device;
}

// A failed close is reported and turned into -1, so read_copy and write_copies fail on it as well.
int close_env_device(device_ptr& device) {
    if (device->close() != 0) {
        std::fprintf(stderr, "I/O error on %s: %s\n", env_device, std::strerror(errno));
        return -1;
    }
    return 0;
}

// Reads one copy; on NAND its range is skipped block by block when bad.
int read_copy(int index, uint8_t* copy, uint8_t* type) {
    // Each call opens its own read-only handle, so load opens the device once per copy.
    device_ptr device = open_env_device(nvr::mtd::access::read_only);
    if (!device) return -1;
    nvr::mtd::flash_info info;
    if (device->get_info(&info) != 0) {
        std::perror("Cannot get MTD information");
        return -1;
    }
    // Only NOR and NAND are handled; the type goes back to load, which refuses two copies that
    // report different types.
    if (info.type != nvr::mtd::type_nor && info.type != nvr::mtd::type_nand) {
        std::fprintf(stderr, "Unsupported flash type %u\n", info.type);
        return -1;
    }
    *type = info.type;
    const uint32_t start = env_copy_offsets[index];
    // On NAND with 0x4000 erase blocks a copy takes four steps; on NOR the whole copy is read in a
    // single step.
    const uint32_t block = info.type == nvr::mtd::type_nand ? info.erasesize : env_copy_size;
    size_t done = 0;
    // The walk never leaves the copy's own range, so on NAND every block in it must be good: with
    // four 0x4000 blocks and one bad, three reads give 0xC000 bytes and the next step reaches the
    // range end.
    for (uint64_t at = start; done < env_copy_size; at += block) {
        if (at >= start + env_copy_size) {
            std::fputs("Too few good blocks within range\n", stderr);
            return -1;
        }
        if (info.type == nvr::mtd::type_nand) {
            int bad = device->block_is_bad(at);
            if (bad < 0) {
                std::perror("Cannot read bad block mark");
                return -1;
            }
            if (bad) continue;
        }
        // The step is cut to what the copy still needs, which matters when the erase block is
        // larger than the copy.
        size_t want = std::min<size_t>(block, env_copy_size - done);
        if (device->pread(copy + done, want, static_cast<off_t>(at)) !=
            static_cast<ssize_t>(want)) {
            std::fprintf(stderr, "Read error on %s: %s\n", env_device, std::strerror(errno));
            return -1;
        }
        done += want;
    }
    return close_env_device(device);
}

// Erases and writes one copy's range, skipping bad blocks on NAND.
int write_copy(nvr::mtd::device& device, int index, const uint8_t* copy) {
    // Works on a handle opened by write_copies; it unlocks, erases, writes and relocks each step
    // but leaves closing to the caller.
    nvr::mtd::flash_info info;
    if (device.get_info(&info) != 0) {
        std::perror("Cannot get MTD information");
        return -1;
    }
    const bool nand = info.type == nvr::mtd::type_nand;
    const uint32_t start = env_copy_offsets[index];
    // NOR takes the whole copy at once; NAND goes one erase block at a time.
    const uint32_t block = nand ? info.erasesize : env_copy_size;
    // Rounds the step up to whole erase blocks: a 0x10000 NOR copy with 0x1000 erase blocks gives
    // 0x10000, and a NAND step is exactly one erase block.
    const uint32_t erase_length = ((block + info.erasesize - 1) / info.erasesize) * info.erasesize;
    size_t done = 0;
    // Same walk as read_copy: bad NAND blocks are skipped, but the range never grows past one
    // copy.
    for (uint64_t at = start; done < env_copy_size; at += block) {
        if (at >= start + env_copy_size) {
            std::fputs("End of range reached, aborting\n", stderr);
            return -1;
        }
        if (nand) {
            int bad = device.block_is_bad(at);
            if (bad < 0) {
                std::perror("Cannot read bad block mark");
                return -1;
            }
            if (bad) continue;
        }
        uint32_t where = static_cast<uint32_t>(at);
        // Each step's range is unlocked for the erase and write and locked again right after the
        // write.
        device.unlock(where, erase_length);
        if (device.erase(where, erase_length) != 0) {
            std::fprintf(stderr, "MTD erase error on %s: %s\n", env_device, std::strerror(errno));
            return -1;
        }
        size_t length = std::min<size_t>(block, env_copy_size - done);
        if (device.pwrite(copy + done, length, static_cast<off_t>(at)) !=
            static_cast<ssize_t>(length)) {
            std::fprintf(stderr, "Write error on %s: %s\n", env_device, std::strerror(errno));
            return -1;
        }
        device.lock(where, erase_length);
        done += length;
    }
    return 0;
}

}  // namespace

// For example, A=250 and B=3 give 9 steps ahead, so B is newer. Equal serials give 0 steps, so A
// wins, and exactly 128 steps ahead counts as behind.
bool env_copy_b_newer(uint8_t serial_a, uint8_t serial_b) {
    uint8_t ahead = static_cast<uint8_t>(serial_b - serial_a);
    return ahead >= 1 && ahead <= 127;
}

// Clearing first means every early -1 leaves buffer_ empty, so loaded() reports false.
int boot_env::load() {
    buffer_.clear();
    struct stat st {};
    // Fails early with the errno text when the device node can't be stat'ed.
    if (nvr::stat_dev(env_device, &st) != 0) {
        std::fprintf(stderr, "Cannot access MTD device %s: %s\n", env_device, std::strerror(errno));
        return -1;
    }
    std::vector<uint8_t> copies[2];
    bool valid[2] = {};
    uint8_t types[2] = {};
    for (int index = 0; index < 2; ++index) {
        copies[index].assign(env_copy_size, 0);
        if (read_copy(index, copies[index].data(), &types[index]) != 0) return -1;
        // Each copy is read in full either way; it is valid only when the CRC over its data and
        // serial byte equals its first four bytes.
        valid[index] = copy_crc(copies[index].data()) == stored_crc(copies[index].data());
    }
    if (types[0] != types[1]) {
        std::fputs("Incompatible flash types!\n", stderr);
        return -1;
    }
    const uint8_t serial_a = copies[0][env_serial_offset];
    const uint8_t serial_b = copies[1][env_serial_offset];
    // With both copies valid the serials decide; with only one valid, that copy is used whatever
    // its serial.
    if (valid[0] && valid[1]) {
        current_ = env_copy_b_newer(serial_a, serial_b) ? 1 : 0;
    } else if (valid[0] || valid[1]) {
        current_ = valid[1] ? 1 : 0;
    } else {
        std::fputs("Warning: Bad CRC, using default environment\n", stderr);
        // Copy A's buffer gets the default, but its CRC and serial bytes stay as read until
        // set_all writes the copy back.
        current_ = 0;
        // The whole data area is zeroed, so nothing from the rejected copy remains after the
        // default's final zero.
        std::memset(copies[0].data() + env_data_offset, 0, env_data_size);
        std::memcpy(copies[0].data() + env_data_offset, default_environment,
                    sizeof default_environment);
    }
    // Moving the chosen copy makes buffer_ non-empty; current_ records which flash copy it came
    // from, and write_copies uses that to order its writes.
    buffer_ = std::move(copies[current_]);
    return 0;
}

int boot_env::walk(const std::vector<uint8_t>& buffer, const char* name, long* found,
                   size_t* end) const {
    const char* data = reinterpret_cast<const char*>(buffer.data() + env_data_offset);
    const size_t name_length = name ? std::strlen(name) : 0;
    *found = -1;
    size_t pos = 0;
    // Each entry ends with a zero and the list ends with an empty entry: for "a=1\0b=2\0\0" the
    // loop visits offsets 0 and 4 and stops at 8.
    while (pos < env_data_size && data[pos] != '\0') {
        // The search is bounded by the data area, so an entry that runs up to the serial byte is
        // reported instead of read past.
        const void* zero = std::memchr(data + pos, '\0', env_data_size - pos);
        if (!zero) {
            std::fputs("## Error: environment not terminated\n", stderr);
            errno = EINVAL;
            return -1;
        }
        size_t entry_end = static_cast<size_t>(static_cast<const char*>(zero) - data);
        // The '=' check keeps a prefix from matching, so "boot" does not match "bootdelay=5". Only
        // the first match is kept, and a null name never matches, which print_all relies on.
        if (name && *found < 0 && std::strncmp(data + pos, name, name_length) == 0 &&
            data[pos + name_length] == '=') {
            *found = static_cast<long>(pos);
        }
        pos = entry_end + 1;
    }
    // Reached when the last entry ends at the very end of the area, leaving no room for the
    // closing empty entry.
    if (pos >= env_data_size) {
        std::fputs("## Error: environment not terminated\n", stderr);
        errno = EINVAL;
        return -1;
    }
    *end = pos;
    return 0;
}

const char* boot_env::get(const char* name) const {
    if (!loaded() || !name) return nullptr;
    long found = -1;
    size_t end = 0;
    if (walk(buffer_, name, &found, &end) != 0 || found < 0) return nullptr;
    // The result points into buffer_, just past "name=", so it is usable only until the next set
    // or load replaces buffer_.
    return reinterpret_cast<const char*>(buffer_.data() + env_data_offset) + found +
           std::strlen(name) + 1;
}

// A change deletes the old entry and appends the new one at the end, so a changed variable moves
// to the end of the list.
int boot_env::apply(std::vector<uint8_t>& buffer, const env_assignment& assignment) const {
    long found = -1;
    size_t end = 0;
    if (walk(buffer, assignment.name, &found, &end) != 0) return -1;
    char* data = reinterpret_cast<char*>(buffer.data() + env_data_offset);
    if (found >= 0) {
        size_t entry_length = std::strlen(data + found) + 1;
        // Shifts the rest of the list, final zero included, over the old entry: with
        // "a=1\0b=2\0\0" and name "a", 5 bytes move from offset 4 to 0 and end drops from 8 to 4.
        std::memmove(data + found, data + found + entry_length, end + 1 - found - entry_length);
        end -= entry_length;
        // Zeroes the bytes freed at the tail, so the area past the final zero stays zero.
        std::memset(data + end + 1, 0, entry_length);
    }
    const size_t name_length = std::strlen(assignment.name);
    const size_t value_length = std::strlen(assignment.value);
    // The new entry needs its name, '=', value, its own zero and the list's final zero: "x" set to
    // "yy" needs 6 bytes. A refusal leaves the old entry gone only from the scratch buffer, which
    // set_all then drops.
    if (env_data_size - end < name_length + value_length + 3) {
        std::fprintf(stderr, "Error: environment overflow, \"%s\" deleted\n", assignment.name);
        return -1;
    }
    // The new entry starts on the old final zero and writes a fresh final zero after its own.
    char* at = data + end;
    std::memcpy(at, assignment.name, name_length);
    at[name_length] = '=';
    std::memcpy(at + name_length + 1, assignment.value, value_length);
    at[name_length + 1 + value_length] = '\0';
    at[name_length + 2 + value_length] = '\0';
    return 0;
}

// Single-assignment form of set_all, with the same write of both copies.
int boot_env::set(const char* name, const char* value) {
    return set_all({{name, value}});
}

// Assignments apply in order to one scratch buffer, so a repeated name ends with its last value,
// and both copies are written only once.
int boot_env::set_all(const std::vector<env_assignment>& assignments) {
    if (!loaded()) {
        errno = EINVAL;
        return -1;
    }
    // Changes are made on a scratch copy: a refused change leaves the loaded values as they were.
    std::vector<uint8_t> changed = buffer_;
    for (const env_assignment& assignment : assignments) {
        if (apply(changed, assignment) != 0) return -1;
    }
    // buffer_ takes the new values before the write, so after a failed write they stay in memory
    // even if flash doesn't hold them.
    buffer_ = std::move(changed);
    if (write_copies() != 0) {
        std::fputs("Error: can't write fw_env to flash\n", stderr);
        return -1;
    }
    return 0;
}

// Opens two read-write handles on the same device, one for each copy.
int boot_env::write_copies() {
    device_ptr current = open_env_device(nvr::mtd::access::read_write);
    if (!current) return -1;
    device_ptr other = open_env_device(nvr::mtd::access::read_write);
    if (!other) return -1;
    // The other copy first: until the current one is rewritten, one complete copy always remains.
    const int order[2] = {1 - current_, current_};
    device_ptr* devices[2] = {&other, &current};
    for (int step = 0; step < 2; ++step) {
        // The serial goes up before each copy, so the current copy, written last, ends one ahead:
        // from 10, the other copy gets 11 and the current one 12. current_ therefore stays correct
        // for the next load.
        buffer_[env_serial_offset] = static_cast<uint8_t>(buffer_[env_serial_offset] + 1);
        store_crc(buffer_.data());
        if (write_copy(**devices[step], order[step], buffer_.data()) != 0) return -1;
    }
    // Both handles are closed even when the first close fails, and either failure makes the result
    // -1.
    int result = close_env_device(other);
    if (close_env_device(current) != 0) result = -1;
    return result;
}

int boot_env::print_all() const {
    if (!loaded()) return -1;
    long found = -1;
    size_t end = 0;
    if (walk(buffer_, nullptr, &found, &end) != 0) return -1;
    const char* data = reinterpret_cast<const char*>(buffer_.data() + env_data_offset);
    // Stops at the final zero found by walk, and puts adds the newline after each entry.
    for (size_t pos = 0; pos < end; pos += std::strlen(data + pos) + 1) std::puts(data + pos);
    return 0;
}

}  // namespace upd
