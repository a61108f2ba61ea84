// coresim [--root DIR] [--journal FILE] [--script FILE]
//
// Serves "/var/run/qxsocket" under the root (--root, else NVR_ROOT) with one thread per client.
// Every request is appended to the journal as {"id": N, "size": S, "payload": "<hex>"} before it
// is answered; the answer comes from the script, else from the demo answers, else there is none.
// Problems are logged on standard error; a client that sends a broken message is dropped.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/core/nvr_root.h"
#include "platform/qxsock/qx_frame.h"
#include "tools/coresim/coresim.h"
#include "tools/coresim/sync.h"

namespace {

// Checked against the live connections when a new client is accepted; one more than this is closed
// at once, before it is numbered or given a thread.
constexpr size_t kMaxClients = 256;

// Paths taken from the command line; an empty journal path turns journalling off and an empty
// script path makes every answer come from the demo table.
struct options {
    std::string journal;
    std::string script;
};

// Open connections by accept order, for the sync message.
class connection_registry {
  public:
    // Numbers start at 1, only grow and are never reused, so a smaller number always means an
    // earlier accept. The ordered set then keeps the oldest live connection at begin().
    uint64_t add() {
        std::lock_guard lock(mutex_);
        live_.insert(next_);
        return next_++;
    }
    // The notify comes after the lock is released; it wakes every sync waiter so each one rechecks
    // whether its earlier connections are gone.
    void remove(uint64_t number) {
        {
            std::lock_guard lock(mutex_);
            live_.erase(number);
        }
        closed_.notify_all();
    }
    size_t count() {
        std::lock_guard lock(mutex_);
        return live_.size();
    }
    // True when every connection accepted before `number` has closed within the limit.
    bool wait_earlier_closed(uint64_t number, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        // The caller's own number is still in live_, so the set is never empty here. Example: live
        // {2, 5, 7} and caller 5 gives begin() 2, so it waits; once 2 closes, begin() is 5 and it
        // returns true. False means the limit ran out first.
        return closed_.wait_for(lock, limit, [&] { return *live_.begin() >= number; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable closed_;
    std::set<uint64_t> live_;
    uint64_t next_ = 1;
};

// One descriptor shared by every client thread; fd_ stays -1 when no journal was asked for, which
// turns record into a no-op.
class request_journal {
  public:
    // O_APPEND makes each write land at the current end even if another process appends to the
    // same file.
    int open(const std::string& path) {
        if (path.empty()) return 0;
        fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        return fd_ < 0 ? -1 : 0;
    }
    // One line per request, written with one call so that lines never mix.
    void record(const qx_msg_header& header, const std::vector<uint8_t>& payload) {
        if (fd_ < 0) return;
        char head[64];
        std::snprintf(head, sizeof head, "{\"id\": %d, \"size\": %u, \"payload\": \"", header.id,
                      header.size);
        // The hex text is built before taking the lock, so only the write itself is serialised.
        // Example: id 3201, size 4, bytes 01 00 00 00 gives {"id": 3201, "size": 4, "payload":
        // "01000000"}.
        std::string line = head + to_hex(payload.data(), payload.size()) + "\"}\n";
        std::lock_guard lock(mutex_);
        // A short or failed write is only logged; the request is still answered.
        if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            std::fprintf(stderr, "coresim: journal write failed: %s\n", std::strerror(errno));
        }
    }

  private:
    int fd_ = -1;
    std::mutex mutex_;
};

options g_options;
connection_registry g_connections;
request_journal g_journal;
// Filled only after bind succeeds, so the stop handler unlinks only a path this process bound.
char g_socket_path[sizeof(sockaddr_un{}.sun_path)];

// Only unlink and _exit are called, both usable inside a signal handler; _exit skips destructors
// and atexit handlers.
void on_stop_signal(int) {
    ::unlink(g_socket_path);
    _exit(0);
}

int usage() {
    std::fprintf(stderr, "usage: coresim [--root DIR] [--journal FILE] [--script FILE]\n");
    return 2;
}

// The script is asked first; any nonzero result, including a silent entry with no replies, keeps
// the demo table out. An empty vector means the request gets no reply at all.
std::vector<sim_reply> replies_for(const sim_request& request) {
    std::vector<sim_reply> replies;
    if (script_replies(g_options.script, request, replies) == 0) demo_replies(request, replies);
    return replies;
}

// Answers a sync message once the earlier connections are done.
int answer_sync(int fd, uint64_t number, const qx_msg_header& header) {
    // A timeout is only logged; the sync is answered anyway, so the harness never waits longer
    // than the limit.
    if (!g_connections.wait_earlier_closed(number,
                                           std::chrono::milliseconds(kCoresimSyncLimitMs))) {
        std::fprintf(stderr, "coresim: sync: earlier clients still connected\n");
    }
    // Same kind, id and sequence as the request, with size 0 and no payload.
    return qx_write_frame(fd, qx_make_header(kCoresimSyncKind, header.id, 0, header.sequence),
                          nullptr);
}

// Runs on its own detached thread and owns fd. The request's payload buffer is reused for each
// frame. The loop ends on a clean end, a broken frame, or a failed write; removal afterwards wakes
// any sync waiters.
void serve_client(int fd, uint64_t number) {
    qx_msg_header header;
    sim_request request;
    for (;;) {
        int result = qx_read_frame(fd, header, request.payload);
        if (result == kQxFrameEnd) break;
        if (result != kQxFrameOk) {
            std::fprintf(stderr, "coresim: client %llu dropped: %s\n",
                         static_cast<unsigned long long>(number), qx_frame_result_text(result));
            break;
        }
        // Sync messages are handled before the journal, so they never appear in it.
        if (header.kind == kCoresimSyncKind) {
            if (answer_sync(fd, number, header) != 0) break;
            continue;
        }
        // Recorded before the replies are looked up, so delayed, silent and unanswered requests
        // are all in the journal.
        g_journal.record(header, request.payload);
        request.id = header.id;
        bool connected = true;
        for (const sim_reply& reply : replies_for(request)) {
            // Delays run one after another on this thread. Example: delays 100 and 200 send the
            // second reply about 300 ms after the request.
            if (reply.delay_ms > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
            }
            auto size = static_cast<uint32_t>(reply.payload.size());
            // Each reply carries the request's sequence so the client can match it.
            qx_msg_header out = qx_make_header(kQxKindMessage, reply.id, size, header.sequence);
            if (qx_write_frame(fd, out, reply.payload.data()) != 0) {
                connected = false;  // the client left before its reply: nothing to do
                break;
            }
        }
        if (!connected) break;
    }
    ::close(fd);
    g_connections.remove(number);
}

// Removes a socket file left by an earlier run; refuses to take over a live one or another file.
int clear_stale_socket(const char* path) {
    // A missing path (lstat failing) counts as nothing to clear.
    struct stat st {};
    if (::lstat(path, &st) != 0) return 0;
    if (!S_ISSOCK(st.st_mode)) {
        std::fprintf(stderr, "coresim: %s exists and is not a socket\n", path);
        return -1;
    }
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path, std::strlen(path) + 1);
    // A successful connect means some process still listens there; a refused connect marks a stale
    // file that can be unlinked.
    bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    if (live) {
        std::fprintf(stderr, "coresim: another daemon serves %s\n", path);
        return -1;
    }
    return ::unlink(path);
}

int listen_on_socket() {
    nvr::mkdirs_dev("/var/run", 0755);
    std::string host = nvr::host_path(kQxSocketPath);
    // sun_path must hold the path and its NUL; on Linux that is 108 bytes, so at most 107
    // characters.
    if (host.size() >= sizeof g_socket_path) {
        std::fprintf(stderr, "coresim: socket path too long: %s\n", host.c_str());
        return -1;
    }
    if (clear_stale_socket(host.c_str()) != 0) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, host.c_str(), host.size() + 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "coresim: cannot bind %s: %s\n", host.c_str(), std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return -1;
    }
    std::memcpy(g_socket_path, host.c_str(), host.size() + 1);
    if (::listen(fd, 128) != 0) {
        std::fprintf(stderr, "coresim: listen: %s\n", std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

// Never returns. EINTR and ECONNABORTED are retried at once; other errors wait 10 ms so a
// persistent failure does not spin.
void accept_loop(int listen_fd) {
    for (;;) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            std::fprintf(stderr, "coresim: accept: %s\n", std::strerror(errno));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Only this thread adds connections, so between this check and add the count can only
        // fall.
        if (g_connections.count() >= kMaxClients) {
            std::fprintf(stderr, "coresim: too many clients, one refused\n");
            ::close(fd);
            continue;
        }
        uint64_t number = g_connections.add();
        // Detached: the thread closes fd itself and is never joined.
        std::thread(serve_client, fd, number).detach();
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Every option takes a value, so arguments go in pairs; an option in last place with no value
    // is a usage error.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        const char* value = argv[++i];
        if (arg == "--root") {
            // Set before listen_on_socket, whose host_path mapping reads the root.
            setenv("NVR_ROOT", value, 1);
        } else if (arg == "--journal") {
            g_options.journal = value;
        } else if (arg == "--script") {
            g_options.script = value;
        } else {
            return usage();
        }
    }
    // Ignoring SIGPIPE makes a write to a client that has left return an error, which serve_client
    // treats as the end of that client, instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    // Opened before the socket is bound, so a bad journal path exits without leaving a socket
    // file.
    if (g_journal.open(g_options.journal) != 0) {
        std::fprintf(stderr, "coresim: cannot open journal %s\n", g_options.journal.c_str());
        return 1;
    }
    int listen_fd = listen_on_socket();
    if (listen_fd < 0) return 1;
    // The stop handlers are installed only after the socket exists, so they always have a path to
    // unlink.
    struct sigaction stop {};
    stop.sa_handler = on_stop_signal;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGHUP, &stop, nullptr);
    accept_loop(listen_fd);
    return 0;
}
