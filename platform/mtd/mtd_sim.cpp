/*
 * Simulates a flash chip with a regular image file and a "<image>.sim" description beside it.
 * open_sim checks the image, read_description parses the description and fills chip-type defaults,
 * and sim_device serves reads, erases, page programs and bad-block calls on the file with flash
 * rules: an erase writes 0xFF, and programming ANDs the new data into the old. Faults come from
 * the description, and one operation counter per image path kills the process once power_cut_after
 * is reached, unless set_sim_power_cut_enabled(false) was called. erase_all_good_blocks erases
 * every block of a partition that is not reported bad.
 */
#include "platform/mtd/mtd_sim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace nvr::mtd {
namespace {

// The chip size is capped at UINT32_MAX by open_sim, so no real offset can equal this "not
// configured" value.
constexpr uint64_t no_fault = UINT64_MAX;

// Read by both pages_before_power_cut and count_operations; when false, nothing is counted and
// nothing is killed.
bool power_cut_enabled = true;

// Flash operations done by this process, per image; a power cut fires on the configured count.
std::map<std::string, long>& operation_counts() {
    // Keyed by the image path string as given to open_sim, so every device opened with that same
    // string adds to one count.
    static std::map<std::string, long> counts;
    return counts;
}

struct sim_description {
    flash_info info;
    std::set<uint64_t> bad_blocks;
    uint64_t read_error_page = no_fault;
    uint64_t erase_error_block = no_fault;
    uint64_t write_error_page = no_fault;
    // Negative values also disable the cut, because both checks use <= 0.
    long power_cut_after = 0;  // 0: never
};

// A missing description file is not an error: the chip is then NAND with the NAND defaults. Keys
// must match exactly, so "erasesize =" (space before '=') is ignored, and values take C prefixes
// through base 0, e.g. "0x40000" hex, "2048" decimal.
void read_description(const std::string& path, sim_description& desc) {
    desc.info.type = type_nand;
    uint32_t erasesize = 0, writesize = 0, oobsize = 0;
    bool oob_given = false;
    if (FILE* file = std::fopen(path.c_str(), "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, file)) {
            char* hash = std::strchr(line, '#');
            if (hash) *hash = '\0';
            char* equal = std::strchr(line, '=');
            if (!equal) continue;
            *equal = '\0';
            const char* key = line;
            const char* text = equal + 1;
            uint64_t value = std::strtoull(text, nullptr, 0);
            if (!std::strcmp(key, "type")) {
                desc.info.type = std::strncmp(text, "nor", 3) == 0 ? type_nor : type_nand;
            } else if (!std::strcmp(key, "erasesize")) {
                erasesize = static_cast<uint32_t>(value);
            } else if (!std::strcmp(key, "writesize")) {
                writesize = static_cast<uint32_t>(value);
            } else if (!std::strcmp(key, "oobsize")) {
                oobsize = static_cast<uint32_t>(value);
                // A separate flag is needed because oobsize=0 is a valid choice, while a zero
                // erasesize or writesize falls back to the default.
                oob_given = true;
            } else if (!std::strcmp(key, "bad")) {
                desc.bad_blocks.insert(value);
            } else if (!std::strcmp(key, "read_error_page")) {
                desc.read_error_page = value;
            } else if (!std::strcmp(key, "erase_error_block")) {
                desc.erase_error_block = value;
            } else if (!std::strcmp(key, "write_error_page")) {
                desc.write_error_page = value;
            } else if (!std::strcmp(key, "power_cut_after")) {
                desc.power_cut_after = static_cast<long>(value);
            }
        }
        std::fclose(file);
    }
    bool nand = desc.info.type == type_nand;
    // Defaults follow the final type, so the order of lines in the file does not matter.
    desc.info.erasesize = erasesize ? erasesize : (nand ? 0x20000 : 0x10000);
    desc.info.writesize = writesize ? writesize : (nand ? 2048 : 1);
    desc.info.oobsize = oob_given ? oobsize : (nand ? 64 : 0);
}

class sim_device : public device {
  public:
    sim_device(std::string image, int fd, bool writable, sim_description desc)
        : image_(std::move(image)), fd_(fd), writable_(writable), desc_(std::move(desc)) {}
    ~sim_device() override { release(); }

