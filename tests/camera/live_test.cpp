// Routes answered from the daemon's replies: the camera list, discovery, login tests, address
// changes and the small camera queries. Payloads and replies are laid out here from offsets.
#include <string>
#include <vector>

#include "tests/camera/camera_fixture.h"

namespace cameratest {
namespace {

using nvrtest::le32;

// One request the route must send and the answer it gives for a scripted reply.
struct exchange_case {
    const char* name;
    const char* path;
    std::string body;
    int32_t request_id;
    std::string payload;  // what the daemon must receive
    std::string reply;    // what it answers (reply id = request id + 5000)
    std::string answer;   // the route's whole output
};

// Each check scripts the daemon's reply before the call, so the route gets an answer to the
// request it sends.
class LiveRoute : public CameraRoute {
  protected:
    // Every exchange must send exactly one request with the expected id and payload, and must
    // produce the whole expected output.
    void check_exchanges(const std::vector<exchange_case>& cases) {
        for (const exchange_case& c : cases) {
            SCOPED_TRACE(c.name);
            // The reply is scripted per request id. A later sim.reply for the same id replaces the
            // previous script.
            sim.reply(c.request_id, {{.payload = c.reply}});
            forget_requests();
            EXPECT_EQ(call(c.path, c.body), c.answer);
            auto sent = requests();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].id, c.request_id);
            EXPECT_EQ(nvrtest::hex_of(sent[0].payload), nvrtest::hex_of(c.payload));
        }
    }
    // Input the route refuses: no answer and no request.
    void check_refused(const char* path, const std::vector<std::string>& bodies) {
        for (const std::string& body : bodies) {
            SCOPED_TRACE(std::string(path) + " " + body);
            forget_requests();
            EXPECT_EQ(call(path, body), "");
            EXPECT_TRUE(requests().empty());
        }
    }
};

// ---- Camera list ----

std::string list_item(int32_t id, int32_t state, const std::string& address) {
    // A 976-byte list item. Offsets 0, 4, 8, 12 and 16 hold id, managePort, camProtocol, state and
    // mainRtspPort. The texts sit at fixed offsets, and 808 to 844 hold the ten int32 values 2 to
    // 11.
    return bytes(976)
        .i32(0, id)
        .i32(4, 80)
        .i32(8, 1)
        .i32(12, state)
        .i32(16, 554)
        .text(20, address)
        .text(52, "Vendor")
        .text(244, "SN1")
        .text(372, "FW1")
        .text(436, "MAC1")
        .text(484, "Model1")
        .i32(808, 2)
        .i32(812, 3)
        .i32(816, 4)
        .i32(820, 5)
        .i32(824, 6)
        .i32(828, 7)
        .i32(832, 8)
        .i32(836, 9)
        .i32(840, 10)
        .i32(844, 11)
        .text(848, "REAL1")
        .text(912, "D1");
}

// The stored name goes in place of any text from the item, and enable is always 1 here. Offset
// 808's 2 appears as poechannel and 812's 3 as physicalport, so the distinct values catch a
// swapped field.
std::string list_answer(int32_t id, const std::string& name, int32_t state,
                        const std::string& address) {
    return "{ \"id\": " + std::to_string(id) + ", \"enable\": 1, \"name\": \"" + name +
           "\", \"ipAddr\": \"" + address +
           "\", \"managePort\": 80, \"camProtocol\": 1, \"vendor\": \"Vendor\", \"sn\": \"SN1\", "
           "\"snReal\": \"REAL1\", \"mac\": \"MAC1\", \"model\": \"Model1\", \"fwVersion\": "
           "\"FW1\", \"state\": " +
           std::to_string(state) +
           ", \"mainRtspPort\": 554, \"physicalport\": 3, \"poechannel\": 2, \"alarmin\": 4, "
           "\"alarmout\": 5, \"whiteLed\": 6, \"ledAlarm\": 7, \"ledManual\": 8, \"minorid\": 9, "
           "\"subState\": 10, \"connectState\": 11, \"ddns\": \"D1\" }";
}

