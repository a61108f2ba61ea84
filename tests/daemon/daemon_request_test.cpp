// daemon_request end to end: the probe CGI program against coresim.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/coresim_fixture.h"
#include "webcgi/frame/oplog.h"

namespace {

using nvrtest::coresim_fixture;
using nvrtest::scripted_reply;

// The probe binary that sim.run executes as the CGI program.
constexpr const char* kProbe = "daemon_probe";

// Sets only the route and the query, which the probe's routes read as their argument.
nvrtest::cgi_call probe_call(const std::string& route, const std::string& argument) {
    nvrtest::cgi_call call;
    call.path = route;
    call.query = argument;
    return call;
}

std::string body_of(const nvrtest::process_outcome& outcome) {
    return nvrtest::split_answer(outcome.out).body;
}

// Concatenates the little-endian encoding of each value; {1, 2, 3, 4} gives 16 bytes, which is two
// 8-byte pairs for the 6002 builder.
std::string pairs(std::initializer_list<int32_t> values) {
    std::string bytes;
    for (int32_t v : values) bytes += nvrtest::le32(v);
    return bytes;
}

TEST(DaemonRequest, WaitedRequestIsAnsweredFromTheReply) {
    coresim_fixture sim;
    sim.reply(1001, {{.payload = "from daemon"}});
    auto outcome = sim.run(probe_call("/wait", "1001 hello"), kProbe);
    // The full CGI output is the content-type line, a blank line, then the body; "from daemon" is
    // 11 bytes.
    EXPECT_EQ(outcome.out, "Content-type: text/plain\r\n\r\ntext 11: from daemon");

    auto journal = sim.journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].id, 1001);
    // Only the text after the first space is sent: "hello", 5 bytes.
    EXPECT_EQ(journal[0].size, 5u);
    EXPECT_EQ(journal[0].payload, "hello");
}

TEST(DaemonRequest, ReplyPayloadsAreCountedInWholeItems) {
    struct size_case {
        const char* name;
        int32_t request_id;
        std::string payload;
        std::string answer;
    };
    // For the partial pair, 12 bytes cut to 11 leave one whole pair and 3 bytes that are dropped.
    // Request 1003 is answered as 6003, whose builder shows only the first int32.
    const size_case cases[] = {
        {"two pairs", 1002, pairs({1, 2, 3, 4}), "pairs 2: 1,2 3,4"},
        {"trailing partial pair", 1002, pairs({5, 6, 7}).substr(0, 11), "pairs 1: 5,6"},
        {"empty reply", 1002, "", "pairs 0:"},
        {"status array", 1003, pairs({-7, 9}), "{ \"status\": -7 }"},
    };
    coresim_fixture sim;
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rescripts the same fixture; the first three all use 1002 and expect different
        // answers, so a new script replaces the old one.
        sim.reply(c.request_id, {{.payload = c.payload}});
        // With no space in the argument, the text is empty and the request payload has 0 bytes.
        auto outcome = sim.run(probe_call("/wait", std::to_string(c.request_id)), kProbe);
        EXPECT_EQ(body_of(outcome), c.answer);
        EXPECT_EQ(outcome.exit_status, 0);
    }
}

TEST(DaemonRequest, SeveralRepliesAreHandledInOrderAndUnknownIdsIgnored) {
    coresim_fixture sim;
    // Three replies in order: 6999 has no builder, 1001 is a request id that is not in the probe's
    // table, and only the third, 6001 by default, builds "mine".
    sim.reply(1001, {{.id = 6999, .payload = "unknown"},
                     {.id = 1001, .payload = "request id"},
                     {.payload = "mine"}});
    EXPECT_EQ(body_of(sim.run(probe_call("/wait", "1001 x"), kProbe)), "text 4: mine");
    // The reply id decides the builder: 6002 answers request 1001 with pairs.
    sim.reply(1001, {{.id = 6002, .payload = pairs({8, 9})}});
    EXPECT_EQ(body_of(sim.run(probe_call("/wait", "1001 x"), kProbe)), "pairs 1: 8,9");
}

TEST(DaemonRequest, NoUsableReplyGivesTheErrorAnswerAfterTheWait) {
    coresim_fixture sim;
    // Each case below ends only when the wait runs out, so the wait is scaled down.
    sim.time_scale = nvrtest::kQuickTimeScale;
    struct silent_case {
        const char* name;
        std::vector<scripted_reply> replies;  // empty: silent
    };
    const silent_case cases[] = {
        {"silent daemon", {}},
        {"unknown reply id", {{.id = 6999, .payload = "x"}}},
        // 40 s scaled is 80 ms: this reply comes after the handler gave up.
        {"reply after the wait", {{.payload = "late", .delay_ms = 1000}}},
    };
    for (const silent_case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty list means the daemon sends nothing at all for 1001.
        if (c.replies.empty()) {
            sim.silent(1001);
        } else {
            sim.reply(1001, c.replies);
        }
        auto outcome = sim.run(probe_call("/wait", "1001 x"), kProbe);
        // Every case gives the same error body and exit status 0; a missing reply is a normal CGI
        // outcome.
        EXPECT_EQ(outcome.out, "Content-type: text/plain\r\n\r\nCGI ERROR");
        EXPECT_EQ(outcome.exit_status, 0);
    }
    // coresim survives sending the late reply to a client that has already gone.
    EXPECT_TRUE(sim.running());
}

