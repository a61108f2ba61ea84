/*
 * Copies one image from a region of the upgrade file into an MTD partition, then rewrites that
 * partition's record in the partition table kept in the boot environment. write_bootloader erases
 * the needed range itself, writes in fixed chunks, then rereads the whole range and compares it
 * with the file. write_partition has an external tool erase the whole device and writes one erase
 * block at a time, retiring blocks whose read-back differs. Both compute a CRC-32 of the bytes
 * confirmed on flash and call update_record only when it equals the job's CRC, so a failed or
 * mismatched write leaves the record untouched.
 */
#include "update/flash_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/core/nvr_root.h"
#include "platform/core/process.h"
#include "platform/mtd/mtd.h"
#include "update/crc.h"
#include "update/file_io.h"
#include "update/part_table.h"

namespace upd {
namespace {

// (spare size, page size) pairs of the NAND chips the writer knows.
struct page_geometry {
    uint32_t oobsize;
    uint32_t writesize;
};
// Only these spare and page size pairs pass known_page_geometry; any other geometry makes
// write_partition refuse the device.
constexpr page_geometry known_pages[] = {{16, 512}, {8, 256}, {64, 2048}, {60, 2048}, {32, 2048}};

struct record_messages {
    const char* read_failed;
    const char* store_failed;
};
// The two writers report table failures with different texts but share update_record.
constexpr record_messages plain_messages = {"flprog_get_part_table faild!\n",
                                            "flprog_set_part_table faild!\n"};
constexpr record_messages page_messages = {"get_env_mtd_table faild!\n",
                                           "set_env_partition faild!\n"};

// Maps the partition name to a record index, reads the whole table from env, clears that record
// and fills it from the job before storing it back. The stored name comes from partition_names,
// not from the job, and sync runs after a successful store.
int update_record(boot_env& env, const write_job& job, const record_messages& messages) {
    int index = partition_index(job.partition);
    if (index < 0) {
        std::printf("Not valid image, exit without update ptb!\n");
        return -1;
    }
    part_table table;
    if (read_part_table(env, &table) != 0) {
        std::printf("%s", messages.read_failed);
        return -1;
    }
    part_record& record = table.records[index];
    std::memset(&record, 0, sizeof record);
    std::strcpy(record.name, partition_names[index]);
    record.size = job.size;
    record.version = job.version;
    record.date = job.date;
    if (store_part_record(env, record) != 0) {
        std::printf("%s", messages.store_failed);
        return -1;
    }
    ::sync();
    return 0;
}

bool known_page_geometry(const nvr::mtd::flash_info& info) {
    for (const page_geometry& known : known_pages) {
        if (known.oobsize == info.oobsize && known.writesize == info.writesize) return true;
    }
    return false;
}

// The image on flash against the header's CRC.
bool crc_matches(const write_job& job, uint32_t crc) {
    // Only exact equality passes; on a mismatch both values are printed.
    if (crc == job.crc32) return true;
    std::fprintf(stderr, "Image CRC 0x%08x on flash does not match the header's 0x%08x\n", crc,
                 job.crc32);
    return false;
}

// Writes the job's bytes in chunks; returns the bytes written.
uint32_t plain_write(nvr::mtd::device& device, int input, const write_job& job, uint8_t* chunk) {
    // Reads the input from its current position, set by the caller to job.offset, and writes to
    // flash from offset 0 in 10240-byte chunks: 25000 bytes go as 10240, 10240 and 4520. Any short
    // read or write stops the loop, so a return below job.size means failure.
    uint32_t done = 0;
    while (done < job.size) {
        uint32_t want = std::min(plain_chunk_size, job.size - done);
        ssize_t got = read_full(input, chunk, want);
        if (got != static_cast<ssize_t>(want)) {
            std::printf("Read image count error, result = [0x%x] ! \n", static_cast<unsigned>(got));
            break;
        }
        ssize_t put = device.pwrite(chunk, want, done);
        if (put != static_cast<ssize_t>(want)) {
            std::printf("Write image count error, reault = [0x%x] ! \n",
                        static_cast<unsigned>(put));
            break;
        }
        done += want;
    }
    return done;
}

// Reads the written range back and compares it with the file; true when all of it matches.
// `crc` gets the CRC-32 of what was read back.
bool plain_verify(nvr::mtd::device& device, int input, const write_job& job, uint8_t* from_file,
                  uint8_t* from_flash, uint32_t* crc) {
    *crc = 0;
    // Rewinds the input to the image start, since plain_write left it at the end.
    if (lseek(input, job.offset, SEEK_SET) < 0) return false;
    for (uint32_t done = 0; done < job.size;) {
        uint32_t want = std::min(plain_chunk_size, job.size - done);
        ssize_t got = read_full(input, from_file, want);
        if (got != static_cast<ssize_t>(want)) {
            std::printf(" Verify that flash, read image count error, result = [0x%x] ! \n",
                        static_cast<unsigned>(got));
            return false;
        }
        got = device.pread(from_flash, want, done);
        if (got != static_cast<ssize_t>(want)) {
            std::printf(" Verify that flash, write image count error, result = [0x%x] ! \n",
                        static_cast<unsigned>(got));
            return false;
        }
        // A mismatch stops the check at once; the CRC is taken from the flash bytes of chunks that
        // matched.
        if (std::memcmp(from_file, from_flash, want) != 0) {
            std::puts("File does not seem to match flash data. ");
            return false;
        }
        *crc = crc32_update(*crc, from_flash, want);
        done += want;
    }
    return true;
}

}  // namespace

int write_bootloader(boot_env& env, const char* image_path, const write_job& job) {
    // Opened in synchronous read-write mode, unlike the plain read-write mode write_partition
    // uses.
    auto device = nvr::mtd::open(job.device, nvr::mtd::access::read_write_sync);
    nvr::mtd::flash_info info;
    if (!device || device->get_info(&info) != 0) {
        std::fputs("This doesn't seem to be a valid MTD flash device! \n", stderr);
        return -1;
    }
    unique_fd input(nvr::open_dev(image_path, O_RDONLY));
    if (!input.ok()) {
        std::fputs("Open image failed ! \n", stderr);
        return -1;
    }
    if (lseek(input.get(), job.offset, SEEK_SET) < 0) {
        std::fputs("Open image failed ! \n", stderr);
        return -1;
    }
    // The image is checked against the whole device size, since writing starts at offset 0.
    if (info.size < job.size) {
        std::puts("The image length > mtd size ! ");
        return -1;
    }
    // Rounds up to whole erase blocks from offset 0: with 0x10000 blocks, 0x30000 bytes erase
    // 0x30000 and 0x30001 bytes erase 0x40000. An empty image erases nothing.
    uint32_t erase_length = (job.size + info.erasesize - 1) / info.erasesize * info.erasesize;
    if (erase_length && device->erase(0, erase_length) != 0) {
        std::fprintf(stderr, "Fail erasing blocks from 0x%.8x-0x%.8x on %s \n", 0u, erase_length,
                     job.device);
        return -1;
    }
    std::vector<uint8_t> from_file(plain_chunk_size), from_flash(plain_chunk_size);
    uint32_t crc = 0;
    // The && short-circuits, so verification runs only after every byte was written.
    bool complete =
        plain_write(*device, input.get(), job, from_file.data()) == job.size &&
        plain_verify(*device, input.get(), job, from_file.data(), from_flash.data(), &crc);
    if (!complete) {
        std::fputs("Data was only partially written due to error\n", stderr);
        return -1;
    }
    if (!crc_matches(job, crc)) return -1;
    device->close();
    return update_record(env, job, plain_messages);
}

int write_partition(boot_env& env, const char* image_path, const write_job& job) {
    auto device = nvr::mtd::open(job.device, nvr::mtd::access::read_write);
    if (!device) {
        std::perror("open flash");
        return -1;
    }
    nvr::mtd::flash_info info;
    if (device->get_info(&info) != 0) {
        std::perror("MEMGETINFO");
        return -1;
    }
    if (!known_page_geometry(info)) {
        std::printf("Unknown flash (not normal NAND)\n");
        return -1;
    }
    const uint32_t page = info.writesize;
    const uint32_t block_size = info.erasesize;
    unique_fd input(nvr::open_dev(image_path, O_RDONLY));
    if (!input.ok()) {
        std::perror("open input file");
        return -1;
    }
    // Only whole pages of the image are compared with the device size: with 2048-byte pages, a
    // 5000-byte image compares as 4096.
    if (info.size < job.size / page * page) {
        std::printf("Image %d bytes, NAND page %d bytes, OOB area %u bytes, device size %u bytes\n",
                    job.size, page, info.oobsize, info.size);
        std::perror("Input file does not fit into device");
        return -1;
    }
    // The whole device is erased up front, so the loop below writes without erasing, and a retired
    // block needs no cleanup.
    if (nvr::run_argv({erase_tool, job.device}) != 0) {
        std::printf("Fail on erase mtd device!\n");
        return -1;
    }

    // Each good block takes its share of the image in one write of whole pages and one read
    // back: the kernel programs and reads a page at a time either way, and the calls stay few.
    // A block that is bad, or fails read-back and is retired, leaves the input where it was, so
    // its share goes to the next block.
    std::vector<uint8_t> data(block_size), read_back(block_size);
    uint64_t input_offset = job.offset;
    uint32_t remaining = job.size;
    uint32_t crc = 0;
    // Walks the device block by block until the image is placed; running out of blocks with bytes
    // left counts as a partial write below.
    for (uint64_t block = 0; remaining > 0 && block < info.size; block += block_size) {
        int bad = device->block_is_bad(block);
        if (bad < 0) {
            std::perror("ioctl(MEMGETBADBLOCK)");
            break;
        }
        if (bad) {
            std::printf("Bad block at %x, %u block(s) from %x will be skipped\n",
                        static_cast<unsigned>(block), 1u, static_cast<unsigned>(block));
            continue;
        }
        // Each good block takes up to one erase block of the image, and only the last share is
        // shorter.
        const uint32_t length = std::min(block_size, remaining);
        const uint32_t pages_length = (length + page - 1) / page * page;
        ssize_t got =
            pread_full(input.get(), data.data(), length, static_cast<off_t>(input_offset));
        // With 2048-byte pages and 16384 bytes asked, getting 4096 is reported as the file ending,
        // while getting 5000 is reported as an I/O error.
        if (got != static_cast<ssize_t>(length)) {
            // The page the file ended in got nothing at all, or only part of its data.
            if (got >= 0 && got % page == 0) {
                std::printf("read file return 0 size!\n");
            } else {
                std::perror("File I/O error on input file");
            }
            break;
        }
        // The last page is padded with 0xFF: 5000 bytes with 2048-byte pages write 6144, of which
        // 1144 are padding.
        std::memset(data.data() + length, 0xFF, pages_length - length);
        if (device->pwrite(data.data(), pages_length, static_cast<off_t>(block)) !=
            static_cast<ssize_t>(pages_length)) {
            std::perror("pwrite");
            break;
        }
        if (device->pread(read_back.data(), pages_length, static_cast<off_t>(block)) !=
            static_cast<ssize_t>(pages_length)) {
            std::perror("pread");
            break;
        }
        // Only the data bytes count, not the padding of the last page.
        if (std::memcmp(data.data(), read_back.data(), length) != 0) {
            // A block that reads back wrong is marked bad and skipped; input_offset and remaining
            // stay as they were, so the next good block takes the same share.
            if (device->mark_bad(block) != 0) {
                std::perror("ioctl(MEMSETBADBLOCK)");
                break;
            }
            continue;
        }
        // The CRC runs over bytes confirmed on flash, in image order, so a retried share is
        // counted only once.
        crc = crc32_update(crc, data.data(), length);
        remaining -= length;
        input_offset += length;
    }
    device->close();
    // Covers every break above as well as reaching the device end with image bytes still left.
    if (remaining > 0) {
        std::fputs("Data was only partially written due to error\n", stderr);
        return -1;
    }
    std::printf("image_length = 0x%08x\n", job.size);
    std::printf("image_crc = 0x%08x\n", crc);
    if (!crc_matches(job, crc)) return -1;
    return update_record(env, job, page_messages);
}

}  // namespace upd
