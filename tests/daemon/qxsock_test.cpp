// The message socket library against a fake daemon in this process: delivery, broken replies,
// reconnecting, and disconnecting from a reply callback.
#include "platform/qxsock/qxsock.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/temp_root.h"
#include "webcgi/frame/daemon.h"

namespace {

// One root for this process: the library maps the socket path once.
class process_root : public ::testing::Environment {
  public:
    // Runs when g_root is initialised at load time, so both variables are set before any test
    // calls into the library. Scale 0.01 shortens the library's waits.
    process_root() {
        setenv("NVR_ROOT", root_.path().c_str(), 1);
        setenv("NVR_TIME_SCALE", "0.01", 1);
    }
    std::string socket_path() const { return root_.host(kQxSocketPath); }

  private:
    // Owns the temporary root; gtest keeps the environment, and with it this directory, for the
    // rest of the run.
    nvrtest::temp_root root_;
};

// AddGlobalTestEnvironment takes ownership and hands back the same pointer, kept here with its
// concrete type.
process_root* const g_root =
    static_cast<process_root*>(::testing::AddGlobalTestEnvironment(new process_root));

// Listens where the library connects; accepts and talks raw frames.
class fake_daemon {
  public:
    fake_daemon() {
        // Removes a file left by an earlier fake_daemon so bind can create it again.
        unlink(g_root->socket_path().c_str());
        listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                      g_root->socket_path().c_str());
        EXPECT_EQ(bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listen_fd_, 8), 0);
    }
    // Closes accepted clients and removes the socket file, so the library finds no daemon until
    // the next fake_daemon.
    ~fake_daemon() {
        for (int fd : clients_) close(fd);
        close(listen_fd_);
        unlink(g_root->socket_path().c_str());
    }
    // A connected client, or -1 when none came within the time.
    int accept_client(int timeout_ms = 2000) {
        // Polling with a timeout lets a test fail rather than block forever in accept.
        pollfd ready{listen_fd_, POLLIN, 0};
        if (poll(&ready, 1, timeout_ms) != 1) return -1;
        int fd = accept(listen_fd_, nullptr, nullptr);
        if (fd >= 0) clients_.push_back(fd);
        return fd;
    }
    // Static, so a daemon thread can use it; its ASSERT returns only from this helper.
    static void send_raw(int fd, const std::string& bytes) {
        ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

  private:
    int listen_fd_ = -1;
    std::vector<int> clients_;
};

// Starts from a valid header and then overrides magic and header_size, so tests can break either
// one alone; the sequence is fixed at 1.
std::string frame(int32_t id, const std::string& payload, uint32_t magic = kQxMagic,
                  uint32_t header_size = sizeof(qx_msg_header)) {
    qx_msg_header header = qx_make_header(kQxKindMessage, id, payload.size(), 1);
    header.magic = magic;
    header.header_size = header_size;
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + payload;
}

// What the callback received.
struct received_reply {
    int32_t id;
    uint32_t size;
    std::string payload;
    // Whether the payload pointer handed to the callback is aligned to max_align_t.
    bool aligned;
};

// Shared between record_reply and the test thread that waits for replies; the mutex guards
// g_replies.
std::mutex g_mutex;
std::condition_variable g_arrived;
std::vector<received_reply> g_replies;
bool g_uninit_in_callback = false;

// Builds the record first, then, when asked, calls qx_sock_uninit from inside the callback, and
// only after that takes the lock to publish the record.
void record_reply(int, const qx_msg_header* header, const void* payload) {
    received_reply reply{header->id, header->size,
                         std::string(static_cast<const char*>(payload), header->size),
                         reinterpret_cast<uintptr_t>(payload) % alignof(std::max_align_t) == 0};
    if (g_uninit_in_callback) qx_sock_uninit(0);
    std::lock_guard lock(g_mutex);
    g_replies.push_back(reply);
    g_arrived.notify_all();
}

std::vector<received_reply> wait_for_replies(size_t count) {
    std::unique_lock lock(g_mutex);
    // Waits up to 3 s, then returns a copy even if fewer replies arrived, so callers check the
    // size.
    g_arrived.wait_for(lock, std::chrono::seconds(3), [&] { return g_replies.size() >= count; });
    return g_replies;
}

class QxSock : public ::testing::Test {
  protected:
    // Also called by hand at the start of each case in the broken-reply loop.
    void SetUp() override {
        std::lock_guard lock(g_mutex);
        g_replies.clear();
        g_uninit_in_callback = false;
    }
    // Closes whatever connection the test opened, so the next test starts unconnected.
    void TearDown() override { qx_sock_uninit(0); }
};

TEST_F(QxSock, CarriesRequestsAndDeliversEachReply) {
    fake_daemon daemon;
    ASSERT_EQ(qx_sock_init(record_reply, 0, 3, kQxSocketPath), 0);
    ASSERT_EQ(qx_sock_send_msg(1, 1001, "abc", 3, 0), 0);
    int client = daemon.accept_client();
    ASSERT_GE(client, 0);

    qx_msg_header header;
    std::vector<uint8_t> payload;
    ASSERT_EQ(qx_read_frame(client, header, payload), kQxFrameOk);
    EXPECT_EQ(header.kind, kQxKindMessage);
    EXPECT_EQ(header.id, 1001);
    EXPECT_EQ(std::string(payload.begin(), payload.end()), "abc");

    // Two frames in one write, the second with an empty payload; both have to be delivered
    // separately.
    fake_daemon::send_raw(client, frame(6001, "hello") + frame(6002, ""));
    auto replies = wait_for_replies(2);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].id, 6001);
    EXPECT_EQ(replies[0].size, 5u);
    EXPECT_EQ(replies[0].payload, "hello");
    EXPECT_TRUE(replies[0].aligned);
    EXPECT_EQ(replies[1].id, 6002);
    EXPECT_EQ(replies[1].size, 0u);
}