TEST_F(LiveRoute, CameraListJoinsLiveStateWithStoredNames) {
    sql_exec(
        "UPDATE osd SET name='Gate' WHERE id=0;"
        "UPDATE params SET value='16' WHERE key='max_cameras'");
    const std::string full_width_address(32, '7');  // no NUL inside its 32 bytes
    // Two whole items and part of a third, which must not be read.
    sim.reply(3201, {{.payload = list_item(0, 1, "192.168.1.5") +
                                 list_item(70, 0, full_width_address) + std::string(100, 'x')}});
    // Item 70 comes back with an empty name, while channel 0 takes Gate from the osd table.
    // maxIPCNums repeats max_cameras.
    const std::string expected =
        kJsonHeader + "{ \"IPC\": [ " + list_answer(0, "Gate", 1, "192.168.1.5") + ", " +
        list_answer(70, "", 0, full_width_address) + " ], \"maxIPCNums\": 16 }";
    // Both list routes send the same bodiless request 3201 and give identical answers.
    for (const char* path : {"/2001", "/2007"}) {
        SCOPED_TRACE(path);
        forget_requests();
        EXPECT_EQ(call(path), expected);
        auto sent = requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].id, 3201);
        EXPECT_EQ(sent[0].size, 0u);
    }
    // An empty reply gives an empty list, not an error.
    sim.reply(3201, {{.payload = ""}});
    EXPECT_EQ(call("/2001"), kJsonHeader + "{ \"IPC\": [ ], \"maxIPCNums\": 16 }");
}

// ---- Discovery ----

std::string search_item(const std::string& address, const std::string& name) {
    // A 760-byte discovery item. The search_answer below shows which member each offset fills.
    return bytes(760)
        .text(0, address)
        .text(32, "00:11:22:33:44:55")
        .i32(64, 80)
        .i32(68, 2)
        .text(72, "Vendor")
        .text(264, "SN9")
        .text(392, "FW9")
        .text(456, "Model9")
        .i32(520, 12)
        .text(524, "255.255.255.0")
        .text(556, "10.0.0.1")
        .text(588, "10.0.0.254")
        .text(620, "eth0")
        .i32(628, 1)
        .text(632, name)
        .text(696, "REAL9");
}

std::string search_answer(const std::string& address, const std::string& name) {
    return "{ \"ipAddr\": \"" + address +
           "\", \"macAddr\": \"00:11:22:33:44:55\", \"managePort\": 80, \"protocol\": 2, "
           "\"vendor\": \"Vendor\", \"sn\": \"SN9\", \"fwVersion\": \"FW9\", \"model\": "
           "\"Model9\", \"modelId\": 12, \"netmask\": \"255.255.255.0\", \"dns\": \"10.0.0.1\", "
           "\"gateway\": \"10.0.0.254\", \"netif\": \"eth0\", \"active_status\": 1, \"name\": \"" +
           name + "\", \"snReal\": \"REAL9\" }";
}

// An empty reply answers resultString NO. One or more items answer OK and list each item in order.
TEST_F(LiveRoute, DiscoveryListsWhatTheDaemonFound) {
    check_exchanges({
        {"nothing found", "/2006", R"({"protocol":3})", 3200, le32(3), "",
         kJsonHeader + R"({ "resultString": "NO", "IPC": [ ] })"},
        {"absent protocol is 0; non-ASCII names are hidden", "/2006", "{}", 3200, le32(0),
         search_item("10.0.0.7", "Front") + search_item("10.0.0.8", "Caf\xc3\xa9"),
         kJsonHeader + "{ \"resultString\": \"OK\", \"IPC\": [ " +
             search_answer("10.0.0.7", "Front") + ", " + search_answer("10.0.0.8", "") + " ] }"},
    });
    // Protocols 8 and -1, a text protocol and a form-encoded body are refused before any request
    // is sent.
    check_refused("/2006", {R"({"protocol":8})", R"({"protocol":-1})", R"({"protocol":"any"})",
                            "protocol=1"});
}

// ---- Login tests ----

