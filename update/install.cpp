/*
 * Installs an upgrade file into the slots the device is not running from, and switches slots by
 * hand. run_update reads and verifies the file, reads the partition records and boot variables,
 * and maps partition names to mtd devices from /proc/mtd. It then flips, in its own copy, the slot
 * digit after "=fs" in bootargs and after "ker" in bootcmd; those new digits choose where the
 * kernel and file system are written, while boot loader, base parameter and logo images are
 * written only when wanted() accepts them. Only after every write succeeds does store_cmdline save
 * both variables in one set_all call, so a failed write leaves the device booting its old slots.
 */
#include "update/install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/core/nvr_root.h"
#include "platform/core/process.h"
#include "platform/core/time_scale.h"
#include "update/flash_writer.h"
#include "update/image.h"
#include "update/part_table.h"

namespace upd {
namespace {

// Used by switch_system when bootargs has no "=fs" marker; its "fs1" is then switched to the
// requested slot.
constexpr const char* default_cmdline =
    "mem=1024M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw rootfstype=ubifs "
    "mmz=ddr,0,0,150M";
constexpr const char* mtd_table_path = "/proc/mtd";
constexpr const char* drop_caches_path = "/proc/sys/vm/drop_caches";
constexpr int reboot_pause_ms = 3000;

struct code_text {
    int code;
    const char* message;
};
// Messages by update code; code_message returns a generic text for any code missing here, such as
// -13.
constexpr code_text code_texts[] = {
    {0, "update success!"},
    {-1, "update faild!"},
    {-2, "verify update firmware faild!"},
    {-3, "analysis update firmware faild!"},
    {-4, "update ptb partition faild!"},
    {-5, "update bld partition faild!"},
    {-6, "update hal partition faild!"},
    {-7, "update dsp partition faild!"},
    {-8, "update kernel partition faild!"},
    {-9, "update filesys partition faild!"},
    {-10, "update cmdline faild!"},
    {-11, "kernel 1 version mismatch!"},
    {-12, "kernel 2 version mismatch!"},
    {-14, "firmware mismatch!"},
};

// Device of every partition, from "/proc/mtd": "/dev/" and the mtd name, or "/dev/" alone.
int read_mtd_table(char (&devices)[partition_count][32]) {
    FILE* file = nvr::fopen_dev(mtd_table_path, "re");
    if (!file) {
        std::perror("popen /proc/mtd");
        return -1;
    }
    // Every device starts as "/dev/", so a partition absent from /proc/mtd yields a path naming no
    // mtd device rather than an unset buffer.
    for (int i = 0; i < partition_count; ++i) std::strcpy(devices[i], "/dev/");
    bool found[partition_count] = {};
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        const char* colon = std::strchr(line, ':');
        for (int i = 0; i < partition_count; ++i) {
            // The first line containing the name wins and found[] keeps later lines from replacing
            // it. The text before the first colon becomes the device: a line "mtd4: 00400000
            // 00020000 "ker1"" gives "/dev/mtd4".
            if (found[i] || !colon || !std::strstr(line, partition_names[i])) continue;
            found[i] = true;
            int length = static_cast<int>(colon - line);
            std::snprintf(devices[i], sizeof devices[i], "/dev/%.*s", length, line);
        }
    }
    std::fclose(file);
    return 0;
}

// The page cache is dropped around every write so that the writer does not run out of memory.
void drop_page_cache() {
    int fd = nvr::open_dev(drop_caches_path, O_WRONLY);
    // Writing 3 drops the page cache together with dentries and inodes; the short write check
    // treats a partial write as failure.
    bool dropped = fd >= 0 && write(fd, "3\n", 2) == 2;
    if (fd >= 0) close(fd);
    if (!dropped) {
        std::printf("clean memory error!\n");
        return;
    }
    ::sync();
}

// Changes the slot digit that follows `marker` in `text`: to `index` (1 or 2), or to the other
// slot when `index` is 0. Returns the old character, or 0 when the marker is missing or ends
// the text.
char switch_digit(char* text, const char* marker, unsigned long index, char* new_digit) {
    // Only the first occurrence of the marker changes. Example: in the default command line, "=fs"
    // finds "=fs1"; index 0 writes '2' and returns '1', while index 2 writes '2' whatever was
    // there.
    char* at = std::strstr(text, marker);
    // A marker at the very end has no digit after it and is treated as missing.
    if (!at || !at[std::strlen(marker)]) return 0;
    char* digit = at + std::strlen(marker);
    char old = *digit;
    *new_digit = index ? static_cast<char>('0' + index) : (old == '1' ? '2' : '1');
    *digit = *new_digit;
    return old;
}

// Empty variables are left out rather than stored empty; with both empty nothing is written and 0
// is returned.
int store_cmdline(boot_env& env, const part_table& table) {
    // One write for both: a power cut cannot leave a kernel of one slot with the file system of
    // the other.
    std::vector<env_assignment> changes;
    if (table.bootargs[0]) changes.push_back({"bootargs", table.bootargs});
    if (table.bootcmd[0]) changes.push_back({"bootcmd", table.bootcmd});
    return changes.empty() ? 0 : env.set_all(changes);
}

void print_job(const write_job& job) {
    std::printf("Update %s partition:\n", job.partition);
    std::printf("dev \t    = %s\n", job.device);
    std::printf("offset   = 0x%08X\n", job.offset);
    std::printf("size\t    = 0x%08X (%d K)\n", job.size, job.size / 1024);
    std::printf("addr\t    = 0x%08X\n", job.addr);
    std::printf("flag\t    = 0x%08X\n", job.flag);
    std::printf("date\t    = %d/%d/%d\n", job.date >> 16, (job.date >> 8) & 0xFF, job.date & 0xFF);
    std::printf("version = %d.%d.%d.%d\n", version_part(job.version, 0),
                version_part(job.version, 1), version_part(job.version, 2),
                version_part(job.version, 3));
}

// Names the device and partition and enables the job; the image fields are filled later in
// run_update's write loop.
void set_target(write_job& job, const char (&devices)[partition_count][32], int partition) {
    std::strcpy(job.device, devices[partition]);
    std::strcpy(job.partition, partition_names[partition]);
    job.enabled = 1;
}

// A newer boot loader, or a different base parameter / logo image, of the installed variant.
bool wanted(const image_entry& entry, uint32_t installed, bool newer_only) {
    // Only images whose third version byte equals the installed one are candidates. Boot loaders
    // must be strictly newer, while parameters and logo need only differ, so an older one of those
    // is written too.
    if (!entry_present(entry) || version_part(entry.version, 2) != version_part(installed, 2)) {
        return false;
    }
    // Whole 32-bit comparison: 0x01020304 counts as newer than 0x01020303.
    return newer_only ? entry.version > installed : entry.version != installed;
}

void pause_ms(int milliseconds) {
    // The pause is scaled by nvr::time_scale(); with a scale of 1, 3000 ms gives 3 s and 0 ns.
    double seconds = milliseconds * nvr::time_scale() / 1000.0;
    timespec wait{static_cast<time_t>(seconds), static_cast<long>(std::fmod(seconds, 1.0) * 1e9)};
    // nanosleep writes the remaining time back into wait, so an interrupted sleep resumes for only
    // what is left.
    while (nanosleep(&wait, &wait) != 0) {
    }
}

}  // namespace

