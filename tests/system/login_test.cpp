// Login, session check and the flag routes, through webcgi, coresim and the store.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cctype>

#include "tests/harness/coresim_fixture.h"
#include "tests/harness/json_keys.h"
#include "tests/harness/session_login.h"
#include "webcgi/frame/oplog.h"

using namespace nvrtest;

namespace {

cgi_call login_call(const std::string& name, const std::string& md5) {
    cgi_call call;
    call.method = "POST";
    call.path = "/1000";
    call.content_type = "application/json";
    call.body = "{\"userName\":\"" + name + "\",\"md5\":\"" + md5 + "\"}";
    return call;
}

std::string body_of(const process_outcome& outcome) {
    return split_answer(outcome.out).body;
}

std::string member(const std::string& json, const char* key) {
    // Returns "<absent>" when the text does not parse or lacks the key; json-c gives numbers as
    // text, so a type of 0 compares as "0".
    json_object* object = json_tokener_parse(json.c_str());
    json_object* value = nullptr;
    std::string text = object && json_object_object_get_ex(object, key, &value)
                           ? json_object_get_string(value)
                           : "<absent>";
    json_object_put(object);
    return text;
}

op_log_record record_of(const journal_entry& entry) {
    op_log_record record{};
    // The payload is copied only when it is exactly record-sized; otherwise the record stays
    // zeroed, so the field checks fail.
    if (entry.payload.size() == sizeof record) memcpy(&record, entry.payload.data(), sizeof record);
    return record;
}

}  // namespace

TEST(Login, AnswersByDigestTypeAndName) {
    coresim_fixture sim;
    add_user(sim.root(), "admin", "pw0");
    add_user(sim.root(), "viewer", "pw2", {"--type", "2"});
    add_user(sim.root(), "blocked", "pw3", {"--type", "3"});
    // An upper-case digest is expected to log in as well, since the viewer case below expects type
    // 2.
    std::string upper = md5_hex("pw2");
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    struct {
        std::string name, md5, type;
        bool logged_in;
    } const cases[] = {
        {"admin", md5_hex("pw0"), "0", true},
        {"viewer", upper, "2", true},
        {"viewer", md5_hex("wrong"), "-1", false},
        {"blocked", md5_hex("pw3"), "-2", false},
        {"blocked", md5_hex("wrong"), "-1", false},  // never tells that the name exists
        {"nobody", md5_hex("pw0"), "-1", false},
        {"nobody", "", "-1", false},
        {"", "", "-1", false},
    };
    for (const auto& c : cases) {
        // Counts the id-3485 journal entries before the call; only a successful login may add
        // exactly one.
        size_t records_before = sim.journal(3485).size();
        process_outcome outcome = sim.run(login_call(c.name, c.md5));
        EXPECT_EQ(split_answer(outcome.out).header, "Content-type: text/plain\r\n\r\n");
        std::string answer = body_of(outcome);
        EXPECT_EQ(member(answer, "type"), c.type) << c.name << " " << c.md5;
        // A refused login answers with the type member alone.
        if (!c.logged_in) EXPECT_EQ(answer, "{ \"type\": " + c.type + " }");
        auto records = sim.journal(3485);
        ASSERT_EQ(records.size(), records_before + (c.logged_in ? 1 : 0)) << c.name;
        if (c.logged_in) {
            op_log_record record = record_of(records.back());
            EXPECT_EQ(record.sub_type, 201);
            EXPECT_EQ(record.parameter, 900);
            EXPECT_STREQ(record.user, c.name.c_str());
            EXPECT_STREQ(record.ip, "192.168.1.20");
        }
    }
    EXPECT_TRUE(sim.root().exists("/mnt/nand/ssl/tmp"));
}