    int get_info(flash_info* info) override {
        *info = desc_.info;
        return 0;
    }

    int erase(uint32_t start, uint32_t length) override {
        // start and length must be whole, non-zero multiples of the erase block inside the chip.
        // With 0x20000 blocks, start 0x40000 and length 0x40000 erase 0x40000 and 0x60000 as two
        // operations.
        const uint32_t block = desc_.info.erasesize;
        if (!writable() || start % block || length % block || length == 0 ||
            uint64_t{start} + length > desc_.info.size) {
            return fail(EINVAL);
        }
        for (uint64_t at = start; at < uint64_t{start} + length; at += block) {
            // Checked block by block, so blocks before a bad or failing one in the range are
            // already erased when EIO is returned.
            if (desc_.bad_blocks.count(at) || at == desc_.erase_error_block) return fail(EIO);
            if (erased_block_.size() != block) erased_block_.assign(block, 0xFF);
            if (write_all(erased_block_.data(), block, at) != 0) return -1;
            // Counted after the write, so the block that reaches power_cut_after is erased before
            // the process dies.
            count_operations(1);
        }
        return 0;
    }

    int block_is_bad(uint64_t offset) override {
        if (offset >= desc_.info.size) return fail(EINVAL);
        // NOR never reports a bad block, even when bad= lines are present, though erase still
        // refuses those blocks.
        if (desc_.info.type != type_nand) return 0;
        return desc_.bad_blocks.count(block_start(offset)) ? 1 : 0;
    }

    int mark_bad(uint64_t offset) override {
        if (offset >= desc_.info.size) return fail(EINVAL);
        if (desc_.info.type != type_nand) return fail(EOPNOTSUPP);
        uint64_t block = block_start(offset);
        // A block already marked returns 0 without appending, so the description gets no duplicate
        // lines.
        if (!desc_.bad_blocks.insert(block).second) return 0;
        // The mark lives in the description, so it survives this process like a bad-block table.
        FILE* file = std::fopen((image_ + ".sim").c_str(), "ae");
        if (!file) return -1;
        std::fprintf(file, "bad=0x%llx\n", static_cast<unsigned long long>(block));
        return std::fclose(file) == 0 ? 0 : -1;
    }

    int lock(uint32_t, uint32_t) override { return 0; }
    int unlock(uint32_t, uint32_t) override { return 0; }

    ssize_t pread(void* buf, size_t count, off_t offset) override {
        if (fd_ < 0 || offset < 0) return fail(EINVAL);
        uint64_t start = static_cast<uint64_t>(offset);
        // Reads at or past the end return 0 like end of file, and longer reads are clipped to the
        // chip size.
        if (start >= desc_.info.size) return 0;
        size_t n = static_cast<size_t>(std::min<uint64_t>(count, desc_.info.size - start));
        if (read_all(buf, n, start) != 0) return -1;
        uint64_t bad_page = desc_.read_error_page;
        // The byte at read_error_page inside this range gets bit 0 flipped on every read. A
        // 2048-byte read at 0x800 with the page at 0x1000 flips byte 0x800 of buf.
        if (bad_page != no_fault && bad_page >= start && bad_page < start + n) {
            static_cast<uint8_t*>(buf)[bad_page - start] ^= 0x01;
        }
        return static_cast<ssize_t>(n);
    }

