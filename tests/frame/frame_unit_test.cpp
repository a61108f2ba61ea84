// In-process tests of the route table, the answer writers, the operation-log record and the
// shared routines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/core/log_detail.h"
#include "tests/harness/temp_root.h"
#include "webcgi/frame/answer.h"
#include "webcgi/frame/intake.h"
#include "webcgi/frame/oplog.h"
#include "webcgi/frame/reply_flag.h"
#include "webcgi/frame/request.h"
#include "webcgi/frame/routes.h"
#include "webcgi/frame/utils.h"

namespace {

// One root for the whole binary: the file functions read NVR_ROOT once.
nvrtest::temp_root& shared_root() {
    // The lambda runs once, so NVR_ROOT is set before any file function first reads it and every
    // test shares that root; the pointer is never deleted, so the directory stays for the life of
    // the process.
    static nvrtest::temp_root* root = [] {
        auto* made = new nvrtest::temp_root;
        setenv("NVR_ROOT", made->path().c_str(), 1);
        return made;
    }();
    return *root;
}

// Runs `write` with standard output sent to a file and returns what it wrote.
std::string captured_stdout(const std::function<void()>& write) {
    // Flushing first keeps output buffered before the capture from landing in the capture file.
    std::fflush(stdout);
    FILE* capture = std::tmpfile();
    int saved = dup(STDOUT_FILENO);
    // From here until the restore, everything written to descriptor 1 goes into the temporary
    // file.
    dup2(fileno(capture), STDOUT_FILENO);
    write();
    // The second flush pushes what `write` buffered into the capture file before descriptor 1 is
    // restored; without it that text would reach the real output later.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text;
    // The temporary file's position sits at its end after writing, so it must be rewound before
    // reading.
    std::rewind(capture);
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, capture)) > 0) text.append(buffer, got);
    std::fclose(capture);
    return text;
}

// Handlers return 1 or 2, so a dispatch result tells which one ran; the global also records the
// last call.
int g_last_handler = 0;
int handler_a(char*) {
    return g_last_handler = 1;
}
int handler_b(char*) {
    return g_last_handler = 2;
}

// Builds `count` entries named prefix plus index, such as "/f0" to "/f499"; the copy is bounded by
// the path array and the last byte is forced to NUL so an over-long name stays terminated.
std::vector<webreq_entry> routes_named(const char* prefix, int count, webreq_handler handler) {
    std::vector<webreq_entry> entries(count);
    for (int i = 0; i < count; ++i) {
        std::string path = prefix + std::to_string(i);
        std::memcpy(entries[i].path, path.c_str(), std::min(path.size() + 1, sizeof entries[i].path));
        entries[i].path[sizeof entries[i].path - 1] = '\0';
        entries[i].handler = handler;
    }
    return entries;
}

}  // namespace

