/*
 * Reads the fixed header of an upgrade file, prints its entries, checks each present image against
 * its CRC-32, and copies the image named "cmd" out to a program file. Each public call starts with
 * open_and_read_header, which zeroes the header, reads the first header_size bytes and terminates
 * every entry name. The descriptor it leaves open is then moved to each entry's offset by
 * image_crc or copy_image, and both stream the image in 1024-byte pieces through crc32_update. An
 * entry whose offset or size is zero counts as absent, except in list_image, which still prints
 * its name and version.
 */
#include "update/image.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "platform/core/nvr_root.h"
#include "update/crc.h"
#include "update/file_io.h"

namespace upd {
namespace {

// Fixed destination of the extracted update program; extract_update_program removes it again when
// the copy fails.
constexpr const char* update_program_path = "/dev/shm/update";
// Read size of the CRC and copy loops; both keep one piece on the stack, so a larger value means
// more stack use.
constexpr size_t piece_size = 1024;

// Opens the upgrade file and reads its header; the descriptor stays open for the caller.
int open_and_read_header(const char* path, image_header* header, unique_fd& fd) {
    // Zeroed before any step that can fail, so a caller that ignores -1 sees only empty entries
    // rather than stack contents.
    std::memset(header, 0, sizeof *header);
    fd.reset(nvr::open_dev(path, O_RDONLY));
    if (!fd.ok()) {
        std::perror("open output imager");
        return -1;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
        std::perror("fstat output imager");
        return -1;
    }
    // A file shorter than the 2048-byte header is rejected with its own message before any read is
    // tried.
    if (st.st_size < static_cast<off_t>(header_size)) {
        std::fprintf(stderr, "Bad size: \"%s\" is no valid image\n", path);
        return -1;
    }
    if (read_full(fd.get(), header, header_size) != static_cast<ssize_t>(header_size)) {
        std::perror("read output imager");
        return -1;
    }
    // Forces the last of the 52 name bytes to zero, so every later %s print and strcmp stops
    // inside the entry even when the file stores no terminator there.
    for (image_entry& entry : header->entries) entry.name[sizeof entry.name - 1] = '\0';
    return 0;
}

// Year comes from the top 16 bits, month and day from the two low bytes: 0x00010203 prints 1/2/3.
void print_date(const char* format, uint32_t date) {
    std::printf(format, date >> 16, (date >> 8) & 0xFF, date & 0xFF);
}

// Components are printed from the top byte down, so 0x01020304 prints 1.2.3.4.
void print_version(const char* format, uint32_t version) {
    std::printf(format, version_part(version, 0), version_part(version, 1),
                version_part(version, 2), version_part(version, 3));
}

// Seeks to the entry and folds its bytes into a CRC that starts at 0. On a failed seek or read it
// sets *error to -1 and returns 0, so callers must test *error, since 0 is also a possible CRC.
uint32_t image_crc(int fd, const image_entry& entry, int* error) {
    *error = 0;
    if (lseek(fd, entry.offset, SEEK_SET) < 0) {
        std::perror("lseek output imager");
        *error = -1;
        return 0;
    }
    uint8_t piece[piece_size];
    uint32_t crc = 0;
    // Example: size 2500 reads pieces of 1024, 1024 and 452; size 0 skips the loop and yields CRC
    // 0.
    for (uint32_t left = entry.size; left > 0;) {
        size_t want = left < piece_size ? left : piece_size;
        // Any count other than the one asked for, short or negative, fails the whole check.
        if (read_full(fd, piece, want) != static_cast<ssize_t>(want)) {
            std::perror("read output imager");
            *error = -1;
            return 0;
        }
        crc = crc32_update(crc, piece, want);
        left -= static_cast<uint32_t>(want);
    }
    return crc;
}

// Copies one image to a new file. The file is created private to its owner, filled, and only
// then opened up as a program (0755): a world-writable program in shared memory would let any
// local user replace what root runs next. An existing file or link there is removed first.
int copy_image(int from, const image_entry& entry, const char* destination) {
    // The result is ignored; a missing file is the usual case, and O_EXCL below still refuses
    // anything left at the path.
    nvr::unlink_dev(destination);
    // O_EXCL with O_NOFOLLOW makes the open fail rather than reuse or follow whatever appeared at
    // the path after the unlink.
    unique_fd to(nvr::open_dev(destination, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (!to.ok()) {
        std::perror("open output imager");
        return -1;
    }
    if (lseek(from, entry.offset, SEEK_SET) < 0) {
        std::perror("lseek input imager");
        return -1;
    }
    uint8_t piece[piece_size];
    uint32_t crc = 0;
    for (uint32_t left = entry.size; left > 0;) {
        size_t want = left < piece_size ? left : piece_size;
        // Unlike image_crc, a short read is accepted: only the bytes received are written and
        // counted, and the loop asks again for the rest.
        ssize_t got = read_full(from, piece, want);
        if (got < 0) {
            std::perror("read input imager");
            return -1;
        }
        // A program cut short, or not the one the header describes, is never made runnable.
        if (got == 0) {
            std::fputs("read input imager: the file ends inside the image\n", stderr);
            return -1;
        }
        if (write_full(to.get(), piece, static_cast<size_t>(got)) != got) {
            std::perror("write output imager");
            return -1;
        }
        crc = crc32_update(crc, piece, static_cast<size_t>(got));
        left -= static_cast<uint32_t>(got);
    }
    // The CRC covers exactly the bytes written, so a mismatch is found only once the whole file is
    // on disk; extract_update_program then deletes it.
    if (crc != entry.crc32) {
        std::fprintf(stderr, "crc32 of the image 0x%08X does not match 0x%08X\n", crc, entry.crc32);
        return -1;
    }
    // The mode changes only after the CRC matched; on every earlier return the file stays 0600.
    return fchmod(to.get(), 0755) == 0 ? 0 : -1;
}

}  // namespace

// The descriptor filled here is closed as soon as fd leaves scope, so only the header reaches the
// caller.
int read_header(const char* path, image_header* header) {
    unique_fd fd;
    return open_and_read_header(path, header, fd);
}

// Entries with a name but no offset or size still show their name and version; unnamed entries are
// skipped even when present.
int list_image(const char* path) {
    image_header header;
    if (read_header(path, &header) != 0) return -1;
    std::puts("Image info: ");
    for (const image_entry& entry : header.entries) {
        if (!entry.name[0]) continue;
        std::printf("%s: \n", entry.name);
        if (entry_present(entry)) {
            std::printf("offset  = 0x%08X\n", entry.offset);
            std::printf("size    = %d K\n", entry.size / 1024);
            std::printf("addr    = 0x%08X\n", entry.addr);
            std::printf("flag    = 0x%08X\n", entry.flag);
            print_date("date    = %d/%d/%d\n", entry.date);
            std::printf("crc32   = 0x%08X\n", entry.crc32);
        }
        print_version("version = %d.%d.%d.%d\n", entry.version);
    }
    return 0;
}

// Stops at the first failing entry, so later entries are neither printed nor checked; a file with
// no present entry returns 0.
int verify_image(const char* path) {
    image_header header;
    unique_fd fd;
    if (open_and_read_header(path, &header, fd) != 0) return -1;
    for (const image_entry& entry : header.entries) {
        // Every image that can be installed is checked, named or not.
        if (!entry_present(entry)) continue;
        std::printf("%s: \n", entry.name);
        std::printf("offset  = 0x%08X\n", entry.offset);
        std::printf("size    = 0x%08X (%d K)\n", entry.size, entry.size / 1024);
        std::printf("addr    = 0x%08X\n", entry.addr);
        std::printf("flag    = 0x%08X\n", entry.flag);
        print_date("date    = %d/%d/%d\n", entry.date);
        std::printf("crc32   = 0x%08X\n", entry.crc32);
        print_version("version = %d.%d.%d.%d\n", entry.version);
        int error = 0;
        uint32_t crc = image_crc(fd.get(), entry, &error);
        if (error) return -1;
        if (crc != entry.crc32) {
            // stdout is flushed first so the entry's printed fields appear before the failure
            // line.
            std::fflush(stdout);
            std::fprintf(stderr, "check_img_crc %s failed\n", entry.name);
            return -1;
        }
    }
    return 0;
}

// Copies every present entry named "cmd", each overwriting the last; with none it returns 0 and
// creates no file.
int extract_update_program(const char* path) {
    std::printf("==============name %s=\n", path);
    image_header header;
    unique_fd fd;
    if (open_and_read_header(path, &header, fd) != 0) return -1;
    for (const image_entry& entry : header.entries) {
        if (!entry_present(entry) || std::strcmp(entry.name, "cmd") != 0) continue;
        std::printf("Create file: %s \n", update_program_path);
        if (copy_image(fd.get(), entry, update_program_path) != 0) {
            nvr::unlink_dev(update_program_path);  // never leave half a program behind
            std::fflush(stdout);
            std::fprintf(stderr, "write %s faild\n", update_program_path);
            return -1;
        }
    }
    return 0;
}

}  // namespace upd