constexpr const char* kLoginTest =
    R"({"ipAddr":"10.0.0.7","managePort":0,"userName":"admin","password":"0123456789abcdef0123456789abcdefXYZ","camProtocol":2})";

TEST_F(LiveRoute, LoginTestsSendTheCredentialsAndAnswerAWord) {
    // The request's 35-character password is cut to these first 32 characters in both payloads.
    const std::string password32 = "0123456789abcdef0123456789abcdef";  // cut to 32 characters
    // The /2014 payload is 208 bytes: address at 0, port at 32, user at 36, password at 100 and
    // protocol at 136.
    const std::string test_payload = bytes(208)
                                         .text(0, "10.0.0.7")
                                         .i32(32, 0)
                                         .text(36, "admin")
                                         .text(100, password32)
                                         .i32(136, 2);
    // The /2015 payload is 148 bytes and everything sits four bytes later than in /2014. The
    // request's port 0 goes out as 80.
    const bytes http_payload = bytes(148)
                                         .text(4, "10.0.0.7")
                                         .i32(36, 80)
                                         .text(40, "admin")
                                         .text(104, password32)
                                         .i32(140, 2);
    // Codes 0 and 4 both mean OK. Code 3, -1 and any code not listed fall to the last word.
    const std::pair<int32_t, const char*> codes[] = {
        {0, "OK"},
        {4, "OK"},
        {1, "NETWORKERROR"},
        {2, "USERERROR"},
        {5, "BANDWIDTHERROR"},
        {3, "UNKOWNERROR"},
        {-1, "UNKOWNERROR"},
    };
    std::vector<exchange_case> cases;
    for (const auto& [code, word] : codes) {
        // Each code is tried on both routes with the same body, so one table covers the two
        // layouts.
        cases.push_back(
            {word, "/2014", kLoginTest, 3202, test_payload, le32(code), kTextHeader + word});
        cases.push_back(
            {word, "/2015", kLoginTest, 3227, http_payload, le32(code), kTextHeader + word});
    }
    check_exchanges(cases);
    // "/2015" keeps a port of 80 and above.
    check_exchanges({{"port 8080", "/2015", json_body(kLoginTest, R"({"managePort":8080})"), 3227,
                      bytes(http_payload).i32(36, 8080).str(), le32(0), kTextHeader + "OK"}});
    for (const char* path : {"/2014", "/2015"}) {
        check_refused(
            path, {json_body(kLoginTest, R"({"ipAddr":""})"), json_body(kLoginTest, "", {"ipAddr"}),
                   json_body(kLoginTest, R"({"managePort":-1})"),
                   json_body(kLoginTest, "", {"managePort"}),
                   json_body(kLoginTest, R"({"camProtocol":8})"),
                   json_body(kLoginTest, "", {"camProtocol"}),
                   json_body(kLoginTest, R"({"password":12345})")});
    }
}

// ---- Address changes ----

constexpr const char* kNetChange =
    R"({"macAddr":"00:11:22:33:44:55","oldIpcAddr":"10.0.0.7","newIpcAddr":"10.0.0.70",)"
    R"("netmask":"255.255.255.0","gateway":"10.0.0.254","primaryDNS":"10.0.0.1","port":80,)"
    R"("username":"admin","password":"pw","protocol":0,"netif":"eth10ab"})";

bytes net_payload(size_t size, int32_t port) {
    // Fields not written here stay zero, so payloads of 388 and 396 bytes differ only in their
    // extra tail.
    bytes payload(size);
    payload.text(0, "00:11:22:33:44:55").text(48, "10.0.0.7").text(80, "10.0.0.70");
    payload.text(112, "255.255.255.0").text(144, "10.0.0.254").text(176, "10.0.0.1");
    payload.i32(208, port).text(212, "admin").text(276, "pw").i32(312, 0);
    payload.text(380, "eth10");  // cut to 5 characters
    return payload;
}