TEST_F(QxSock, BrokenReplyDropsTheConnectionWithoutDeliveringIt) {
    // Keeps just the header of a frame that declares a 7-byte payload, so appending "pay" leaves 4
    // bytes missing.
    std::string header_only = frame(6001, "payload").substr(0, sizeof(qx_msg_header));
    struct broken_case {
        const char* name;
        std::string bytes;  // sent after one good reply; the daemon then closes
    };
    const broken_case cases[] = {
        {"wrong magic", frame(6001, "x", 0x12345678) + frame(6001, "late")},
        {"wrong header size", frame(6001, "x", kQxMagic, 16) + frame(6001, "late")},
        {"oversized",
         frame(6001, "").replace(20, 4, std::string("\xff\xff\xff\x7f", 4)) + frame(6001, "late")},
        {"header cut short", header_only.substr(0, 10)},
        {"payload cut short", header_only + "pay"},
    };
    for (const broken_case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fake_daemon daemon;
        ASSERT_EQ(qx_sock_init(record_reply, 0, 3, kQxSocketPath), 0);
        int client = daemon.accept_client();
        ASSERT_GE(client, 0);
        fake_daemon::send_raw(client, frame(6001, "good") + c.bytes);
        // Closing the write side gives the library end-of-stream right after the bytes.
        shutdown(client, SHUT_WR);
        ASSERT_EQ(wait_for_replies(1).size(), 1u);
        // Nothing after the broken message may arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(wait_for_replies(1).size(), 1u);
        // uninit still returns 0 after the library has dropped the connection itself.
        EXPECT_EQ(qx_sock_uninit(0), 0);
    }
}

TEST_F(QxSock, SendConnectsOnceTheDaemonIsThereAndAgainAfterItRestarts) {
    // With no daemon listening, both init and send report -1.
    EXPECT_EQ(qx_sock_init(record_reply, 0, 3, kQxSocketPath), -1);
    EXPECT_EQ(qx_sock_send_msg(1, 1001, nullptr, 0, 0), -1);

    qx_msg_header header;
    std::vector<uint8_t> payload;
    for (int32_t id : {1002, 1003}) {
        fake_daemon daemon;
        int sent = -1;
        // A send may fail while it connects, so a few attempts are allowed before success is
        // required.
        for (int attempt = 0; attempt < 3 && sent != 0; ++attempt) {
            sent = qx_sock_send_msg(1, id, nullptr, 0, 0);
        }
        ASSERT_EQ(sent, 0);
        int client = daemon.accept_client();
        ASSERT_GE(client, 0);
        ASSERT_EQ(qx_read_frame(client, header, payload), kQxFrameOk);
        EXPECT_EQ(header.id, id);
    }  // the daemon goes away with its connection
}

TEST_F(QxSock, ReplyCallbackMayCloseTheSocket) {
    fake_daemon daemon;
    // The first reply makes the callback close the socket from inside itself.
    g_uninit_in_callback = true;
    ASSERT_EQ(qx_sock_init(record_reply, 0, 3, kQxSocketPath), 0);
    int client = daemon.accept_client();
    ASSERT_GE(client, 0);
    fake_daemon::send_raw(client, frame(6001, "bye"));
    ASSERT_EQ(wait_for_replies(1).size(), 1u);

    // Cleared before re-initialising, so the second reply does not close the connection again.
    g_uninit_in_callback = false;
    ASSERT_EQ(qx_sock_init(record_reply, 0, 3, kQxSocketPath), 0);
    // A fresh connection to the same fake_daemon shows init works again after an uninit inside the
    // callback.
    int second = daemon.accept_client();
    ASSERT_GE(second, 0);
    fake_daemon::send_raw(second, frame(6001, "again"));
    auto replies = wait_for_replies(2);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].payload, "again");
}

// Reply data a builder stores for the handler, written before the flag.
std::string g_stored_reply;

// The data is written before the flag, so a handler that sees the flag at 1 also sees the data.
int store_reply(int count, const void* payload) {
    g_stored_reply.assign(static_cast<const char*>(payload), static_cast<size_t>(count));
    g_reply_flag.store(1);
    return 0;
}

const reply_builder kStoreTable[] = {{6001, 1, store_reply}};

TEST(DaemonRequestInProcess, HandlerSeesTheReplyDataOnceTheFlagIsSet) {
    fake_daemon daemon;
    std::thread daemon_side([&] {
        int client = daemon.accept_client();
        ASSERT_GE(client, 0);
        qx_msg_header header;
        std::vector<uint8_t> payload;
        ASSERT_EQ(qx_read_frame(client, header, payload), kQxFrameOk);
        // Request id + 5000 makes 6001, the one id kStoreTable handles.
        fake_daemon::send_raw(client, frame(header.id + 5000, "stored"));
    });
    g_stored_reply.clear();
    EXPECT_EQ(daemon_request(reply_dispatcher<kStoreTable>, 1001, 0, nullptr, kDaemonWait), 0);
    // Disconnects before joining, and the daemon thread has already sent its reply.
    daemon_disconnect();
    daemon_side.join();
    EXPECT_EQ(g_reply_flag.load(), 1);
    EXPECT_EQ(g_stored_reply, "stored");
}

TEST(DaemonRequestInProcess, NullCallbackSendsNothing) {
    fake_daemon daemon;
    // A null callback is refused with -1, and no connection reaches the daemon within 50 ms.
    EXPECT_EQ(daemon_request(nullptr, 1001, 0, nullptr, kDaemonWait), -1);
    EXPECT_EQ(daemon.accept_client(50), -1);
}

}  // namespace
