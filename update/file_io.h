// Small helpers for descriptors: whole reads and writes, and a descriptor that closes itself.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

namespace upd {

class unique_fd {
  public:
    explicit unique_fd(int fd = -1) : fd_(fd) {}
    ~unique_fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// read/write/pread that retry until `count` bytes moved, the file ended or an error came;
// they return the bytes moved, or -1 when an error came before any byte.
ssize_t read_full(int fd, void* buf, size_t count);
ssize_t write_full(int fd, const void* buf, size_t count);
ssize_t pread_full(int fd, void* buf, size_t count, off_t offset);

}  // namespace upd
