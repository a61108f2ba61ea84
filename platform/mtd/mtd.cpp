/*
 * Chooses the flash backend by the file type at the mapped path: a regular file gets the
 * simulation and anything else gets the real device.
 */
#include "platform/mtd/mtd.h"

#include <sys/stat.h>

#include <string>

#include "platform/core/nvr_root.h"
#include "platform/mtd/mtd_real.h"
#include "platform/mtd/mtd_sim.h"

namespace nvr::mtd {

std::unique_ptr<device> open(const char* device_path, access mode) {
    std::string host = host_path(device_path);
    struct stat st {};
    // A missing path returns nullptr with errno left as stat set it.
    if (::stat(host.c_str(), &st) != 0) return nullptr;
    if (S_ISREG(st.st_mode)) return open_sim(host.c_str(), mode);
    return open_real(host.c_str(), mode);
}

}  // namespace nvr::mtd
