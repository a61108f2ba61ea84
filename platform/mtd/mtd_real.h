// The MTD character device of the recorder's kernel.
#pragma once

#include <memory>

#include "platform/mtd/mtd.h"

namespace nvr::mtd {

std::unique_ptr<device> open_real(const char* host_path, access mode);

}  // namespace nvr::mtd