const char* code_message(int code) {
    for (const code_text& text : code_texts) {
        if (text.code == code) return text.message;
    }
    return "unknow error!";
}

int run_update(boot_env& env, const char* path) {
    image_header header;
    if (read_header(path, &header) != 0) {
        std::printf("image_get_header_info faild!\n");
        return code_failed;
    }
    std::puts("Get old ptb information!");
    part_table table;
    // The result is ignored: without an environment the table stays zeroed, and the empty bootargs
    // then fails the "=fs" check below.
    read_part_table(env, &table);
    std::printf("Verify image %s \n", path);
    // verify_image reopens the file and checks every present image's CRC-32 before any flash is
    // touched.
    if (verify_image(path) != 0) {
        std::printf("Verify update firmware faild!\n");
        return code_verify_failed;
    }
    std::puts("Get mtd device information!");
    char devices[partition_count][32];
    if (read_mtd_table(devices) != 0) {
        std::printf("get_mtd_info faild!\n");
        return code_ptb_failed;
    }

    // Running slots; the copies of the variables are switched to the other slots.
    if (table.bootargs_too_long || table.bootcmd_too_long) {
        std::printf("set_env_cmdline faild!\n");
        return code_ptb_failed;
    }
    char fs_digit = 0, ker_digit = 0;
    // Afterwards fs_digit holds the slot to write, table.bootargs already names it, and old_fs is
    // the running slot.
    char old_fs = switch_digit(table.bootargs, "=fs", 0, &fs_digit);
    if (!old_fs) {
        std::printf("cmdline: %s \n", table.bootargs);
        std::printf("bootargs not find fs, maybe NFS!\n");
        return code_ptb_failed;
    }
    if (old_fs != '1' && old_fs != '2') {
        std::printf("unknow fs partition!\n");
        return code_ptb_failed;
    }
    std::puts(old_fs == '2' ? "  current is fs2 " : "  current is fs1 ");
    // Same flip for the kernel: ker_digit is the target slot and old_ker the running one.
    char old_ker = switch_digit(table.bootcmd, "ker", 0, &ker_digit);
    if (!old_ker) {
        std::printf(" bootcmd is null!\n");
        return code_ptb_failed;
    }
    if (old_ker != '1' && old_ker != '2') {
        std::printf("  unknow bootcmd!\n");
        return code_ptb_failed;
    }
    std::puts(old_ker == '2' ? "  current is ker2 " : "  current is ker1 ");

    // Zeroed so only jobs marked by set_target are written. Jobs are indexed by image slot, so
    // writes follow slot order: boot loader, kernel, file system, base parameters, logo, then the
    // second boot loader.
    write_job jobs[used_slots] = {};
    const uint32_t uboot_version = table.records[part_uboot].version;
    // Each boot loader variant is checked on its own against the one installed version, and both
    // target the uboot partition.
    for (int slot : {slot_bld, slot_bld2}) {
        if (wanted(header.entries[slot], uboot_version, true)) {
            set_target(jobs[slot], devices, part_uboot);
        }
    }
    if (wanted(header.entries[slot_param], table.records[part_baseparam].version, false)) {
        set_target(jobs[slot_param], devices, part_baseparam);
    }
    if (wanted(header.entries[slot_jpg], table.records[part_logo].version, false)) {
        set_target(jobs[slot_jpg], devices, part_logo);
    }
    if (!entry_present(header.entries[slot_fs])) {
        std::printf("No filesys image!\n");
        return code_filesys_failed;
    }
    // fs_digit is '1' or '2' here because old_fs was checked, so the file system never goes to the
    // running slot.
    set_target(jobs[slot_fs], devices, fs_digit == '2' ? part_fs2 : part_fs1);
    if (!entry_present(header.entries[slot_ker])) {
        std::printf("No filesys image!\n");
        return code_kernel_failed;
    }
    // The kernel goes to the slot that "bootcmd" will name, never to the one it runs from.
    set_target(jobs[slot_ker], devices, ker_digit == '2' ? part_ker2 : part_ker1);

    // Copies the image's fields from the header into each enabled job, then drops the page cache
    // before and after its write.
    for (int slot = 0; slot < used_slots; ++slot) {
        write_job& job = jobs[slot];
        if (!job.enabled) continue;
        const image_entry& entry = header.entries[slot];
        job.offset = entry.offset;
        job.size = entry.size;
        job.flag = entry.flag;
        job.addr = entry.addr;
        job.version = entry.version;
        job.date = entry.date;
        job.crc32 = entry.crc32;
        print_job(job);
        drop_page_cache();
        bool loader = slot == slot_bld || slot == slot_bld2;
        int written = loader ? write_bootloader(env, path, job) : write_partition(env, path, job);
        // A failed write returns at once, before store_cmdline, so the boot variables still name
        // the running slots; writes that already succeeded stay on flash.
        if (written != 0) {
            if (loader) return code_bld_failed;
            if (slot == slot_ker) return code_kernel_failed;
            if (slot == slot_fs) return code_filesys_failed;
            std::printf("nand_flash_write_file unkown parttition faild!\n");
            return code_failed;
        }
        drop_page_cache();
    }

    // Reached only after every enabled job was written; this is the single step that makes the new
    // slots boot.
    if (store_cmdline(env, table) != 0) {
        std::printf("set_env_cmdline faild!\n");
        return code_ptb_failed;
    }
    std::puts("Update Success:");
    return code_success;
}

