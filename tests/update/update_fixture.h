// Builders for the firmware installer's tests: upgrade files, simulated flash partitions, boot
// environment copies, and a whole recorder flash layout under a test root.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/harness/temp_root.h"

namespace updtest {

// Deterministic bytes, different per seed.
std::string pattern(size_t size, uint32_t seed);
uint32_t crc_of(const std::string& data);

constexpr uint32_t version_of(unsigned a, unsigned b, unsigned c, unsigned d) {
    return a << 24 | b << 16 | c << 8 | d;
}

struct image_spec {
    int slot;
    std::string name;
    std::string data;
    uint32_t version = 0;
    uint32_t date = 2019u << 16 | 3 << 8 | 7;
    uint32_t addr = 0x80008000;
    uint32_t flag = 0;
    bool bad_crc = false;
};
// Header with the entries, then the images one after the other.
std::string build_upgrade(const std::vector<image_spec>& images);

// A simulated flash partition: the image file and its description beside it.
struct geometry {
    std::string type = "nand";
    uint32_t size = 0x100000;
    uint32_t erasesize = 0x20000;
    uint32_t writesize = 2048;
    uint32_t oobsize = 64;
    std::vector<std::string> extra;  // further description lines ("bad=0x40000", ...)
};
void make_flash(const std::string& host_path, const geometry& geo, const std::string& content = "");
void add_description_line(const std::string& host_path, const std::string& line);
// Removes every description line that starts with `key=`.
void drop_description_key(const std::string& host_path, const std::string& key);
std::string read_file(const std::string& host_path);
void write_file(const std::string& host_path, const std::string& content);

// One 64 KiB boot environment copy with the given "name=value" entries and serial byte.
std::string env_copy(const std::vector<std::string>& entries, uint8_t serial, bool valid = true);
// The entries of a copy, or an empty map when its CRC is wrong.
std::map<std::string, std::string> env_entries(const std::string& copy);
bool env_copy_valid(const std::string& copy);
uint8_t env_serial(const std::string& copy);
// "/dev/mtd1" with copies A and B (NAND, 64 KiB erase blocks, 2 KiB pages).
void make_env_device(const std::string& host_path, const std::string& copy_a,
                     const std::string& copy_b, const std::vector<std::string>& extra = {});

// Puts the erase tool stand-in at "/usr/sbin/flash_eraseall" under the root.
void install_eraseall(const std::string& root_path);
// Writes an executable shell script at a host path.
void write_script(const std::string& host_path, const std::string& body);

// A recorder flash layout under a root: "/proc/mtd" and partitions mtd0 uboot (NOR), mtd1 env,
// mtd2 baseparam, mtd3 logo, mtd4 ker1, mtd5 ker2, mtd6 fs1, mtd7 fs2, with the erase tool.
struct layout_partition {
    std::string name;
    std::string device;  // "/dev/mtd4"
    geometry geo;
};
std::vector<layout_partition> recorder_layout();
void make_recorder_flash(const nvrtest::temp_root& root,
                         const std::vector<std::string>& env_entries, uint8_t serial = 10);

// The record text stored for a partition.
std::string part_record(const std::string& name, uint32_t version, uint32_t size, uint32_t date);

}  // namespace updtest
