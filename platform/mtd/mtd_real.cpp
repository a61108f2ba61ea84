/*
 * Wraps an MTD character device in the device interface. Each operation is one ioctl or one
 * positional read or write on the descriptor that real_device owns. open_real turns the access
 * mode into open flags.
 */
#include "platform/mtd/mtd_real.h"

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace nvr::mtd {
namespace {

class real_device : public device {
  public:
    explicit real_device(int fd) : fd_(fd) {}
    ~real_device() override {
        // The destructor closes only a descriptor still held; after close() has run, fd_ is -1 and
        // nothing is closed twice.
        if (fd_ >= 0) ::close(fd_);
    }

    int get_info(flash_info* info) override {
        mtd_info_user raw{};
        if (ioctl(fd_, MEMGETINFO, &raw) != 0) return -1;
        *info = {};
        info->type = raw.type;
        info->size = raw.size;
        info->erasesize = raw.erasesize;
        info->writesize = raw.writesize;
        info->oobsize = raw.oobsize;
        return 0;
    }
    int erase(uint32_t start, uint32_t length) override {
        erase_info_user range{start, length};
        return ioctl(fd_, MEMERASE, &range) == 0 ? 0 : -1;
    }
    int block_is_bad(uint64_t offset) override {
        loff_t where = static_cast<loff_t>(offset);
        int result = ioctl(fd_, MEMGETBADBLOCK, &where);
        // Any positive ioctl result is reported as 1, so callers see exactly 1, 0 or -1.
        return result < 0 ? -1 : (result > 0 ? 1 : 0);
    }
    int mark_bad(uint64_t offset) override {
        loff_t where = static_cast<loff_t>(offset);
        return ioctl(fd_, MEMSETBADBLOCK, &where) == 0 ? 0 : -1;
    }
    int lock(uint32_t start, uint32_t length) override {
        erase_info_user range{start, length};
        return ioctl(fd_, MEMLOCK, &range) == 0 ? 0 : -1;
    }
    int unlock(uint32_t start, uint32_t length) override {
        erase_info_user range{start, length};
        return ioctl(fd_, MEMUNLOCK, &range) == 0 ? 0 : -1;
    }
    ssize_t pread(void* buf, size_t count, off_t offset) override {
        return ::pread(fd_, buf, count, offset);
    }
    ssize_t pwrite(const void* buf, size_t count, off_t offset) override {
        return ::pwrite(fd_, buf, count, offset);
    }
    int close() override {
        int fd = fd_;
        // fd_ is cleared before closing so the destructor skips it even when ::close fails.
        fd_ = -1;
        return ::close(fd);
    }

  private:
    int fd_;
};

}  // namespace

std::unique_ptr<device> open_real(const char* host_path, access mode) {
    int flags = O_CLOEXEC;
    // O_RDONLY is zero, so for read_only the flags are just O_CLOEXEC.
    if (mode == access::read_only) flags |= O_RDONLY;
    if (mode == access::read_write) flags |= O_RDWR;
    if (mode == access::read_write_sync) flags |= O_RDWR | O_SYNC;
    int fd = ::open(host_path, flags);
    if (fd < 0) return nullptr;
    return std::make_unique<real_device>(fd);
}

}  // namespace nvr::mtd
