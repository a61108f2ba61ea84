/*
 * Wraps read, write and pread in one loop that keeps calling until the requested count has moved,
 * retrying calls interrupted by a signal.
 */
#include "update/file_io.h"

#include <cerrno>

namespace upd {
namespace {

template <typename Step>
ssize_t loop(size_t count, Step step) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = step(done);
        // An interrupted call is retried without counting any progress.
        if (n < 0 && errno == EINTR) continue;
        // An error after some bytes returns those bytes as a short count; -1 only when nothing
        // moved.
        if (n < 0) return done ? static_cast<ssize_t>(done) : -1;
        // A zero return is end of file and yields a short count, not an error.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

ssize_t read_full(int fd, void* buf, size_t count) {
    char* to = static_cast<char*>(buf);
    return loop(count, [&](size_t done) { return ::read(fd, to + done, count - done); });
}

ssize_t write_full(int fd, const void* buf, size_t count) {
    const char* from = static_cast<const char*>(buf);
    return loop(count, [&](size_t done) { return ::write(fd, from + done, count - done); });
}

ssize_t pread_full(int fd, void* buf, size_t count, off_t offset) {
    char* to = static_cast<char*>(buf);
    return loop(count, [&](size_t done) {
        // Each retry reads at the offset plus the bytes already read, so the descriptor's file
        // position is never used.
        return ::pread(fd, to + done, count - done, offset + static_cast<off_t>(done));
    });
}

}  // namespace upd
