#include "platform/qxsock/qxsock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/nvr_root.h"

namespace {

// What the receiving thread shares with the library: its descriptor, and whether it must close
// the descriptor itself (when the callback disconnected from inside the receiving thread).
struct reader_state {
    int fd = -1;
    std::atomic<bool> closes_fd{false};
};

struct qx_link {
    std::mutex mutex;  // guards everything below
    std::string host_path;
    std::shared_ptr<reader_state> reader;
    std::thread reader_thread;
    uint32_t next_sequence = 1;
    bool cleanup_registered = false;
};

// Never destroyed: the receiving thread may outlive static destruction order otherwise.
qx_link& link() {
    static qx_link* const instance = new qx_link;
    return *instance;
}

std::atomic<qx_sock_callback> g_callback{nullptr};

alignas(std::max_align_t) const unsigned char kEmptyPayload[1] = {0};

void receive_loop(std::shared_ptr<reader_state> state) {
    qx_msg_header header;
    std::vector<uint8_t> payload;
    for (;;) {
        int result = qx_read_frame(state->fd, header, payload);
        if (result != kQxFrameOk) {
            if (result == kQxFrameTruncated || result == kQxFrameBadHeader ||
                result == kQxFrameOversized) {
                std::fprintf(stderr, "qxsock: dropped the daemon connection: %s\n",
                             qx_frame_result_text(result));
            }
            break;
        }
        qx_sock_callback callback = g_callback.load();
        if (callback) callback(0, &header, payload.empty() ? kEmptyPayload : payload.data());
    }
    if (state->closes_fd.load()) ::close(state->fd);
}

// Takes the connection out of the link; the caller ends it outside the lock, so that a callback
// running meanwhile may still use the library.
struct detached_connection {
    std::shared_ptr<reader_state> reader;
    std::thread thread;
};

detached_connection take_connection_locked(qx_link& l) {
    detached_connection taken{std::move(l.reader), std::move(l.reader_thread)};
    l.reader.reset();
    return taken;
}

void end_connection(detached_connection taken) {
    if (!taken.reader) return;
    ::shutdown(taken.reader->fd, SHUT_RDWR);
    if (taken.thread.joinable() && taken.thread.get_id() == std::this_thread::get_id()) {
        // Called from the callback: the receiving thread closes its descriptor when it returns.
        taken.reader->closes_fd.store(true);
        taken.thread.detach();
        return;
    }
    if (taken.thread.joinable()) taken.thread.join();
    ::close(taken.reader->fd);
}

int connect_locked(qx_link& l) {
    if (l.reader) return 0;
    if (l.host_path.empty()) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (l.host_path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, l.host_path.c_str(), l.host_path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    auto state = std::make_shared<reader_state>();
    state->fd = fd;
    l.reader = state;
    l.reader_thread = std::thread(receive_loop, state);
    l.next_sequence = 1;
    return 0;
}

void uninit_at_exit() {
    qx_sock_uninit(0);
}

}  // namespace

int qx_sock_init(qx_sock_callback callback, int /*flags*/, int /*type*/, const char* device_path) {
    if (!device_path) return -1;
    g_callback.store(callback);
    qx_link& l = link();
    std::string host = nvr::host_path(device_path);
    detached_connection stale;
    int result = 0;
    {
        std::lock_guard lock(l.mutex);
        if (!l.cleanup_registered) {
            // A handler that never disconnects still ends its receiving thread before exit.
            std::atexit(uninit_at_exit);
            l.cleanup_registered = true;
        }
        if (host != l.host_path) {
            stale = take_connection_locked(l);
            l.host_path = host;
        }
    }
    end_connection(std::move(stale));
    std::lock_guard lock(l.mutex);
    result = connect_locked(l);
    return result;
}

int qx_sock_send_msg(int kind, int32_t id, const void* payload, uint32_t size, uint64_t user) {
    if ((size != 0 && !payload) || size > kQxMaxPayload) return -1;
    qx_link& l = link();
    detached_connection broken;
    {
        std::lock_guard lock(l.mutex);
        if (connect_locked(l) != 0) return -1;
        qx_msg_header header = qx_make_header(kind, id, size, l.next_sequence++, user);
        if (qx_write_frame(l.reader->fd, header, size ? payload : nullptr) == 0) return 0;
        broken = take_connection_locked(l);
    }
    end_connection(std::move(broken));
    return -1;
}

int qx_sock_uninit(int /*flags*/) {
    qx_link& l = link();
    detached_connection taken;
    {
        std::lock_guard lock(l.mutex);
        taken = take_connection_locked(l);
        l.host_path.clear();
    }
    end_connection(std::move(taken));
    g_callback.store(nullptr);
    return 0;
}
