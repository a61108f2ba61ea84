// MTD flash access behind one narrow interface.
//
// On the recorder a partition ("/dev/mtd5") is a character device and every operation is an MTD
// ioctl or a positional read/write. When the device path (under NVR_ROOT) is a regular file, the
// file is a simulated flash chip instead; its geometry and injected faults come from a small text
// description beside it, "<image>.sim" (see mtd_sim.h).
//
// All functions return 0 (or a byte count) on success and -1 with errno set on failure.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>

namespace nvr::mtd {

// Flash types as reported by MEMGETINFO.
constexpr uint8_t type_nor = 3;
constexpr uint8_t type_nand = 4;

struct flash_info {
    uint8_t type = 0;
    uint32_t size = 0;       // partition size in bytes
    uint32_t erasesize = 0;  // erase block size
    uint32_t writesize = 0;  // page size (1 on NOR)
    uint32_t oobsize = 0;    // spare bytes per page
};

class device {
  public:
    virtual ~device() = default;
    virtual int get_info(flash_info* info) = 0;               // MEMGETINFO
    virtual int erase(uint32_t start, uint32_t length) = 0;   // MEMERASE
    virtual int block_is_bad(uint64_t offset) = 0;            // MEMGETBADBLOCK: 1, 0 or -1
    virtual int mark_bad(uint64_t offset) = 0;                // MEMSETBADBLOCK
    virtual int lock(uint32_t start, uint32_t length) = 0;    // MEMLOCK
    virtual int unlock(uint32_t start, uint32_t length) = 0;  // MEMUNLOCK
    virtual ssize_t pread(void* buf, size_t count, off_t offset) = 0;
    virtual ssize_t pwrite(const void* buf, size_t count, off_t offset) = 0;
    // Closes the device; reports a failed close (the destructor closes silently).
    virtual int close() = 0;
};

enum class access { read_only, read_write, read_write_sync };

// Opens the partition at a device path ("/dev/mtd1"); nullptr with errno set on failure.
std::unique_ptr<device> open(const char* device_path, access mode);

}  // namespace nvr::mtd