// Index 0 flips both digits to the other slot, 1 or 2 sets both to that slot, and anything above 2
// is refused before the environment is read.
int switch_system(boot_env& env, unsigned long index) {
    if (index > 2) {
        std::printf("Unknown fs index, please choose 1 or 2\n");
        return -1;
    }
    part_table table;
    if (read_part_table(env, &table) != 0 || table.bootcmd_too_long || table.bootargs_too_long) {
        return -1;
    }
    char digit = 0;
    // The kernel digit is switched first; digit is then overwritten by the file system switch, so
    // the printed slot is the file system's.
    if (!switch_digit(table.bootcmd, "ker", index, &digit)) {
        std::printf("Can't find kernel partition!\n");
        return -1;
    }
    // A bootargs with no "=fs", an empty one included, is replaced by default_cmdline, which
    // contains "=fs1", so the switch below finds its marker.
    if (!std::strstr(table.bootargs, "=fs")) std::strcpy(table.bootargs, default_cmdline);
    if (!switch_digit(table.bootargs, "=fs", index, &digit)) {
        std::printf("Can't find filesys partition!\n");
        return -1;
    }
    std::printf("\tFilesys will switch to fs%c after reboot!\n", digit);
    if (store_cmdline(env, table) != 0) return -1;
    std::fflush(stdout);
    // The pause follows the flush so the message is out before the reboot command runs.
    pause_ms(reboot_pause_ms);
    // The result is whatever run_argv returns for the reboot command.
    return nvr::run_argv({"reboot"});
}

}  // namespace upd
