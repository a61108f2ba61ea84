// Writes one image of the upgrade file into one flash partition, then records its size, version
// and date in the partition's record in the boot environment.
#pragma once

#include <cstdint>

#include "update/boot_env.h"

namespace upd {

struct write_job {
    char device[32];     // "/dev/mtd5"
    char partition[32];  // "ker2"
    uint32_t offset;     // image offset in the upgrade file
    uint32_t size;
    uint32_t flag;
    uint32_t addr;
    uint32_t version;
    uint32_t date;
    uint32_t crc32;  // the header's CRC-32 of the image: what reaches flash must match it
    uint8_t enabled;
};

constexpr const char* erase_tool = "/usr/sbin/flash_eraseall";
constexpr uint32_t plain_chunk_size = 10240;

// Both writers compare the CRC-32 of the bytes that went to flash with job.crc32 and fail before
// the partition record is touched when they differ (the upgrade file may have changed since it
// was verified).

// Boot loader: erase the range, write, read back and compare.
int write_bootloader(boot_env& env, const char* image_path, const write_job& job);

// Any other partition: erase all of it with the erase tool, write whole pages a block at a time
// skipping bad blocks, verify them and retire blocks that fail.
int write_partition(boot_env& env, const char* image_path, const write_job& job);

}  // namespace upd
