/*
 * Builds the on-disk inputs the update tests use, writing through host paths under a temporary
 * root. An upgrade file is a 2048-byte header of 80-byte entries followed by image data. A
 * simulated flash device is a 0xFF-filled image plus a ".sim" file of key=value lines, which tests
 * can edit later. The environment device holds two 64 KiB copies, each with a CRC and a serial
 * byte. make_recorder_flash ties these together into the whole partition layout; tests read
 * results back with read_file, env_entries and env_serial.
 */
#include "tests/update/update_fixture.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace updtest {
namespace {

// Copy layout: a 4-byte CRC, then NUL-separated entries from offset 4, with the serial byte last.
constexpr size_t env_size = 0x10000;

// Stores little-endian: 0x11223344 becomes bytes 44 33 22 11. The caller must make sure at + 4
// fits in out.
void put32(std::string& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(value >> (8 * i));
}

// The inverse of put32: reads four bytes at `at` as little-endian.
uint32_t get32(const std::string& in, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(in[at + i]);
    return value;
}

// The CRC covers every byte after the stored CRC, including the serial byte.
uint32_t env_crc(const std::string& copy) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(copy.data()) + 4, env_size - 4));
}

}  // namespace

// Creates missing parent directories, truncates any old content, and throws if the stream ends up
// failed.
void write_file(const std::string& host_path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(host_path).parent_path());
    std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + host_path);
}

// A seeded linear congruential sequence, so the same size and seed always give the same bytes.
// Each byte is bits 16 to 23 of the state.
std::string pattern(size_t size, uint32_t seed) {
    std::string data(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        data[i] = static_cast<char>(state >> 16);
    }
    return data;
}

