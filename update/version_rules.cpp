#include "update/version_rules.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/board/board.h"
#include "platform/core/nvr_root.h"
#include "platform/core/process.h"
#include "update/image.h"
#include "update/part_table.h"

namespace upd {
namespace {

constexpr const char* oem_mark = "/mnt/nand2/oem.db";
constexpr const char* special_oem_mark = "/opt/app/bin/special_oem.cfg";
constexpr const char* database_upgrade_mark = "/mnt/nand/updb.cfg";

// Only presence matters: the mark files are tested with F_OK and their content is never read.
bool exists(const char* device_path) {
    return nvr::access_dev(device_path, F_OK) == 0;
}

// The new hardware revision of model 4821: the chip tool names it, and its boot loader is of
// variant 1.
bool new_4821(uint32_t uboot_version) {
    // Only the first output line, cut to 63 characters, is searched, and part 2 of the boot loader
    // version must also equal 1.
    std::string output;
    nvr::run_argv_output({"qxchip_update"}, output, 4096);
    std::string first_line = output.substr(0, output.find('\n')).substr(0, 63);
    return first_line.find("QXN4821") != std::string::npos && version_part(uboot_version, 2) == 1;
}

void touch(const char* device_path) {
    // Creates the file empty if absent; an open failure is ignored and reported nowhere.
    int fd = nvr::open_dev(device_path, O_WRONLY | O_CREAT, 0644);
    if (fd >= 0) close(fd);
}

}  // namespace

bool upgrade_allowed(boot_env& env, const char* path) {
    image_header header;
    // An unreadable header or partition table refuses the upgrade before any version is compared.
    if (read_header(path, &header) != 0) return false;
    part_table table;
    if (read_part_table(env, &table) != 0) {
        std::printf("flprog_get_part_table faild!\n");
        return false;
    }
    // n, n3 and n4 are parts 1, 2 and 3 of the image's file-system version; p is part 1 of the
    // running file system's version.
    const uint32_t fs_version = header.entries[slot_fs].version;
    const unsigned n = version_part(fs_version, 1);
    const unsigned n3 = version_part(fs_version, 2);
    const unsigned n4 = version_part(fs_version, 3);
    std::printf("version = %d.%d.%d\n", n, n3, n4);
    // The running slot is fs2 whenever "fs2" appears anywhere in the boot arguments, otherwise
    // fs1.
    const int running = std::strstr(table.bootargs, "fs2") ? part_fs2 : part_fs1;
    const unsigned p = version_part(table.records[running].version, 1);

    const uint32_t uboot_version = table.records[part_uboot].version;
    uint32_t loader_version = header.entries[slot_bld].version;
    // A zero bld version falls back to bld2; part 0 of the result must equal part 0 of the
    // installed boot loader's version.
    if (!loader_version) loader_version = header.entries[slot_bld2].version;
    if (version_part(loader_version, 0) != version_part(uboot_version, 0)) {
        std::puts("platform dismatch !");
        return false;
    }

    const int board_a = nvr::board::read_value_a();
    const int board_b = nvr::board::read_value_b();
    const bool oem = exists(oem_mark);
    const bool special_oem = exists(special_oem_mark);

    if (n <= 7 && p <= 7 && oem) {
        if (n3 != 0 || !special_oem) return true;
        std::puts("OEM special do not support update 7.0.x ");
        return false;
    }
    if (n > 7 && p <= 7 && oem) {
        if (special_oem) return true;
        std::puts("OEM do not support update 7.x to 8.x ");
        return false;
    }
    if (n <= 7 && p > 7 && oem) {
        std::puts("OEM do not support update 8.x to 7.x ");
        return false;
    }
    if (n > 8 && p <= 8 && oem) {
        if (special_oem) return true;
        std::puts("OEM do not support update 8.x to 9.x ");
        return false;
    }
    // With n <= 7 this is reached only without the OEM mark, since every OEM case with n <= 7 has
    // already returned.
    if (n <= 7 && n4 <= 8 && board_a != 77) {
        std::puts("OEM do not support update < 7.x.9 ");
        return false;
    }
    if (n <= 8 && p > 8) {
        std::puts("do not support back to < 9.0.1 form 9.0.x. ");
        return false;
    }
    if (n <= 7 && n4 <= 9 && (board_b == 68 || board_b == 227)) {
        std::printf("do not support update < 8.x.10 0x%x\n", board_b);
        return false;
    }
    if (n == 9 && n4 <= 9 && new_4821(uboot_version)) {
        std::puts("new 4821 do not support update < 9.x.10 ");
        return false;
    }
    // Reached only without the OEM mark, because the OEM case with n > 7 and p <= 7 returned
    // above.
    if (n > 7 && p <= 7) touch(database_upgrade_mark);
    return true;
}

}  // namespace upd