TEST(DaemonRequest, ReplyComingLaterWithinTheWaitIsTaken) {
    coresim_fixture sim;  // 40 s scaled to 4 s
    sim.reply(1001, {{.payload = "slow", .delay_ms = 300}});
    EXPECT_EQ(body_of(sim.run(probe_call("/wait", "1001 x"), kProbe)), "text 4: slow");
}

TEST(DaemonRequest, NoWaitRequestAnswersByItselfAndIgnoresReplies) {
    coresim_fixture sim;
    sim.reply(1201, {{.payload = "ignored"}});
    // The no-wait route answers "OK" itself, and the scripted reply never reaches a builder.
    auto outcome = sim.run(probe_call("/nowait", "1201 \x01"), kProbe);
    EXPECT_EQ(outcome.out, "Content-type: text/plain\r\n\r\nOK");
    // The journal filtered to id 1201 shows the one-byte payload arrived intact.
    auto journal = sim.journal(1201);
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].payload, "\x01");
}

TEST(DaemonRequest, AbsentDaemonRunsTheWholeRetryAndWaitPath) {
    coresim_fixture sim(false);
    // Timing covers the whole process run; only a lower bound is checked, because a loaded machine
    // may be slower.
    auto start = std::chrono::steady_clock::now();
    auto outcome =
        sim.run({.path = "/wait", .query = "1001 x", .env = {{"NVR_TIME_SCALE", "0.001"}}}, kProbe);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.out, "Content-type: text/plain\r\n\r\nCGI ERROR");
    // 3000 send attempts of 10 ms and 1000 polls of 40 ms, scaled: at least 70 ms.
    EXPECT_GE(took, std::chrono::milliseconds(70));
}

TEST(DaemonRequest, DaemonStartingDuringTheRetriesGetsTheRequest) {
    coresim_fixture sim(false);
    sim.reply(1001, {{.echo = true}});
    nvrtest::process_outcome outcome;
    // Scaled by 0.1: 3 s of send attempts, then 4 s of waiting.
    std::thread request([&] {
        outcome = sim.run(
            {.path = "/wait", .query = "1001 late start", .env = {{"NVR_TIME_SCALE", "0.1"}}},
            kProbe);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sim.start();
    request.join();
    // The request sent before coresim existed is echoed back, "late start" being 10 bytes.
    EXPECT_EQ(body_of(outcome), "text 10: late start");
}

TEST(DaemonRequest, ConcurrentProcessesEachGetTheirOwnReply) {
    constexpr int kProcesses = 32;
    coresim_fixture sim;
    sim.time_scale = "1";  // a loaded machine may take a while to answer 32 at once
    sim.reply(1001, {{.echo = true}});
    std::vector<nvrtest::process_outcome> outcomes(kProcesses);
    std::vector<std::thread> threads;
    for (int i = 0; i < kProcesses; ++i) {
        // Each thread writes only its own slot, and the vector was sized before any thread
        // started, so slots never move.
        threads.emplace_back([&, i] {
            outcomes[i] = sim.run(probe_call("/wait", "1001 client-" + std::to_string(i)), kProbe);
        });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < kProcesses; ++i) {
        std::string text = "client-" + std::to_string(i);
        // Each process sees its own text, so replies are never crossed between connections.
        EXPECT_EQ(body_of(outcomes[i]), "text " + std::to_string(text.size()) + ": " + text);
    }
    EXPECT_EQ(sim.journal(1001).size(), static_cast<size_t>(kProcesses));
}

TEST(OpLogSend, SendsTheRecordAsRequest3485WithoutWaiting) {
    coresim_fixture sim;
    // Channel "3" comes from the query, the user from the userName cookie and the address from the
    // call's remote address.
    auto outcome = sim.run({.path = "/oplog",
                            .query = "3",
                            .cookie = "lang=en; userName=admin",
                            .remote_addr = "10.0.0.7"},
                           kProbe);
    EXPECT_EQ(body_of(outcome), "OK");
    auto journal = sim.journal(3485);
    ASSERT_EQ(journal.size(), 1u);
    // The record travels as the raw bytes of op_log_record, so it is copied back into the same
    // struct to read its fields.
    ASSERT_EQ(journal[0].size, sizeof(op_log_record));
    op_log_record record;
    std::memcpy(&record, journal[0].payload.data(), sizeof record);
    // main_type and remote are not set by the route, so they come from op_log_init or op_log_send.
    EXPECT_EQ(record.main_type, 4);
    EXPECT_EQ(record.sub_type, 204);
    EXPECT_EQ(record.parameter, 903);
    EXPECT_EQ(record.remote, 1);
    EXPECT_EQ(record.chan_no, 3);
    EXPECT_STREQ(record.ip, "10.0.0.7");
    EXPECT_STREQ(record.user, "admin");
}

TEST(OpLogSend, KeepsTheReplyOfAnEarlierWaitedRequest) {
    coresim_fixture sim;
    sim.reply(1001, {{.echo = true}});
    auto outcome = sim.run(probe_call("/logaft", "1001 kept"), kProbe);
    // The /logaft route sends the log record after the waited reply arrives but before checking
    // the flag; the echoed text shows the send kept it.
    EXPECT_EQ(body_of(outcome), "text 4: kept");
    auto journal = sim.journal();
    // The request is journaled before the log record that followed it.
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].id, 1001);
    EXPECT_EQ(journal[1].id, 3485);
}

}  // namespace