// 500 entries are held, so adding 12 would reach 512 and the whole batch is refused with no entry
// added, while 11 more (511 in all) is accepted.
TEST(RouteTable, RefusesABatchThatWouldReach512AndLogsIt) {
    shared_root();
    auto filler = routes_named("/f", 500, handler_a);
    ASSERT_EQ(webreq_register(filler.data(), 500), 0);
    auto twelve = routes_named("/t", 12, handler_b);
    EXPECT_EQ(webreq_register(twelve.data(), 12), -1);
    EXPECT_EQ(webreq_find("/t0"), nullptr);
    EXPECT_NE(shared_root().read("/mnt/nand/cgi_log.txt").find("dispatchreq:"), std::string::npos);
    EXPECT_NE(shared_root()
                  .read("/mnt/nand/cgi_log.txt")
                  .find(" in : [kel debug] WEBREQ exceeded maximum value(MAX_WEBREQ_COUNT)\n"),
              std::string::npos);
    auto eleven = routes_named("/e", 11, handler_b);
    EXPECT_EQ(webreq_register(eleven.data(), 11), 0);
    EXPECT_NE(webreq_find("/e10"), nullptr);

    // Unregistering frees exactly the named slots; the next batch takes the lowest free ones.
    EXPECT_EQ(webreq_unregister(filler.data() + 3, 2), 0);
    webreq_entry again[] = {{"/x", handler_b, route_right::open},
                            {"/f4", handler_b, route_right::open}};
    EXPECT_EQ(webreq_unregister(eleven.data(), 11), 0);
    EXPECT_EQ(webreq_register(again, 2), 0);
    EXPECT_EQ(webreq_find("/x"), webreq_find("/f2") + 1);
    EXPECT_EQ(webreq_find("/f4"), webreq_find("/f5") - 1);

    char argument[] = "";
    g_last_handler = 0;
    // The path must match exactly: a trailing blank finds no route, and a null path is refused,
    // both with -1.
    EXPECT_EQ(webreq_dispatch("/f4", argument), 2);
    EXPECT_EQ(webreq_dispatch("/f4 ", argument), -1);
    EXPECT_EQ(webreq_dispatch(nullptr, argument), -1);

    // A null array or a zero count is refused with -1, as is unregistering from a null array.
    EXPECT_EQ(webreq_register(nullptr, 1), -1);
    EXPECT_EQ(webreq_register(again, 0), -1);
    EXPECT_EQ(webreq_unregister(nullptr, 1), -1);
    webreq_unregister(filler.data(), 500);
    webreq_unregister(again, 2);
    EXPECT_EQ(webreq_find("/f0"), nullptr);
}

TEST(RouteTable, FirstRegistrationOfAPathWins) {
    webreq_entry first[] = {{"/dup", handler_a, route_right::open}};
    webreq_entry second[] = {{"/dup", handler_b, route_right::open}};
    webreq_register(first, 1);
    webreq_register(second, 1);
    char argument[] = "";
    EXPECT_EQ(webreq_dispatch("/dup", argument), 1);
    // Removing one entry named "/dup" leaves no match, so unregistering goes by path and clears
    // every slot holding it.
    webreq_unregister(first, 1);  // both slots carry the path
    EXPECT_EQ(webreq_find("/dup"), nullptr);
}

