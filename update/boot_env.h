// The boot loader's environment: two 64 KiB copies on "/dev/mtd1", each with a CRC-32 and a
// serial byte, read once at start and written back (both copies) on every change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace upd {

constexpr const char* env_device = "/dev/mtd1";
constexpr size_t env_copy_size = 0x10000;
constexpr uint32_t env_copy_offsets[2] = {0, 0x10000};  // copy A, copy B
// Variables start after the CRC; the last byte of a copy is its serial byte, so the variables
// and their final zero must end before it.
constexpr size_t env_data_offset = 4;
constexpr size_t env_serial_offset = env_copy_size - 1;
constexpr size_t env_data_size = env_serial_offset - env_data_offset;

// Of two valid copies, the one written last: serials count up modulo 256 on every write, so B is
// newer when it is 1 to 127 steps ahead of A (255 -> 0 and 0 -> 255 both handled).
bool env_copy_b_newer(uint8_t serial_a, uint8_t serial_b);

struct env_assignment {
    const char* name;
    const char* value;
};

class boot_env {
  public:
    // Reads both copies and keeps the newer valid one (or the default environment).
    int load();
    bool loaded() const { return !buffer_.empty(); }
    int current_copy() const { return current_; }  // 0 = A, 1 = B

    // Value of a variable, or nullptr (absent, no environment, or not terminated).
    const char* get(const char* name) const;
    // Changes one variable and writes both copies.
    int set(const char* name, const char* value);
    // Changes several variables and writes both copies once, so that a power cut leaves either
    // all old or all new values.
    int set_all(const std::vector<env_assignment>& assignments);
    // Prints every variable as a "name=value" line.
    int print_all() const;

  private:
    // Walks the variables: finds `name` (its entry offset in *found, or -1); *end gets the
    // offset of the final zero. -1 when the area is not terminated.
    int walk(const std::vector<uint8_t>& buffer, const char* name, long* found, size_t* end) const;
    int apply(std::vector<uint8_t>& buffer, const env_assignment& assignment) const;
    int write_copies();

    std::vector<uint8_t> buffer_;  // the current copy, env_copy_size bytes
    int current_ = 0;
};

}  // namespace upd