TEST_F(LiveRoute, AddressChangeSendsTheNewAddressAndAnswersTheResult) {
    // Code 9 is not one of 0 to 4, so it answers the generic ERROR.
    const std::pair<int32_t, const char*> codes[] = {
        {0, "OK"},          {1, "NETWORK_ERR"},       {2, "INVALID_USER"},
        {3, "UNKNOWN_ERR"}, {4, "PROTO_NOT_SUPPORT"}, {9, "ERROR"},
    };
    std::vector<exchange_case> cases;
    for (const auto& [code, word] : codes) {
        cases.push_back({word, "/2011", kNetChange, 3205, net_payload(388, 80), le32(code),
                         kJsonHeader + "{ \"resultString\": \"" + word + "\" }"});
    }
    // The port limit is inclusive at 65536. The refused list below shows that 65537 and -1 are
    // rejected.
    cases.push_back({"port 65536 passes", "/2011", json_body(kNetChange, R"({"port":65536})"), 3205,
                     net_payload(388, 65536), le32(0),
                     kJsonHeader + R"({ "resultString": "OK" })"});
    check_exchanges(cases);
    check_refused(
        "/2011",
        {json_body(kNetChange, R"({"port":65537})"), json_body(kNetChange, R"({"port":-1})"),
         json_body(kNetChange, R"({"protocol":8})"), json_body(kNetChange, "", {"gateway"}),
         json_body(kNetChange, "", {"password"}), json_body(kNetChange, R"({"newIpcAddr":7})")});
}

TEST_F(LiveRoute, BatchAddressChangeSendsOneRequestPerEntry) {
    // Each entry adds channelId and modifynum to the single-change body.
    auto entry = [](int channel) {
        return json_body(kNetChange,
                         "{\"channelId\":" + std::to_string(channel) + ",\"modifynum\":2}");
    };
    auto payload = [](int channel) {
        // The batch payload is the 388-byte single payload plus channelId at 388 and modifynum at
        // 392, 396 bytes in all.
        return net_payload(396, 80).i32(388, channel).i32(392, 2).str();
    };
    struct batch_case {
        std::string body;
        std::vector<std::string> payloads;
    };
    // The count and the array length are both limits: cnt 2 with three entries sends two requests,
    // cnt 5 with two sends two, and cnt 0 sends none but still answers OK.
    const batch_case cases[] = {
        {"{\"cnt\":2,\"oIPCAddr\":[" + entry(1) + "," + entry(2) + "," + entry(3) + "]}",
         {payload(1), payload(2)}},
        {"{\"cnt\":5,\"oIPCAddr\":[" + entry(4) + "," + entry(5) + "]}", {payload(4), payload(5)}},
        {"{\"cnt\":0,\"oIPCAddr\":[" + entry(4) + "]}", {}},
    };
    for (const batch_case& c : cases) {
        SCOPED_TRACE(c.body);
        forget_requests();
        EXPECT_EQ(call("/2032", c.body), kTextHeader + "OK");
        auto sent = requests();
        ASSERT_EQ(sent.size(), c.payloads.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].id, 3229);
            EXPECT_EQ(nvrtest::hex_of(sent[i].payload), nvrtest::hex_of(c.payloads[i]));
        }
    }
    // The bad second entry refuses the whole batch with no request at all, so every entry is
    // checked before the first send.
    check_refused("/2032", {R"({"cnt":1})", R"({"cnt":1,"oIPCAddr":{}})",
                            "{\"cnt\":2,\"oIPCAddr\":[" + entry(1) + ",{\"port\":\"x\"}]}",
                            "{\"cnt\":\"many\",\"oIPCAddr\":[" + entry(1) + "]}"});
}