// Kind 0 writes a text/plain header, 1 a JSON header and 2 the body alone; a null body returns -1
// and writes nothing, and cgi_error with an unknown kind writes nothing.
TEST(Answers, WriteHeaderAndBodyExactly) {
    struct {
        std::function<void()> write;
        std::string expected;
    } const cases[] = {
        {[] { cgi_answer(0, "OK"); }, "Content-type: text/plain\r\n\r\nOK"},
        {[] { cgi_answer(1, "{}"); }, "Content-type: application/json\r\n\r\n{}"},
        {[] { cgi_answer(2, "body"); }, "body"},
        {[] { EXPECT_EQ(cgi_answer(0, nullptr), -1); }, ""},
        {[] { cgi_error(0); }, "Content-type: text/plain\r\n\r\nCGI ERROR"},
        {[] { cgi_error(1); }, "Content-type: application/json\r\n\r\n{status:\"CGI ERROR\"}"},
        {[] { cgi_error(5); }, ""},
        {[] { cgi_status_text(1, -3, "x"); },
         "Content-type: text/plain\r\n\r\nCGI ERROR status:[-3], data:[x]"},
        {[] { cgi_status_text(1, 0, nullptr); },
         "Content-type: text/plain\r\n\r\nCGI OK status:[0]"},
        {[] { cgi_location("/index.html"); }, "Location: /index.html\r\n\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(captured_stdout(c.write), c.expected);

    // With 400 bytes of data the body after the header is cut to exactly 255 bytes, prefix
    // included.
    std::string long_data(400, 'd');
    std::string cut = captured_stdout([&] { cgi_status_text(1, 7, long_data.c_str()); });
    EXPECT_EQ(cut.size(), std::strlen("Content-type: text/plain\r\n\r\n") + 255);
}

// Kind 0 writes nothing and leaves g_reply_flag at 0 even with a non-null buffer; kind 1 reads an
// int32 status, writes it as JSON and sets the flag.
TEST(Answers, StatusAnswerSetsTheFlagOnlyWithAReply) {
    g_reply_flag = 0;
    EXPECT_EQ(captured_stdout([] { cgi_status_answer(0, "\1\0\0\0"); }), "");
    EXPECT_EQ(g_reply_flag.load(), 0);
    int32_t status = -5;
    EXPECT_EQ(captured_stdout([&] { cgi_status_answer(1, &status); }),
              "Content-type: application/json\r\n\r\n{ \"status\": -5 }");
    EXPECT_EQ(g_reply_flag.load(), 1);
}

// Only the prefix up to the date is compared, built the same way from the current UTC time with
// strftime, so the seconds in the expiry do not matter; rfind at 0 tests for a prefix.
TEST(Answers, CookieCarriesAnEnglishUtcExpiry) {
    std::string line = captured_stdout([] { cgi_set_cookie("sessionId", "abc", 0, "/", "host"); });
    char expected[128];
    time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    strftime(expected, sizeof expected,
             "Set-Cookie: sessionId=abc; domain=host; expires=%a, %d-%b-%Y", &utc);
    EXPECT_EQ(line.rfind(expected, 0), 0u) << line;
    EXPECT_NE(line.find(" GMT; path=/\r\n"), std::string::npos);
}

// The record is filled with 0xAB first, so each checked field, including the last reserved byte,
// must have been written by op_log_init. A 60-character remote address comes back as 45
// characters, and "userName=a=b" yields "b".
TEST(OperationLog, InitTakesCookieUserAndRemoteAddress) {
    struct {
        const char* cookie;
        const char* user;
    } const cases[] = {
        {"lang=en; userName=admin; sessionId=1", "admin"},
        {"userName=a=b", "b"},
        {"lang=en", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        cgi_req().cookie = c.cookie;
        cgi_req().remote_addr = std::string(60, '9');
        op_log_record record;
        std::memset(&record, 0xAB, sizeof record);
        ASSERT_EQ(op_log_init(&record), 0);
        EXPECT_EQ(record.main_type, 4);
        EXPECT_EQ(record.remote, 1);
        EXPECT_EQ(record.sub_type, 0);
        EXPECT_STREQ(record.user, c.user) << c.cookie;
        EXPECT_EQ(std::string(record.ip), std::string(45, '9'));
        EXPECT_EQ(record.reserved3[7], 0);
    }
    EXPECT_EQ(op_log_init(nullptr), -1);
}

// A 513-byte detail is refused with -1 and leaves the size from the earlier call unchanged.
TEST(OperationLog, DetailPackingFillsSizeAndDetail) {
    op_log_record record{};
    const char detail[] = "camera detail";
    ASSERT_EQ(qxfs_log_pack_detail(&record, 111, detail, sizeof detail), 0);
    EXPECT_EQ(record.size, static_cast<int32_t>(sizeof detail));
    EXPECT_STREQ(reinterpret_cast<const char*>(record.detail), detail);
    std::vector<char> too_long(513, 'x');
    EXPECT_EQ(qxfs_log_pack_detail(&record, 111, too_long.data(), too_long.size()), -1);
    EXPECT_EQ(record.size, static_cast<int32_t>(sizeof detail));
}

// run_command gives -1 both for a nonzero exit and for a shell killed by a signal. The file paths
// resolve under the shared NVR_ROOT, which is why the lock file is found under that root's /tmp.
// The embedded NUL checks that reading and writing go by length, not by string end. A missing file
// resets length to 0, and cgi_unlock returns a negative descriptor unchanged.
TEST(SharedRoutines, CommandsJsonFilesAndLock) {
    shared_root();
    EXPECT_EQ(run_command("exit 0"), 0);
    EXPECT_EQ(run_command("exit 1"), -1);
    EXPECT_EQ(run_command("kill -9 $$"), -1);

    int value = 0;
    EXPECT_EQ(json_get_int_key("{\"id\":7}", "id", &value), 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(json_get_int_key("{\"id\":7}", "other", &value), -1);
    EXPECT_EQ(json_get_int_key("not json", "id", &value), -1);
    EXPECT_EQ(json_get_int_key(nullptr, "id", &value), -1);
    EXPECT_EQ(json_parse_text(nullptr), nullptr);

    ASSERT_EQ(write_whole_file("/tmp/whole.bin", "a\0b", 3), 0);
    size_t length = 99;
    char* data = read_whole_file("/tmp/whole.bin", &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, length), std::string("a\0b", 3));
    std::free(data);
    EXPECT_EQ(read_whole_file("/tmp/missing", &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(write_whole_file("/no/such/dir/file", "x", 1), -1);

    int fd = cgi_lock(kCgiLockFile);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(shared_root().exists("/tmp/cgilockfile"));
    EXPECT_EQ(cgi_unlock(fd), 0);
    EXPECT_EQ(cgi_unlock(-4), -4);
}

// Only the last row is a default route on eth0: the first eth0 row has a nonzero destination and
// the eth1 row names another interface. An interface with no such row still returns 0 and leaves
// the buffer as it was.
TEST(SharedRoutines, GatewayAndMacFallbacks) {
    shared_root().write("/proc/net/route",
                        "Iface\tDestination\tGateway\tFlags\n"
                        "eth0\t0001A8C0\t00000000\t0001\n"
                        "eth1\t00000000\t0101A8C0\t0003\n"
                        "eth0\t00000000\t0100A8C0\t0003\n");
    char gateway[24] = "";
    EXPECT_EQ(get_default_gateway("eth0", gateway), 0);
    EXPECT_STREQ(gateway, "192.168.0.1");
    char none[24] = "unchanged";
    EXPECT_EQ(get_default_gateway("eth9", none), 0);
    EXPECT_STREQ(none, "unchanged");

    // The fixed MAC strings are checked only when the real lookup fails; either way each result is
    // 17 characters.
    char eth0[18], eth1[18];
    get_lan_macs(eth0, eth1);
    unsigned char mac[6];
    if (get_mac_by_ifname("eth1", mac) != 0) {
        EXPECT_STREQ(eth1, "02:5A:7E:0A:19:C9");
    }
    if (get_mac_by_ifname("eth0", mac) != 0) {
        EXPECT_STREQ(eth0, "91:9C:4A:7B:96:F5");
    }
    EXPECT_EQ(std::strlen(eth0), 17u);
}

// Only %22 is decoded: an incomplete "%2" before a full escape is kept, and "%41" stays as it is.
TEST(IntakeHelpers, QuoteEscapesAndBaseNames) {
    struct {
        const char* in;
        const char* out;
    } const escapes[] = {
        {"%22%22", "\"\""}, {"%2%22", "%2\""}, {"%222", "\"2"}, {"%41", "%41"}, {"", ""}};
    for (const auto& c : escapes) {
        char text[32];
        std::strcpy(text, c.in);
        decode_quote_escapes(text);
        EXPECT_STREQ(text, c.out);
    }
    struct {
        const char* client;
        const char* target;  // null: refused
    } const names[] = {
        {"clip.bin", "/tmp/clip.bin"},
        {"C\\Users\\me\\clip.bin", "/tmp/clip.bin"},
        {"a/b\\c", "/tmp/c"},
        {"dir/", nullptr},
        {".", nullptr},
        {"x\\..", nullptr},
        {"...", "/tmp/..."},
        {"$(reboot);x", "/tmp/$(reboot);x"},
    };
    // The base name is the text after the last '/' or '\' and is placed under /tmp/. A trailing
    // separator, "." and ".." are refused, "..." is accepted, and shell characters pass through
    // unchanged.
    for (const auto& c : names) {
        char out[1088];
        int result = upload_base_name(c.client, out, sizeof out);
        if (c.target) {
            EXPECT_EQ(result, 0) << c.client;
            EXPECT_STREQ(out, c.target);
        } else {
            EXPECT_EQ(result, -1) << c.client;
        }
    }
}