    // Programs whole pages from `offset` on. Like the MTD character device, a fault part-way
    // leaves the pages before it programmed and fails the whole call with EIO.
    ssize_t pwrite(const void* buf, size_t count, off_t offset) override {
        const uint32_t page = desc_.info.writesize;
        // Only the offset must be page-aligned; count may end inside a page.
        if (!writable() || offset < 0 || static_cast<uint64_t>(offset) % page) return fail(EINVAL);
        uint64_t start = static_cast<uint64_t>(offset);
        if (start >= desc_.info.size) return fail(ENOSPC);
        size_t n = static_cast<size_t>(std::min<uint64_t>(count, desc_.info.size - start));
        // Bytes up to the first bad block or failing page; pwrite programs this prefix and reports
        // EIO if it is shorter than n.
        size_t good = bytes_before_fault(start, n);
        // A power cut lands between two pages: the pages before it are programmed, no others.
        uint64_t pages = (good + page - 1) / page;
        uint64_t before_cut = pages_before_power_cut();
        size_t programmed = pages <= before_cut ? good : static_cast<size_t>(before_cut * page);
        if (program(static_cast<const uint8_t*>(buf), programmed, start) != 0) return -1;
        count_operations(std::min(pages, before_cut));
        return good == n ? static_cast<ssize_t>(n) : fail(EIO);
    }

    int close() override { return release(); }

  private:
    // A closed device or a read-only open refuses erase and pwrite with EINVAL.
    bool writable() const { return fd_ >= 0 && writable_; }

    // Bytes from `start` that can be programmed before a bad block or the failing page.
    size_t bytes_before_fault(uint64_t start, size_t length) const {
        uint64_t end = start + length;
        // The scan starts at the block holding start. With 0x20000 blocks, start 0x30000 and block
        // 0x20000 bad, end becomes 0x30000 and nothing is programmed.
        for (uint64_t block = block_start(start); block < end; block += desc_.info.erasesize) {
            if (desc_.bad_blocks.count(block)) end = std::max(block, start);
        }
        uint64_t failing = desc_.write_error_page;
        // A write_error_page that is not page-aligned never fires.
        if (failing % desc_.info.writesize == 0 && failing >= start && failing < end) {
            end = failing;
        }
        return static_cast<size_t>(end - start);
    }

    // Programming clears bits only: the cell keeps the AND of what it held and the new data.
    // The chip is worked on through the file, a piece at a time (pread, AND, pwrite): writing
    // through a mapping costs more than the flash work itself.
    int program(const uint8_t* from, size_t length, uint64_t at) {
        // Work is done in 128 KiB pieces, so cells_ never grows beyond one piece however long the
        // write.
        constexpr size_t piece = 128 * 1024;
        if (cells_.size() < std::min(length, piece)) cells_.resize(std::min(length, piece));
        for (size_t done = 0; done < length;) {
            size_t n = std::min(length - done, piece);
            if (read_all(cells_.data(), n, at + done) != 0) return -1;
            and_into(cells_.data(), from + done, n);
            if (write_all(cells_.data(), n, at + done) != 0) return -1;
            done += n;
        }
        return 0;
    }
    static void and_into(uint8_t* to, const uint8_t* from, size_t length) {
        size_t i = 0;
        // memcpy avoids unaligned 64-bit loads; the tail loop handles the last length % 8 bytes.
        for (; i + 8 <= length; i += 8) {
            uint64_t cell, data;
            std::memcpy(&cell, to + i, 8);
            std::memcpy(&data, from + i, 8);
            cell &= data;
            std::memcpy(to + i, &cell, 8);
        }
        for (; i < length; ++i) to[i] &= from[i];
    }
    int read_all(void* buf, size_t length, uint64_t at) {
        return transfer(length, [&](size_t done) {
            return ::pread(fd_, static_cast<uint8_t*>(buf) + done, length - done,
                           static_cast<off_t>(at + done));
        });
    }
    int write_all(const void* buf, size_t length, uint64_t at) {
        return transfer(length, [&](size_t done) {
            return ::pwrite(fd_, static_cast<const uint8_t*>(buf) + done, length - done,
                            static_cast<off_t>(at + done));
        });
    }
    // The image file is the whole chip: a transfer inside it that stops early is an I/O error.
    template <typename Step>
    static int transfer(size_t length, Step step) {
        for (size_t done = 0; done < length;) {
            ssize_t n = step(done);
            // An interrupted call is retried. A zero return means the image file ended early,
            // which becomes EIO; other errors keep the errno of pread or pwrite.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 ? -1 : fail(EIO);
            done += static_cast<size_t>(n);
        }
        return 0;
    }
    // Rounds down to the erase block, e.g. 0x25000 with 0x20000 blocks gives 0x20000.
    uint64_t block_start(uint64_t offset) const { return offset - offset % desc_.info.erasesize; }
    static int fail(int error) {
        errno = error;
        return -1;
    }
    // Page programs or block erases this process may still do on this image before power is cut.
    uint64_t pages_before_power_cut() const {
        // UINT64_MAX means no limit; pwrite then programs all good bytes.
        if (!power_cut_enabled || desc_.power_cut_after <= 0) return UINT64_MAX;
        long done = operation_counts()[image_];
        return desc_.power_cut_after > done ? static_cast<uint64_t>(desc_.power_cut_after - done)
                                            : 0;
    }
    void count_operations(uint64_t operations) {
        if (!power_cut_enabled || desc_.power_cut_after <= 0 || operations == 0) return;
        long& done = operation_counts()[image_];
        done += static_cast<long>(operations);
        if (done >= desc_.power_cut_after) {
            // Power is gone: nothing after this point happens, not even stdio flushing.
            kill(getpid(), SIGKILL);
            _exit(137);
        }
    }
    // Clearing fd_ makes a second call a no-op, so close() followed by the destructor closes the
    // descriptor once.
    int release() {
        int result = 0;
        if (fd_ >= 0) result = ::close(fd_);
        fd_ = -1;
        return result;
    }

