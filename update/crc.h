// The CRC-32 used for images, pages and the boot environment (zlib's, starting from 0).
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace upd {

inline uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
    return static_cast<uint32_t>(
        ::crc32_z(crc, static_cast<const Bytef*>(data), static_cast<z_size_t>(length)));
}

}  // namespace upd