TEST_F(LiveRoute, BatchResultsListTheReportedEntries) {
    // The 3344-byte reply holds the count at offset 4 and 64 entries of 52 bytes from offset 16.
    // The MAC is at the entry's start and the result 48 bytes in: 16 + 64 × 52 = 3344.
    bytes result(3344);
    result.i32(4, 2)
        .text(16, "00:11:22:33:44:55")
        .i32(64, 0)
        .text(68, "66:77:88:99:aa:bb")
        .i32(116, 3);
    check_exchanges({{"two entries", "/2033", "", 3230, "", result,
                      kJsonHeader + R"({ "IPC": [ { "mac": "00:11:22:33:44:55", "result": 0 }, )"
                                    R"({ "mac": "66:77:88:99:aa:bb", "result": 3 } ] })"}});
    // A count beyond the 64 entries of the reply shows the 64.
    sim.reply(3230, {{.payload = bytes(3344).i32(4, 99)}});
    std::string answer = call("/2033");
    size_t macs = 0;
    // This counts the "mac" members in the answer, one per listed entry.
    for (size_t at = answer.find("\"mac\""); at != std::string::npos;
         at = answer.find("\"mac\"", at + 1))
        ++macs;
    EXPECT_EQ(macs, 64u);
}

// ---- Small queries ----

TEST_F(LiveRoute, QueriesTurnTheirRepliesIntoAnswers) {
    bytes days(132);
    // The reply holds one int32 per day from offset 4. Any nonzero value, including -1, shows as
    // 1. Days 0, 2 and 30 are set, so the list has 1, 0, 1, then 27 zeros, then 1: 31 values.
    days.i32(4 + 4 * 0, 1).i32(4 + 4 * 2, 7).i32(4 + 4 * 30, -1);
    std::string day_list = "[ 1, 0, 1";
    for (int day = 4; day <= 30; ++day) day_list += ", 0";
    day_list += ", 1 ]";
    // This 64-character channel mask has '1' only at index 5 for chnid 5. The payload also holds
    // streamType at 0, the year at 4 and the month at 8.
    const std::string channel5 = std::string(5, '0') + "1" + std::string(58, '0');

    // Each brief is 164 bytes: chnid at 0, address at 4, model at 36 and firmware at 100. The
    // second fills its 32-byte address with no NUL and must come back as all 32 characters.
    bytes briefs(2 * 164);
    briefs.i32(0, 0).text(4, "10.0.0.7").text(36, "M1").text(100, "F1");
    briefs.i32(164, 1).text(168, std::string(32, 'a'));  // address without NUL

    check_exchanges({
        {"record days", "/2013", R"({"time":"2024-02-15 10:20:30","chnid":5,"streamType":1})", 3493,
         bytes(80).i32(0, 1).i32(4, 2024).i32(8, 2).text(12, channel5), days,
         kJsonHeader + day_list},
        {"record days of the sub stream", "/2013",
         R"({"time":"1999-12-31 23:59:59","chnid":0,"streamType":0})", 3493,
         bytes(80).i32(4, 1999).i32(8, 12).text(12, "1" + std::string(63, '0')), bytes(132),
         kJsonHeader + "[ 0" +
             [] {
                 std::string s;
                 for (int i = 1; i < 31; ++i) s += ", 0";
                 return s;
             }() +
             " ]"},
        {"camera type", "/2025", R"({"id":3})", 2503, le32(3), le32(7),
         kJsonHeader + R"({ "type": 7 })"},
        {"camera command", "/2026", R"({"cmd":"reboot"})", 4002, bytes(100).text(0, "reboot"),
         bytes(24).text(16, "done"), kJsonHeader + R"({ "result": "done" })"},
        {"command result filling the reply", "/2026", R"({"cmd":"x"})", 4002,
         bytes(100).text(0, "x"), bytes(20).text(16, "abcd"),
         kJsonHeader + R"({ "result": "abcd" })"},
        {"chip code", "/2027", "", 4004, "", bytes(12).text(0, "3536DV100"),
         kJsonHeader + R"({ "chip_code": "3536DV100" })"},
        {"motion mask 5", "/2028", "", 3307, "", bytes(8).i32(0, 5),
         kJsonHeader + "{ \"Motion\": \"1010" + std::string(60, '0') + "\" }"},
        {"motion on the first and last channel", "/2028", "", 3307, "",
         bytes(8).i32(0, 1).i32(4, INT32_MIN),
         kJsonHeader + "{ \"Motion\": \"1" + std::string(62, '0') + "1\" }"},
        {"briefs", "/2029", "", 2505, "", briefs,
         kJsonHeader +
             R"({ "IPC": [ { "chnid": 0, "ipaddr": "10.0.0.7", "model": "M1", "fwversion": "F1" }, )"
             R"({ "chnid": 1, "ipaddr": ")" +
             std::string(32, 'a') + R"(", "model": "", "fwversion": "" } ] })"},
    });
    // The refused /2013 bodies are a time not in the date form, chnid 64 or -1, a missing
    // streamType and a numeric time.
    check_refused("/2013", {R"({"time":"yesterday","chnid":5,"streamType":1})",
                            R"({"time":"2024-02-15 10:20:30","chnid":64,"streamType":1})",
                            R"({"time":"2024-02-15 10:20:30","chnid":-1,"streamType":1})",
                            R"({"time":"2024-02-15 10:20:30","chnid":5})",
                            R"({"time":20240215,"chnid":5,"streamType":1})"});
    check_refused("/2025", {R"({"id":64})", R"({"id":"x"})", "{}"});
    check_refused("/2026", {R"({"cmd":["reboot"]})"});
}