TEST(Login, SuccessfulAnswerHasItsMembersInOrder) {
    coresim_fixture sim;
    add_user(sim.root(), "admin", "pw");
    std::string answer = body_of(sim.run(login_call("admin", md5_hex("pw"))));
    const std::vector<std::string> expected = {"type",
                                               "userName",
                                               "permission",
                                               "localLiveView",
                                               "localPlayback",
                                               "localRetrieve",
                                               "localSmartAnalysis",
                                               "localEvent",
                                               "localCamera",
                                               "localStorage",
                                               "localSettings",
                                               "localStatus",
                                               "localShutdown",
                                               "localliveview",
                                               "localplayback",
                                               "remotePermisson",
                                               "remoteLiveView",
                                               "remotePlayback",
                                               "remoteRetrieve",
                                               "remoteSmartAnalysis",
                                               "remoteEvent",
                                               "remoteCamera",
                                               "remoteStorage",
                                               "remoteSettings",
                                               "remoteStatus",
                                               "remoteShutdown",
                                               "remoteliveview",
                                               "remoteplayback",
                                               "sessionId",
                                               "failoverMode",
                                               "sameChannel",
                                               "hardwareVersion",
                                               "softwareVersion",
                                               "model"};
    // The keys must appear in exactly this order, not just as a set.
    EXPECT_EQ(json_keys(answer), expected);
    std::string session = member(answer, "sessionId");
    EXPECT_EQ(session.size(), 32u);
    // The session id is 32 decimal digits.
    EXPECT_EQ(session.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(member(answer, "softwareVersion"), "7x.7.0.9");
    EXPECT_EQ(member(answer, "hardwareVersion"), "V1.1");
    EXPECT_EQ(answer.find("5ebe"), std::string::npos);  // no digest in the answer
    // Two logins, two different sessions.
    EXPECT_NE(member(body_of(sim.run(login_call("admin", md5_hex("pw")))), "sessionId"), session);
}

TEST(Login, SameChannelOnlyForTwo) {
    coresim_fixture sim;
    add_user(sim.root(), "admin", "pw");
    // Of the stored values 1, 2 and 3, only 2 gives sameChannel 1.
    for (const auto& [stored, expected] :
         std::vector<std::pair<std::string, std::string>>{{"1", "0"}, {"2", "1"}, {"3", "0"}}) {
        run_process({bin_path("nvrdb"), "--root", sim.root().path(), "param", "set",
                     "same_channel_exist", stored},
                    {}, "");
        EXPECT_EQ(member(body_of(sim.run(login_call("admin", md5_hex("pw")))), "sameChannel"),
                  expected);
    }
}

TEST(Login, RepeatedFailuresLockTheNameForThatAddress) {
    coresim_fixture sim;
    add_user(sim.root(), "admin", "pw");
    // Five wrong digests from the default address lock the admin name for that address only.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(member(body_of(sim.run(login_call("admin", "0"))), "type"), "-1");
    // The right password is now refused from this address, accepted from another.
    EXPECT_EQ(member(body_of(sim.run(login_call("admin", md5_hex("pw")))), "type"), "-1");
    cgi_call elsewhere = login_call("admin", md5_hex("pw"));
    elsewhere.remote_addr = "10.0.0.7";
    EXPECT_EQ(member(body_of(sim.run(elsewhere)), "type"), "0");
}

TEST(Login, BadInputGivesNoAnswer) {
    coresim_fixture sim;
    add_user(sim.root(), "admin", "pw");
    // Empty, non-JSON, array and truncated bodies each give no output and exit status 0.
    for (const char* body : {"", "not json", "[1,2]", "{\"userName\":"}) {
        cgi_call call = login_call("", "");
        call.body = body;
        process_outcome outcome = sim.run(call);
        EXPECT_EQ(outcome.out, "") << body;
        EXPECT_EQ(outcome.exit_status, 0);
    }
}

TEST(SessionCheck, RedirectsByTheDaemonsAnswer) {
    coresim_fixture sim;
    cgi_call call;
    call.method = "POST";
    call.path = "/1018";
    call.content_type = "application/x-www-form-urlencoded";
    call.body = "sessionId=123&user=admin";
    call.host = "192.168.1.99:8080";

    // With coresim answering 1, the check redirects to home. The request it received is the form
    // body padded with NUL bytes to 256.
    sim.reply(3504, {{.payload = le32(1)}});
    EXPECT_EQ(sim.run(call).out, "Location: ../../html/home.html\r\n\r\n");
    auto requests = sim.journal(3504);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].payload, call.body + std::string(256 - call.body.size(), '\0'));

    sim.reply(3504, {{.payload = le32(0)}});
    std::string out = sim.run(call).out;
    const char* names[] = {"userName=temp;", "userType=2;", "permission=0;", "sessionId=0;",
                           "language=en-US;"};
    size_t at = 0;
    for (const char* name : names) {
        size_t found =
            out.find("Set-Cookie: " + std::string(name) + " domain=192.168.1.99; expires=", at);
        ASSERT_NE(found, std::string::npos) << name << "\n" << out;
        // Searching on from just past the last hit enforces the order of the cookies.
        at = found + 1;
    }
    const std::string tail = "path=/\r\nLocation: ../../html/index.html\r\n\r\n";
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);

    // When coresim stays silent, the quick time scale lets the wait end soon, and the route
    // answers CGI ERROR.
    sim.silent(3504);
    sim.time_scale = kQuickTimeScale;
    EXPECT_EQ(sim.run(call).out, "Content-type: text/plain\r\n\r\nCGI ERROR");
}

TEST(FlagRoutes, ClearTheirParameterAndRecordOperations) {
    coresim_fixture sim;
    std::string cookie = admin_cookie(sim.root());
    for (const auto& [path, key] : std::vector<std::pair<std::string, std::string>>{
             {"/1023", "qxfs_dbup"}, {"/1024", "permission_update"}}) {
        // Each flag parameter is set to 1 through nvrdb; calling its route must leave it at 0.
        run_process({bin_path("nvrdb"), "--root", sim.root().path(), "param", "set", key, "1"}, {},
                    "");
        cgi_call call;
        call.path = path;
        call.cookie = cookie;
        EXPECT_EQ(body_of(sim.run(call)), "OK");
        EXPECT_EQ(run_process({bin_path("nvrdb"), "--root", sim.root().path(), "param", "get", key},
                              {}, "")
                      .out,
                  "0\n");
    }
    cgi_call record;
    record.path = "/1014";
    record.cookie = cookie;
    // /1014 records an operation whose last journal entry has sub_type 202 and the admin user.
    EXPECT_EQ(body_of(sim.run(record)), "OK");
    auto records = sim.journal(3485);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(record_of(records.back()).sub_type, 202);
    EXPECT_STREQ(record_of(records.back()).user, "admin");
}