    std::string image_;
    int fd_;
    // A block of 0xFF bytes, filled on first erase and reused while the erase size stays the same.
    std::vector<uint8_t> erased_block_;
    std::vector<uint8_t> cells_;  // the piece of the chip being programmed
    bool writable_;
    sim_description desc_;
};

}  // namespace

void set_sim_power_cut_enabled(bool enabled) {
    power_cut_enabled = enabled;
}

std::unique_ptr<device> open_sim(const char* image_path, access mode) {
    bool write = mode != access::read_only;
    // Every mode other than read_only opens the image read-write.
    int fd = ::open(image_path, (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Empty images and images above UINT32_MAX are refused, so the size fits the uint32_t cast
    // below.
    if (fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size > UINT32_MAX) {
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    sim_description desc;
    read_description(std::string(image_path) + ".sim", desc);
    desc.info.size = static_cast<uint32_t>(st.st_size);
    // The image must hold whole erase blocks, and each block whole pages, e.g. 1 MiB with 0x20000
    // blocks gives 8 blocks. A writesize of 3 with 0x20000 blocks is refused.
    if (desc.info.size % desc.info.erasesize || desc.info.erasesize % desc.info.writesize) {
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    return std::make_unique<sim_device>(image_path, fd, write, desc);
}

}  // namespace nvr::mtd

namespace nvr::mtd {

// A failed erase or block_is_bad error does not stop the walk: every block is tried, and any
// failure makes the result -1.
int erase_all_good_blocks(const char* device_path) {
    auto flash = open(device_path, access::read_write);
    flash_info info;
    if (!flash || flash->get_info(&info) != 0) return -1;
    int result = 0;
    // A 64-bit counter keeps the loop from wrapping when the size is close to UINT32_MAX.
    for (uint64_t block = 0; block < info.size; block += info.erasesize) {
        int bad = flash->block_is_bad(block);
        if (bad > 0) {
            std::printf("Skipping bad block at 0x%08llx\n", static_cast<unsigned long long>(block));
            continue;
        }
        if (bad < 0 || flash->erase(static_cast<uint32_t>(block), info.erasesize) != 0) {
            std::fprintf(stderr, "%s: MTD Erase failure at 0x%08llx: %s\n", device_path,
                         static_cast<unsigned long long>(block), std::strerror(errno));
            result = -1;
        }
    }
    return result;
}

}  // namespace nvr::mtd