// Without a reply within the wait, each route answers "CGI ERROR" in its own form.
TEST_F(LiveRoute, NoReplyGivesTheErrorFormOfTheRoute) {
    struct silent_case {
        const char* path;
        std::string body;
        int32_t request_id;
        std::string error;
    };
    const silent_case cases[] = {
        {"/2001", "", 3201, kJsonError},
        {"/2007", "", 3201, kJsonError},
        {"/2006", R"({"protocol":0})", 3200, kJsonError},
        {"/2011", kNetChange, 3205, kJsonError},
        {"/2013", R"({"time":"2024-02-15 10:20:30","chnid":5,"streamType":1})", 3493, kJsonError},
        {"/2029", "", 2505, kJsonError},
        {"/2033", "", 3230, kJsonError},
        {"/2014", kLoginTest, 3202, kTextError},
        {"/2015", kLoginTest, 3227, kTextError},
        {"/2025", R"({"id":3})", 2503, kTextError},
        {"/2026", R"({"cmd":"x"})", 4002, kTextError},
        {"/2027", "", 4004, kTextError},
        {"/2028", "", 3307, kTextError},
    };
    for (const silent_case& c : cases) {
        SCOPED_TRACE(c.path);
        // The daemon is told not to answer this request id, so the route must give up waiting and
        // answer its error form.
        sim.silent(c.request_id);
        EXPECT_EQ(call_quick(c.path, c.body), c.error);
    }
    // Replies the module cannot use are ignored as well: another reply id, a reply shorter than
    // its fixed part.
    sim.reply(3307, {{.id = 9999, .payload = bytes(8).i32(0, 1)}});
    // A reply under another id does not count as the answer to 3307.
    EXPECT_EQ(call_quick("/2028"), kTextError);
    // This reply is one byte short of the 3344-byte fixed part, so it is refused.
    sim.reply(3230, {{.payload = std::string(3343, '\0')}});
    EXPECT_EQ(call_quick("/2033"), kJsonError);
    // The command reply's text starts at offset 16, and a 12-byte reply is shorter than that.
    sim.reply(4002, {{.payload = std::string(12, 'x')}});
    EXPECT_EQ(call_quick("/2026", R"({"cmd":"x"})"), kTextError);
}

TEST_F(LiveRoute, Ipv6FlagFollowsTheInterfaceAddresses) {
    // Before the file is written the flag is 0. A file with only the loopback line still gives 0,
    // and an added eth0 line gives 1.
    EXPECT_EQ(call("/2034"), kTextHeader + "0");
    sim.root().write("/proc/net/if_inet6",
                     "00000000000000000000000000000001 01 80 10 80       lo\n");
    EXPECT_EQ(call("/2034"), kTextHeader + "0");
    sim.root().write("/proc/net/if_inet6",
                     "00000000000000000000000000000001 01 80 10 80       lo\n"
                     "fe80000000000000021a2bfffe3c4d51 02 40 20 80     eth0\n");
    EXPECT_EQ(call("/2034"), kTextHeader + "1");
}

}  // namespace
}  // namespace cameratest
