// coresim itself: journal, script and demo answers seen by a raw client, and its robustness
// against broken clients and a stale socket file.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/qxsock/qx_frame.h"
#include "tests/harness/coresim_fixture.h"

namespace {

using nvrtest::coresim_fixture;

// Opens a plain stream connection to coresim's socket under the fixture root, bypassing the client
// library so tests control every byte. A failed connect is only a non-fatal expectation, so the
// descriptor comes back anyway and the first send_all on it fails its own assertion.
int connect_raw(const coresim_fixture& sim) {
    std::string path = sim.root().host(kQxSocketPath);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf truncates a root path longer than sun_path and always leaves it NUL-terminated.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// Builds one wire frame: the header struct's bytes as laid out in memory, then the payload. One
// test passes sequence 9 to check that the reply header carries it back.
std::string request_frame(int32_t id, const std::string& payload, uint32_t sequence = 7) {
    qx_msg_header header = qx_make_header(kQxKindMessage, id, payload.size(), sequence);
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + payload;
}

// A single send must take every byte. An ASSERT inside a void helper returns only from the helper,
// so the calling test continues after a failure.
void send_all(int fd, const std::string& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

TEST(Coresim, JournalsEachRequestAsOneJsonLine) {
    coresim_fixture sim;
    int fd = connect_raw(sim);
    // Both frames go out in one send, so coresim has to find the frame boundary itself.
    send_all(fd, request_frame(1001, "abc") + request_frame(1702, ""));
    close(fd);
    sim.journal();  // waits until coresim handled the connection
    // Payloads are journaled as hex ("abc" becomes 616263, empty stays empty), one line per
    // request in arrival order.
    EXPECT_EQ(sim.root().read("/coresim.journal"),
              "{\"id\": 1001, \"size\": 3, \"payload\": \"616263\"}\n"
              "{\"id\": 1702, \"size\": 0, \"payload\": \"\"}\n");
}

TEST(Coresim, AnswersFromTheScriptElseTheDemoTableElseNothing) {
    coresim_fixture sim;
    // With no .id, a scripted reply carries request id + 5000, so 3400 is answered as 8400, as the
    // expected table shows.
    sim.reply(3400, {{.payload = "scripted"}});
    // Request 1001 gets two replies in order: id 42 with two bytes, then an echo of the request
    // payload under the default id 6001.
    sim.reply(1001, {{.id = 42, .payload = "\x01\x02"}, {.echo = true}});
    int fd = connect_raw(sim);
    // Request 1002 has neither a script nor a demo entry, so nothing answers it, and the first
    // frame read back is the demo answer to 3201.
    send_all(fd, request_frame(1002, "none") + request_frame(3201, "") + request_frame(3400, "") +
                     request_frame(1001, "echoed", 9));

    // Only a prefix of each payload is compared, because the demo camera list is 4 * 976 = 3904
    // bytes long.
    struct expected_reply {
        int32_t id;
        uint32_t size;
        std::string payload_start;
    };
    const expected_reply expected[] = {
        {8201, 4 * 976, std::string("\0\0\0\0\x50\0\0\0", 8)},  // demo camera list, 4 cameras
        {8400, 8, "scripted"},                                  // the script wins over the demo
        {42, 2, "\x01\x02"},
        {6001, 6, "echoed"},
    };
    qx_msg_header header;
    std::vector<uint8_t> payload;
    for (const expected_reply& e : expected) {
        // An ASSERT here stops the loop at the first missing or malformed frame instead of
        // checking a stale header.
        ASSERT_EQ(qx_read_frame(fd, header, payload), kQxFrameOk);
        EXPECT_EQ(header.id, e.id);
        EXPECT_EQ(header.size, e.size);
        EXPECT_EQ(std::string(payload.begin(), payload.end()).substr(0, e.payload_start.size()),
                  e.payload_start);
    }
    // After the loop, header holds the last frame read, which is the echo answering the request
    // sent with sequence 9.
    EXPECT_EQ(header.sequence, 9u);  // a reply names the request it answers
    close(fd);
    // All four requests are journaled, including 1002, which got no reply.
    EXPECT_EQ(sim.journal().size(), 4u);
}

TEST(Coresim, BrokenClientsAreDroppedAndTheOthersServed) {
    std::string good = request_frame(1001, "payload");
    std::string oversized = good;
    // Overwrites the four bytes at offset 20, the field this case treats as the payload size, with
    // the largest unsigned value.
    oversized.replace(20, 4, std::string("\xff\xff\xff\xff", 4));
    std::string bad_magic = good;
    bad_magic[0] = 'X';
    struct broken_case {
        const char* name;
        std::string bytes;  // then the client disconnects
    };
    const broken_case cases[] = {
        {"disconnect inside the header", good.substr(0, 12)},
        {"disconnect inside the payload", good.substr(0, good.size() - 3)},
        {"oversized payload size", oversized + std::string(64, 'z')},
        {"wrong magic", bad_magic},
        {"garbage", std::string(100, '\xee')},
    };
    coresim_fixture sim;
    sim.reply(1001, {{.echo = true}});
    // Each broken client connects, sends and closes in turn against the same coresim, which has to
    // survive all of them.
    for (const broken_case& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = connect_raw(sim);
        send_all(fd, c.bytes);
        close(fd);
    }
    // A client still connected after sending half a message does not hold up the others.
    int stuck = connect_raw(sim);
    // 20 bytes stop inside the header, because the size field alone reaches byte 24.
    send_all(stuck, good.substr(0, 20));

    // Echo gives the default id 6001, which the probe turns into text; "still here" is 10 bytes,
    // hence "text 10".
    auto outcome = sim.run({.path = "/wait", .query = "1001 still here"}, "daemon_probe");
    EXPECT_EQ(nvrtest::split_answer(outcome.out).body, "text 10: still here");
    close(stuck);
    EXPECT_TRUE(sim.running());
    // Only the probe's request is journaled. None of the broken clients was, including the one
    // whose header arrived complete, so a request is journaled only once its whole frame has been
    // read.
    EXPECT_EQ(sim.journal().size(), 1u);
    std::string log = sim.log();
    // Each failure kind is looked for by substring; the two disconnect cases share one message.
    EXPECT_NE(log.find("connection ended inside a message"), std::string::npos) << log;
    EXPECT_NE(log.find("oversized message"), std::string::npos) << log;
    EXPECT_NE(log.find("bad message header"), std::string::npos) << log;
}

TEST(Coresim, MalformedScriptIsLoggedAndGivesNoReply) {
    coresim_fixture sim;
    // The quick scale shortens the probe's wait, since a broken script means no reply will come.
    sim.time_scale = nvrtest::kQuickTimeScale;
    sim.raw_script("{\"1001\": {\"reply\": [");
    auto outcome = sim.run({.path = "/wait", .query = "1001 x"}, "daemon_probe");
    // "CGI ERROR" is the probe's answer when no reply builder set the flag within the wait.
    EXPECT_EQ(nvrtest::split_answer(outcome.out).body, "CGI ERROR");
    EXPECT_TRUE(sim.running());
    EXPECT_NE(sim.log().find("not a JSON object"), std::string::npos);
}

TEST(Coresim, StartsOverAStaleSocketFileButNotOverALiveDaemon) {
    // The fixture is created without starting coresim, so the stale file can be laid down first.
    coresim_fixture sim(false);
    // A socket file whose daemon is gone.
    std::string path = sim.root().host(kQxSocketPath);
    // Binding creates the socket file; closing without unlinking leaves the file on disk with
    // nothing listening behind it.
    int old = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(old, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(old);
    ASSERT_EQ(sim.start(), 0);

    // A second coresim on the same root finds the live daemon and must exit with status 1 while
    // the first keeps running.
    auto second =
        nvrtest::run_process({nvrtest::bin_path("coresim"), "--root", sim.root().path()}, {}, "");
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_NE(second.err.find("another daemon"), std::string::npos) << second.err;
    EXPECT_TRUE(sim.running());
}

}  // namespace
