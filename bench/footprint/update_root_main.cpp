// footprint_update_run MIB COMMAND...: runs COMMAND (the `update` program, usually behind
// /usr/bin/time) with NVR_ROOT set to a simulated recorder running from slot 1, whose
// "/dev/shm/updateFM.bin" carries a kernel and a root file system of MIB MiB for slot 2 (and the
// installed boot loader, which names the platform and is not written again).
// Prints the command's output and exits with its status; the root is removed afterwards.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/harness/process_runner.h"
#include "tests/harness/temp_root.h"
#include "tests/update/update_fixture.h"

namespace {

using namespace updtest;

constexpr uint32_t kDate = 2019u << 16 | 3 << 8 | 7;

// The second root file system partition, grown to hold the image.
void grow_fs2(const nvrtest::temp_root& root, uint32_t size) {
    geometry fs2;
    fs2.size = size;
    make_flash(root.host("/dev/mtd7"), fs2);
    std::string proc = root.read("/proc/mtd");
    char from[32], to[32];
    std::snprintf(from, sizeof from, "mtd7: %08x", geometry{}.size);
    std::snprintf(to, sizeof to, "mtd7: %08x", size);
    size_t at = proc.find(from);
    if (at != std::string::npos) proc.replace(at, std::string(from).size(), to);
    root.write("/proc/mtd", proc);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: footprint_update_run MIB COMMAND...\n");
        return 2;
    }
    const uint32_t image_size = static_cast<uint32_t>(std::atoi(argv[1])) << 20;
    nvrtest::temp_root root;
    make_recorder_flash(
        root, {"bootargs=mem=1024M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw "
               "rootfstype=ubifs mmz=ddr,0,0,150M",
               "bootcmd=nand read 0x82000000 ker1 0x400000; bootm 0x82000000", "bootdelay=1",
               "bootState=None", "ver=U-Boot 2010.06 72.00.01.05",
               part_record("uboot", version_of(72, 0, 1, 5), 200000, kDate),
               part_record("ker1", version_of(72, 9, 0, 10), 300000, kDate),
               part_record("fs1", version_of(72, 9, 0, 10), 900000, kDate)});
    grow_fs2(root, image_size + (8u << 20));
    root.write("/dev/mem", "77\n");
    root.write("/dev/hi_i2c", "0\n");
    root.write("/dev/shm/updateFM.bin",
               build_upgrade({{0, "bld", pattern(70000, 1), version_of(72, 0, 1, 5)},
                              {1, "ker", pattern(300000, 2), version_of(72, 9, 0, 12)},
                              {2, "fs", pattern(image_size, 3), version_of(72, 9, 0, 12)}}));
    std::vector<std::string> command(argv + 2, argv + argc);
    nvrtest::process_outcome outcome = nvrtest::run_process(
        command,
        {{"NVR_ROOT", root.path()}, {"NVR_TIME_SCALE", "0.001"}, {"PATH", "/usr/bin:/bin"}}, "");
    std::fputs(outcome.out.c_str(), stdout);
    std::fputs(outcome.err.c_str(), stderr);
    return outcome.exit_status;
}
