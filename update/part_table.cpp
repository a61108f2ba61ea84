/*
 * Reads and stores the boot variables that describe each partition, along with "bootargs" and
 * "bootcmd". read_part_table zeroes the table, parses each partition's variable in the layout
 * store_part_record writes, and copies both command-line variables whole or flags them. When the
 * boot loader record has no version, one is taken from the "ver" variable and stored back.
 */
#include "update/part_table.h"

#include <cstdio>
#include <cstring>

namespace upd {
namespace {

// Writer side of the record layout; the sscanf in read_part_table expects the same labels and
// field order.
constexpr const char* record_format = "name:%s\tver:0x%08x\tsize:%u\tdate:0x%08x ";

// A missing value leaves the field empty; a value of 512 bytes or more is flagged and not copied,
// so 511 characters is the longest kept.
void copy_cmdline(const char* value, char (&field)[512], bool* too_long) {
    std::memset(field, 0, sizeof field);
    *too_long = false;
    if (!value) return;
    if (std::strlen(value) >= sizeof field) {
        *too_long = true;
        return;
    }
    std::strcpy(field, value);
}

}  // namespace

const char* const partition_names[partition_count] = {
    "uboot", "env", "baseparam", "logo", "ker1", "ker2", "fs1", "fs2", "cfg", "oem", "rsd"};

// A null name returns -1; the comparison is exact, unlike the substring matching used on
// /proc/mtd.
int partition_index(const char* name) {
    for (int i = 0; i < partition_count; ++i) {
        if (name && std::strcmp(name, partition_names[i]) == 0) return i;
    }
    return -1;
}

uint32_t parse_uboot_version(const char* text) {
    int part[4] = {};
    if (!text ||
        std::sscanf(text, "%2d.%2d.%2d.%2d", &part[0], &part[1], &part[2], &part[3]) != 4) {
        std::puts("uboot version format invalid, eg: xx.xx.xx.xx");
        return 0;
    }
    uint32_t version = 0;
    // Each part takes one byte, the first part highest; a value is masked to 8 bits.
    for (int value : part) version = version << 8 | (static_cast<uint32_t>(value) & 0xFF);
    return version;
}

int read_part_table(boot_env& env, part_table* table) {
    std::memset(table, 0, sizeof *table);
    if (!env.loaded()) return -1;
    for (int i = 0; i < partition_count; ++i) {
        const char* value = env.get(partition_names[i]);
        if (!value) continue;
        part_record& record = table->records[i];
        // The result is ignored: fields after the first mismatch stay zero from the memset, so a
        // malformed variable gives version 0.
        std::sscanf(value, "name:%31s\tver:0x%08x\tsize:%u\tdate:0x%08x ", record.name,
                    &record.version, &record.size, &record.date);
    }
    copy_cmdline(env.get("bootargs"), table->bootargs, &table->bootargs_too_long);
    copy_cmdline(env.get("bootcmd"), table->bootcmd, &table->bootcmd_too_long);

    // Older boot loaders do not record their own version; it is then taken from "ver".
    part_record& uboot = table->records[part_uboot];
    const char* ver = env.get("ver");
    const char* found = ver ? std::strstr(ver, "72.") : nullptr;
    // A zero third version byte counts as no recorded version; the text from the first "72." in
    // "ver" is then parsed.
    if (((uboot.version >> 8) & 0xFF) == 0 && found) {
        uboot.version = parse_uboot_version(found);
        std::strcpy(uboot.name, partition_names[part_uboot]);
        // Stored back so later reads find the version in the record itself; the store result is
        // ignored.
        store_part_record(env, uboot);
    }
    return 0;
}

int store_part_record(boot_env& env, const part_record& record) {
    // One byte longer than the field, so a name filling all 32 bytes still ends with a terminator.
    char name[sizeof record.name + 1] = {};
    std::memcpy(name, record.name, sizeof record.name);
    char value[128];
    std::snprintf(value, sizeof value, record_format, name, record.version, record.size,
                  record.date);
    return env.set(name, value);
}

}  // namespace upd
