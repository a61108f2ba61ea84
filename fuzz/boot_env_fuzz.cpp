// The boot environment load on arbitrary flash contents: both 64 KiB copies of "/dev/mtd1" come
// from the input, with valid or broken CRCs, serial bytes and bad blocks as the first byte says;
// then every variable is read, printed and one is changed (which writes both copies back).
//
// Input: byte 0 = flags (bit 0/1: give copy A/B a valid CRC, bit 2: copy A's block is bad,
// bit 3: fill the rest of each copy with 'x' instead of zeros, bit 4: change a variable), bytes
// 1 and 2 = serial bytes of A and B, then the variable area of A and B, split at the first
// "\n--\n" (or half and half).
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/core/nvr_root.h"
#include "update/boot_env.h"

namespace {

constexpr size_t kDeviceSize = 2 * upd::env_copy_size;

void write_file(const std::string& device_path, const void* data, size_t size) {
    FILE* file = nvr::fopen_dev(device_path.c_str(), "wb");
    if (!file) std::abort();
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
}

void fill_copy(uint8_t* copy, std::string_view variables, uint8_t serial, bool fill_x, bool valid) {
    std::memset(copy + upd::env_data_offset, fill_x ? 'x' : 0, upd::env_data_size);
    std::memcpy(copy + upd::env_data_offset, variables.data(),
                std::min(variables.size(), upd::env_data_size));
    copy[upd::env_serial_offset] = serial;
    uint32_t crc = static_cast<uint32_t>(
        crc32_z(0, copy + upd::env_data_offset, upd::env_copy_size - upd::env_data_offset));
    if (!valid) crc = ~crc;
    for (int i = 0; i < 4; ++i) copy[i] = static_cast<uint8_t>(crc >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nvrfuzz::make_root();
    nvrfuzz::check_no_exec();
    nvrfuzz::discard_stdout();
    nvr::mkdirs_dev("/dev", 0755);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t flags = data[0];
    std::string_view areas(reinterpret_cast<const char*>(data + 3), size - 3);
    size_t split = areas.find("\n--\n");
    std::string_view area_a = split == std::string_view::npos ? areas.substr(0, areas.size() / 2)
                                                              : areas.substr(0, split);
    std::string_view area_b =
        split == std::string_view::npos ? areas.substr(areas.size() / 2) : areas.substr(split + 4);

    static std::vector<uint8_t> device(kDeviceSize);
    fill_copy(device.data(), area_a, data[1], flags & 8, flags & 1);
    fill_copy(device.data() + upd::env_copy_offsets[1], area_b, data[2], flags & 8, flags & 2);
    write_file("/dev/mtd1", device.data(), device.size());
    std::string description = "type=nand\nerasesize=0x10000\nwritesize=2048\noobsize=64\n";
    if (flags & 4) description += "bad=0x0\n";
    write_file("/dev/mtd1.sim", description.data(), description.size());

    upd::boot_env env;
    if (env.load() != 0) return 0;
    env.print_all();
    for (const char* name : {"bootcmd", "bootargs", "bootState", "ker1", "fs2", ""}) {
        if (const char* value = env.get(name)) (void)std::strlen(value);
    }
    if (flags & 16) env.set("bootState", "Update");
    return 0;
}
