// Partition records: one boot variable per flash partition, telling the size, version and date
// of the image last written there, read together with "bootargs" and "bootcmd".
#pragma once

#include <cstdint>

#include "update/boot_env.h"

namespace upd {

constexpr int partition_count = 11;
enum partition_index_t : int {
    part_uboot = 0,
    part_env,
    part_baseparam,
    part_logo,
    part_ker1,
    part_ker2,
    part_fs1,
    part_fs2,
    part_cfg,
    part_oem,
    part_rsd,
};
extern const char* const partition_names[partition_count];

// Index of a partition name, or -1.
int partition_index(const char* name);

struct part_record {
    char name[32];
    uint32_t size;
    uint32_t version;
    uint32_t date;
};

struct part_table {
    part_record records[partition_count];
    char bootargs[512];
    char bootcmd[512];
    // A value that does not fit its field is left empty and flagged, never cut: a cut command
    // line stored back would no longer boot.
    bool bootargs_too_long;
    bool bootcmd_too_long;
};

// Fills the table from the environment; -1 only when there is no environment.
int read_part_table(boot_env& env, part_table* table);

// Stores one record as the variable named after its partition.
int store_part_record(boot_env& env, const part_record& record);

// Parses a boot loader version "72.00.01.05" into 0x48000105; 0 (with a message) when invalid.
uint32_t parse_uboot_version(const char* text);

}  // namespace upd
