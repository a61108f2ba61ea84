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
constexpr page_geometry known_pages[] = {{16, 512}, {8, 256}, {64, 2048}, {60, 2048}, {32, 2048}};

struct record_messages {
    const char* read_failed;
    const char* store_failed;
};
constexpr record_messages plain_messages = {"flprog_get_part_table faild!\n",
                                            "flprog_set_part_table faild!\n"};
constexpr record_messages page_messages = {"get_env_mtd_table faild!\n",
                                           "set_env_partition faild!\n"};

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

// The image is read one erase block at a time and handed out page by page: one read per block
// instead of one per page. Reads stay positional, so a rewind after a retired block is free.
class input_window {
  public:
    input_window(int fd, uint32_t size) : fd_(fd), buffer_(size) {}
    bool ok() const { return fd_.ok(); }
    // Reads `length` bytes at `offset`; `remaining` bytes of the image start there.
    ssize_t read(uint8_t* to, uint32_t length, uint64_t offset, uint32_t remaining) {
        if (offset < start_ || offset + length > start_ + filled_) {
            size_t want = std::min<size_t>(buffer_.size(), remaining);
            ssize_t got = pread_full(fd_.get(), buffer_.data(), want, static_cast<off_t>(offset));
            if (got < 0) return got;
            start_ = offset;
            filled_ = static_cast<size_t>(got);
        }
        size_t have = std::min<size_t>(length, start_ + filled_ - offset);
        std::memcpy(to, buffer_.data() + (offset - start_), have);
        return static_cast<ssize_t>(have);
    }

  private:
    unique_fd fd_;
    std::vector<uint8_t> buffer_;
    uint64_t start_ = 0;
    size_t filled_ = 0;
};

bool known_page_geometry(const nvr::mtd::flash_info& info) {
    for (const page_geometry& known : known_pages) {
        if (known.oobsize == info.oobsize && known.writesize == info.writesize) return true;
    }
    return false;
}

// Writes the job's bytes in chunks; returns the bytes written.
uint32_t plain_write(nvr::mtd::device& device, int input, const write_job& job, uint8_t* chunk) {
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
bool plain_verify(nvr::mtd::device& device, int input, const write_job& job, uint8_t* from_file,
                  uint8_t* from_flash) {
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
        if (std::memcmp(from_file, from_flash, want) != 0) {
            std::puts("File does not seem to match flash data. ");
            return false;
        }
        done += want;
    }
    return true;
}

}  // namespace

int write_bootloader(boot_env& env, const char* image_path, const write_job& job) {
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
    if (info.size < job.size) {
        std::puts("The image length > mtd size ! ");
        return -1;
    }
    uint32_t erase_length = (job.size + info.erasesize - 1) / info.erasesize * info.erasesize;
    if (erase_length && device->erase(0, erase_length) != 0) {
        std::fprintf(stderr, "Fail erasing blocks from 0x%.8x-0x%.8x on %s \n", 0u, erase_length,
                     job.device);
        return -1;
    }
    std::vector<uint8_t> from_file(plain_chunk_size), from_flash(plain_chunk_size);
    bool complete = plain_write(*device, input.get(), job, from_file.data()) == job.size &&
                    plain_verify(*device, input.get(), job, from_file.data(), from_flash.data());
    if (!complete) {
        std::fputs("Data was only partially written due to error\n", stderr);
        return -1;
    }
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
    input_window input(nvr::open_dev(image_path, O_RDONLY), block_size);
    if (!input.ok()) {
        std::perror("open input file");
        return -1;
    }
    if (info.size < job.size / page * page) {
        std::printf("Image %d bytes, NAND page %d bytes, OOB area %u bytes, device size %u bytes\n",
                    job.size, page, info.oobsize, info.size);
        std::perror("Input file does not fit into device");
        return -1;
    }
    if (nvr::run_argv({erase_tool, job.device}) != 0) {
        std::printf("Fail on erase mtd device!\n");
        return -1;
    }

    std::vector<uint8_t> page_buffer(page), read_back(page);
    uint64_t flash_offset = 0;
    uint64_t input_offset = job.offset;
    uint32_t remaining = job.size;
    uint64_t checked_block = UINT64_MAX;
    uint32_t crc = 0;
    uint32_t crc_at_block_start = 0;  // what the CRC was before this block's pages
    while (remaining > 0 && flash_offset < info.size) {
        uint64_t block = flash_offset - flash_offset % block_size;
        if (block != checked_block) {
            checked_block = block;
            int bad = device->block_is_bad(block);
            if (bad < 0) {
                std::perror("ioctl(MEMGETBADBLOCK)");
                break;
            }
            if (bad) {
                std::printf("Bad block at %x, %u block(s) from %x will be skipped\n",
                            static_cast<unsigned>(block), 1u, static_cast<unsigned>(block));
                flash_offset = block + block_size;
                continue;
            }
            crc_at_block_start = crc;
        }
        uint32_t length = std::min(page, remaining);
        std::memset(page_buffer.data() + length, 0xFF, page - length);
        ssize_t got = input.read(page_buffer.data(), length, input_offset, remaining);
        if (got != static_cast<ssize_t>(length)) {
            if (got == 0) {
                std::printf("read file return 0 size!\n");
            } else {
                std::perror("File I/O error on input file");
            }
            break;
        }
        crc = crc32_update(crc, page_buffer.data(), length);
        if (device->pwrite(page_buffer.data(), page, static_cast<off_t>(flash_offset)) !=
            static_cast<ssize_t>(page)) {
            std::perror("pwrite");
            break;
        }
        if (device->pread(read_back.data(), page, static_cast<off_t>(flash_offset)) !=
            static_cast<ssize_t>(page)) {
            std::perror("pread");
            break;
        }
        if (std::memcmp(page_buffer.data(), read_back.data(), length) != 0) {
            // Retire the block; everything that went into it is written again in the next one.
            if (device->mark_bad(block) != 0) {
                std::perror("ioctl(MEMSETBADBLOCK)");
                break;
            }
            uint64_t written_here = flash_offset - block;
            input_offset -= written_here;
            remaining += static_cast<uint32_t>(written_here);
            crc = crc_at_block_start;
            flash_offset = block + block_size;
            continue;
        }
        remaining -= length;
        flash_offset += page;
        input_offset += page;
    }
    device->close();
    if (remaining > 0) {
        std::fputs("Data was only partially written due to error\n", stderr);
        return -1;
    }
    std::printf("image_length = 0x%08x\n", job.size);
    std::printf("image_crc = 0x%08x\n", crc);
    return update_record(env, job, page_messages);
}

}  // namespace upd