// zlib's CRC-32 with initial value 0, which is the same value the header entries store.
uint32_t crc_of(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Entry n occupies header bytes n * 80 to n * 80 + 79: offset, size, version, addr, flag and date
// at 0 to 20, the name at 24, the CRC at 76. Data is appended in vector order, so {"k"} then a
// 5000-byte program gives offsets 2048 and 2049. Empty data gets offset 0; bad_crc flips the CRC's
// lowest bit.
std::string build_upgrade(const std::vector<image_spec>& images) {
    std::string file(2048, '\0');
    for (const image_spec& image : images) {
        size_t at = static_cast<size_t>(image.slot) * 80;
        uint32_t offset = image.data.empty() ? 0 : static_cast<uint32_t>(file.size());
        put32(file, at + 0, offset);
        put32(file, at + 4, static_cast<uint32_t>(image.data.size()));
        put32(file, at + 8, image.version);
        put32(file, at + 12, image.addr);
        put32(file, at + 16, image.flag);
        put32(file, at + 20, image.date);
        // At most 51 name bytes are copied; the rest stays zero, so shorter names are
        // NUL-terminated.
        std::memcpy(&file[at + 24], image.name.c_str(), std::min<size_t>(image.name.size(), 51));
        put32(file, at + 76, crc_of(image.data) ^ (image.bad_crc ? 1u : 0u));
        file += image.data;
    }
    return file;
}

// Content longer than geo.size is cut to fit, and the remainder reads as erased 0xFF.
void make_flash(const std::string& host_path, const geometry& geo, const std::string& content) {
    std::string image(geo.size, '\xFF');
    image.replace(0, std::min(content.size(), image.size()), content, 0,
                  std::min(content.size(), image.size()));
    write_file(host_path, image);
    std::ostringstream desc;
    desc << "type=" << geo.type << "\nerasesize=" << geo.erasesize
         << "\nwritesize=" << geo.writesize << "\noobsize=" << geo.oobsize << "\n";
    for (const std::string& line : geo.extra) desc << line << "\n";
    write_file(host_path + ".sim", desc.str());
}

void add_description_line(const std::string& host_path, const std::string& line) {
    std::ofstream out(host_path + ".sim", std::ios::app);
    out << line << "\n";
}

// Rewrites the description without lines that start with "key=", leaving every other line in its
// order.
void drop_description_key(const std::string& host_path, const std::string& key) {
    std::istringstream in(read_file(host_path + ".sim"));
    std::string kept, line;
    while (std::getline(in, line)) {
        if (line.rfind(key + "=", 0) != 0) kept += line + "\n";
    }
    write_file(host_path + ".sim", kept);
}

std::string read_file(const std::string& host_path) {
    std::ifstream in(host_path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Entries are laid end to end with one NUL after each; the zero-filled buffer supplies the final
// empty entry. valid = false XORs the CRC with a constant so that env_copy_valid rejects the copy.
std::string env_copy(const std::vector<std::string>& entries, uint8_t serial, bool valid) {
    std::string copy(env_size, '\0');
    size_t at = 4;
    for (const std::string& entry : entries) {
        copy.replace(at, entry.size(), entry);
        at += entry.size() + 1;
    }
    copy[env_size - 1] = static_cast<char>(serial);
    put32(copy, 0, env_crc(copy) ^ (valid ? 0u : 0x5A5A5A5Au));
    return copy;
}

// A copy counts as valid only at exactly 64 KiB with a matching CRC.
bool env_copy_valid(const std::string& copy) {
    return copy.size() == env_size && env_crc(copy) == get32(copy, 0);
}

uint8_t env_serial(const std::string& copy) {
    return static_cast<uint8_t>(copy[env_size - 1]);
}

// Reads entries until an empty one or the serial byte. An entry without '=' maps to an empty
// value, and for a repeated key the later entry wins.
std::map<std::string, std::string> env_entries(const std::string& copy) {
    std::map<std::string, std::string> entries;
    if (!env_copy_valid(copy)) return entries;
    for (size_t at = 4; at < env_size - 1 && copy[at];) {
        std::string entry(copy.c_str() + at);
        size_t equal = entry.find('=');
        entries[entry.substr(0, equal)] = equal == std::string::npos ? "" : entry.substr(equal + 1);
        at += entry.size() + 1;
    }
    return entries;
}

void make_env_device(const std::string& host_path, const std::string& copy_a,
                     const std::string& copy_b, const std::vector<std::string>& extra) {
    geometry geo;
    // The device is 256 KiB with 64 KiB erase blocks; copy A fills block 0, copy B block 1, and
    // the rest stays 0xFF.
    geo.size = 4 * env_size;
    geo.erasesize = env_size;
    geo.extra = extra;
    make_flash(host_path, geo, copy_a + copy_b);
}

void write_script(const std::string& host_path, const std::string& body) {
    write_file(host_path, "#!/bin/sh\n" + body);
    chmod(host_path.c_str(), 0755);
}

// The script in the root's /usr/sbin forwards all its arguments to the mtd_sim_eraseall binary.
void install_eraseall(const std::string& root_path) {
    write_script(root_path + "/usr/sbin/flash_eraseall",
                 "exec \"" + nvrtest::bin_path("mtd_sim_eraseall") + "\" \"$@\"\n");
}

// Device paths and geometries; tests depend on ker1/ker2/fs1/fs2 being mtd4 to mtd7 and env being
// mtd1.
std::vector<layout_partition> recorder_layout() {
    geometry nor{"nor", 0x80000, 0x10000, 1, 0, {}};
    geometry small{"nand", 0x40000, 0x20000, 2048, 64, {}};
    geometry large{"nand", 0x200000, 0x20000, 2048, 64, {}};
    geometry env{"nand", 0x40000, 0x10000, 2048, 64, {}};
    return {{"uboot", "/dev/mtd0", nor},       {"env", "/dev/mtd1", env},
            {"baseparam", "/dev/mtd2", small}, {"logo", "/dev/mtd3", small},
            {"ker1", "/dev/mtd4", large},      {"ker2", "/dev/mtd5", large},
            {"fs1", "/dev/mtd6", large},       {"fs2", "/dev/mtd7", large}};
}

void make_recorder_flash(const nvrtest::temp_root& root, const std::vector<std::string>& entries,
                         uint8_t serial) {
    std::ostringstream proc;
    proc << "dev:    size   erasesize  name\n";
    for (const layout_partition& part : recorder_layout()) {
        char line[128];
        // substr(5) strips "/dev/", giving lines such as mtd0: 00080000 00010000 "uboot".
        std::snprintf(line, sizeof line, "%s: %08x %08x \"%s\"\n", part.device.substr(5).c_str(),
                      part.geo.size, part.geo.erasesize, part.name.c_str());
        proc << line;
        // The env partition is skipped here because make_env_device builds it with both copies.
        if (part.name == "env") continue;
        make_flash(root.host(part.device), part.geo);
    }
    write_file(root.host("/proc/mtd"), proc.str());
    // Copy B gets serial - 1, so env() in the CLI test picks copy A as the newer one.
    make_env_device(root.host("/dev/mtd1"), env_copy(entries, serial),
                    env_copy(entries, static_cast<uint8_t>(serial - 1)));
    write_file(root.host("/proc/sys/vm/drop_caches"), "");
    install_eraseall(root.path());
}

// Gives "name=name:..." so the text can go straight into an environment entry list; for "uboot"
// the key prefix is 6 characters long.
std::string part_record(const std::string& name, uint32_t version, uint32_t size, uint32_t date) {
    char text[128];
    std::snprintf(text, sizeof text, "%s=name:%s\tver:0x%08x\tsize:%u\tdate:0x%08x ", name.c_str(),
                  name.c_str(), version, size, date);
    return text;
}

}  // namespace updtest
