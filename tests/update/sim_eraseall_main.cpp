// Stand-in for the device's "/usr/sbin/flash_eraseall": erases a simulated partition (device
// path, under NVR_ROOT) the way the real tool erases an MTD partition.
#include <cstdio>

#include "platform/mtd/mtd_sim.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: flash_eraseall DEVICE\n", stderr);
        return 1;
    }
    nvr::mtd::set_sim_power_cut_enabled(false);
    return nvr::mtd::erase_all_good_blocks(argv[argc - 1]) == 0 ? 0 : 1;
}
