// Upgrade file: a 2048-byte header of 80-byte image entries, then the images.
#pragma once

#include <cstddef>
#include <cstdint>

namespace upd {

constexpr size_t header_size = 2048;
constexpr int used_slots = 8;

// Fixed roles of the used entry slots.
enum image_slot : int {
    slot_bld = 0,    // boot loader, first memory variant
    slot_ker = 1,    // kernel
    slot_fs = 2,     // root file system
    slot_cmd = 3,    // the update program of this release
    slot_param = 4,  // base parameters
    slot_jpg = 5,    // boot logo
    slot_bld2 = 6,   // boot loader, second memory variant
    slot_tool = 7,   // tool image (listed and verified only)
};

// One image entry, little-endian.
struct image_entry {
    uint32_t offset;   // byte offset of the image in the file
    uint32_t size;     // image length
    uint32_t version;  // four components, first in the top byte
    uint32_t addr;     // load address (shown only)
    uint32_t flag;     // flags word (shown only)
    uint32_t date;     // year << 16 | month << 8 | day
    char name[52];     // zero-terminated
    uint32_t crc32;    // CRC-32 of the image bytes
};
static_assert(sizeof(image_entry) == 80);
static_assert(offsetof(image_entry, date) == 20);
static_assert(offsetof(image_entry, name) == 24);
static_assert(offsetof(image_entry, crc32) == 76);

struct image_header {
    image_entry entries[used_slots];
    uint8_t unused[header_size - used_slots * sizeof(image_entry)];  // ignored
};
static_assert(sizeof(image_header) == header_size);

inline bool entry_present(const image_entry& entry) {
    return entry.offset && entry.size;
}

// Version components, first (platform code) to fourth.
inline unsigned version_part(uint32_t version, int index) {
    return (version >> (24 - 8 * index)) & 0xFF;
}

// Reads the header of the upgrade file at a host path; 0 or -1 (message printed).
int read_header(const char* path, image_header* header);

// Prints the header (the "list" option).
int list_image(const char* path);

// Prints every present entry and checks its CRC-32; stops at the first mismatch.
int verify_image(const char* path);

// Copies the "cmd" image to "/dev/shm/update" and makes it executable.
int extract_update_program(const char* path);

}  // namespace upd
