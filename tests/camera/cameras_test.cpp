// The stored camera of a channel: "/2000" read, "/2003" edit, "/2004" add, "/2005" clear,
// "/2017" login, "/2031" transport, and what they tell the daemon.
#include <string>
#include <vector>

#include "tests/camera/camera_fixture.h"
#include "tests/harness/session_login.h"

namespace cameratest {
namespace {

using nvrtest::le32;

// A camera with everything set, so that a test sees which fields a route keeps.
std::string seed_camera(int channel) {
    // The seeded values differ from what the routes would write by default, so each column in a
    // case's expected row shows whether the route overwrote it or kept it.
    return "UPDATE camera SET enable=1, userName='olduser', password='oldpass', ipAddr='10.0.0.9', "
           "mainRtspPort=554, mainSourcePath='/old/main', enableSubStream=1, subRtspPort=555, "
           "subSourcePath='/old/sub', managePort=8000, camProtocol=1, transmitProtocol=1, "
           "record_stream=1, syncTime=0, mainrtspurl='rtsp://old/main', "
           "subrtspurl='rtsp://old/sub', "
           "poechannel=3, mac_addr='aa:bb:cc:dd:ee:ff', physicalport=4, anr=1, minorid=2, "
           "ddns='old.example' WHERE id=" +
           std::to_string(channel);
}
// Built once and reused. The loops reseed channel 2 with it before every case, because each case
// leaves its own changes in the row.
const std::string kSeedChannel2 = seed_camera(2);

// The columns the edit and add routes may touch, then those they must keep.
constexpr const char* kCameraColumns =
    "SELECT enable, userName, password, ipAddr, managePort, camProtocol, transmitProtocol, "
    "enableSubStream, syncTime, mainRtspPort, mainSourcePath, subRtspPort, subSourcePath, "
    "mainrtspurl, subrtspurl, ddns, minorid, mac_addr, poechannel, physicalport, record_stream, "
    "anr, clear_flag FROM camera WHERE id=2";

// These are the members whose absence or bad value makes the edit and add routes refuse the body.
// Each case passes its own changes and removed keys to json_body on top of this base.
constexpr const char* kEditBase =
    R"({"id":2,"name":"Gate","enable":1,"camProtocol":0,"ipAddr":"10.1.1.5","managePort":8080,)"
    R"("transmitProtocol":1})";

// These are the six seeded RTSP columns in kCameraColumns order: mainRtspPort, mainSourcePath,
// subRtspPort, subSourcePath, mainrtspurl, subrtspurl.
std::string rtsp_unchanged() {
    return "554|/old/main|555|/old/sub|rtsp://old/main|rtsp://old/sub";
}

class CameraEdit : public CameraRoute {
  protected:
    void SetUp() override {
        CameraRoute::SetUp();
        // Channel 2 is seeded after the base SetUp, so that every test in this fixture starts from
        // the full seed row.
        sql_exec(kSeedChannel2);
    }
};

TEST_F(CameraEdit, EditTakesTheMembersTheRequestMayChange) {
    struct edit_case {
        const char* name;
        std::string changes;
        std::vector<std::string> removed;
        std::string row;  // kCameraColumns
        std::string detail_address;
        int32_t detail_port;
        const char* detail_protocol;
        uint8_t detail_sync = 0;
    };
    // This is the tail of kCameraColumns: mac_addr, poechannel, physicalport, record_stream, anr
    // and clear_flag. No edit case changes these six.
    const std::string kept = "|aa:bb:cc:dd:ee:ff|3|4|1|1|0";
    // A 100-character address is expected back as its first 63 characters, both in the stored row
    // and in the detail sent to the daemon.
    const std::string long_text(100, 'x');
    // The rows show the rules of the edit route. An absent userName is stored empty while an
    // absent password keeps oldpass. Absent ddns and minorid become "" and 0. With camProtocol 0
    // or 7 the RTSP columns stay as seeded, whatever the body sends.
    const edit_case cases[] = {
        {"type 0 takes the login; protocol 0 keeps every RTSP field",
         R"({"type":0,"userName":"newuser","password":"newpass","enableSubStream":0,"syncTime":1,)"
         R"("ddns":"cam.example","minorid":5,"mainRtspPort":9999,"mainSourcePath":"/new",)"
         R"("mainrtspurl":"rtsp://new"})",
         {},
         "1|newuser|newpass|10.1.1.5|8080|0|1|0|1|" + rtsp_unchanged() + "|cam.example|5" + kept,
         "10.1.1.5",
         8080,
         "ONVIF",
         1},
        {"type 1 keeps the stored login",
         R"({"type":1,"userName":"x","password":"y"})",
         {},
         "1|olduser|oldpass|10.1.1.5|8080|0|1|0|0|" + rtsp_unchanged() + "||0" + kept,
         "10.1.1.5",
         8080,
         "ONVIF"},
        {"an empty password keeps the stored one",
         R"({"userName":"newuser","password":""})",
         {},
         "1|newuser|oldpass|10.1.1.5|8080|0|1|0|0|" + rtsp_unchanged() + "||0" + kept,
         "10.1.1.5",
         8080,
         "ONVIF"},
        {"protocol 1 takes the RTSP fields",
         R"({"camProtocol":1,"mainRtspPort":9554,"mainSourcePath":"/m","subRtspPort":9555,)"
         R"("subSourcePath":"/s","mainrtspurl":"rtsp://m","subrtspurl":"rtsp://s"})",
         {},
         "1||oldpass|10.1.1.5|8080|1|1|0|0|9554|/m|9555|/s|rtsp://m|rtsp://s||0" + kept,
         "10.1.1.5",
         8080,
         "RTSP"},
        {"protocol 7 needs no address",
         R"({"camProtocol":7,"enable":0})",
         {"ipAddr", "managePort"},
         "0||oldpass||0|7|1|0|0|" + rtsp_unchanged() + "||0" + kept,
         "",
         0,
         "QXSF"},
        {"numbers may come as texts",
         R"({"id":"2","managePort":"81","enable":"1"})",
         {},
         "1||oldpass|10.1.1.5|81|0|1|0|0|" + rtsp_unchanged() + "||0" + kept,
         "10.1.1.5",
         81,
         "ONVIF"},
        {"long texts are cut to their field",
         "{\"ipAddr\":\"" + long_text + "\"}",
         {},
         "1||oldpass|" + long_text.substr(0, 63) + "|8080|0|1|0|0|" + rtsp_unchanged() + "||0" +
             kept,
         long_text.substr(0, 63),
         8080,
         "ONVIF"},
    };
    for (const edit_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reseed puts back the login and RTSP fields that the previous case may have changed.
        sql_exec(kSeedChannel2);
        // Only this case's requests stay, so the size check below sees exactly what this edit
        // sent.
        forget_requests();
        EXPECT_EQ(call("/2003", json_body(kEditBase, c.changes, c.removed)), kTextHeader + "OK");
        EXPECT_EQ(sql(kCameraColumns), c.row);
        // The edit also writes the request's name into the osd table for the same channel.
        EXPECT_EQ(sql("SELECT name FROM osd WHERE id=2"), "Gate");
        // The protocol word follows camProtocol: 0 gives ONVIF, 1 gives RTSP and 7 gives QXSF.
        // transmitProtocol 1 from the base gives TCP. detail_sync carries the syncTime the edit
        // stored.
        std::string detail = camera_detail(903, c.detail_address, c.detail_port, 3,
                                           c.detail_protocol, "TCP", c.detail_sync);
        auto sent = requests();
        // An edit sends exactly two requests: 1203 with the channel as a little-endian int32, then
        // 3485 with the operation record that holds the detail.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].id, 1203);
        EXPECT_EQ(sent[0].payload, le32(2));
        EXPECT_EQ(sent[1].id, 3485);
        // The payloads are compared as hex text, so a mismatch prints readable bytes instead of
        // raw binary.
        EXPECT_EQ(nvrtest::hex_of(sent[1].payload),
                  nvrtest::hex_of(op_record(204, 903, 3, detail)));
    }
}

TEST_F(CameraEdit, AddTakesLoginMacAndPoeAndTellsTheDaemon) {
    struct add_case {
        const char* name;
        std::string changes;
        std::string login_and_mac;  // userName|password|mac_addr|poechannel|physicalport
        // This is the second int32 of request 1206. otherPoe 1 gives 1, and any other value or an
        // absent otherPoe gives 0.
        int32_t poe_flag;
    };
    // The first body needs a custom raw-string delimiter because "(null)" contains `)"`, which
    // would end a plain R"(...)" string.
    const add_case cases[] = {
        {"\"(null)\" MAC is stored empty; otherPoe 1",
         R"j({"userName":"admin2","password":"pw2","mac_addr":"(null)","otherPoe":1,"poechannel":5,"physicalport":6})j",
         "admin2|pw2||5|6", 1},
        {"absent MAC is stored empty; otherPoe other than 1 is 0",
         R"({"userName":"u","password":"p","otherPoe":2})", "u|p||0|0", 0},
        {"a MAC is kept as sent; an empty password keeps the stored one",
         R"({"userName":"u","password":"","mac_addr":"00:11:22:33:44:55"})",
         "u|oldpass|00:11:22:33:44:55|0|0", 0},
    };
    for (const add_case& c : cases) {
        SCOPED_TRACE(c.name);
        sql_exec(kSeedChannel2);
        forget_requests();
        EXPECT_EQ(call("/2004", json_body(kEditBase, c.changes)), kTextHeader + "OK");
        EXPECT_EQ(sql("SELECT userName, password, mac_addr, poechannel, physicalport FROM camera "
                      "WHERE id=2"),
                  c.login_and_mac);
        EXPECT_EQ(sql("SELECT name FROM osd WHERE id=2"), "Gate");
        auto sent = requests();
        // An add sends three requests in this order: 1201 with the channel, 1206 with channel and
        // PoE flag, then 3485 with op_record 210.
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[0].id, 1201);
        EXPECT_EQ(sent[0].payload, le32(2));
        EXPECT_EQ(sent[1].id, 1206);
        // The 8-byte payload puts the channel at offset 0 and the flag at offset 4.
        EXPECT_EQ(sent[1].payload, bytes(8).i32(0, 2).i32(4, c.poe_flag).str());
        EXPECT_EQ(sent[2].id, 3485);
        std::string detail = camera_detail(901, "10.1.1.5", 8080, 3, "ONVIF", "TCP", 0);
        EXPECT_EQ(nvrtest::hex_of(sent[2].payload),
                  nvrtest::hex_of(op_record(210, 901, 3, detail)));
    }
}

// The ids 32 and 64 are refused; 32 is past the channels of the default store. 4294967298 does not
// fit an int32. "two" and 2.5 are not whole numbers. A boolean syncTime also counts as a wrong
// type.
TEST_F(CameraEdit, EditAndAddRefuseBadInputSilentlyAndChangeNothing) {
    struct refused_case {
        const char* name;
        std::string body;
    };
    const refused_case cases[] = {
        {"not JSON", "{\"id\":2,"},
        {"not an object", "[2]"},
        {"id missing", json_body(kEditBase, "", {"id"})},
        {"id negative", json_body(kEditBase, R"({"id":-1})")},
        {"id beyond the recorder's channels", json_body(kEditBase, R"({"id":32})")},
        {"id 64", json_body(kEditBase, R"({"id":64})")},
        {"id beyond int32", json_body(kEditBase, R"({"id":4294967298})")},
        {"id not a number", json_body(kEditBase, R"({"id":"two"})")},
        {"id a fraction", json_body(kEditBase, R"({"id":2.5})")},
        {"name missing", json_body(kEditBase, "", {"name"})},
        {"name not a text", json_body(kEditBase, R"({"name":5})")},
        {"enable 2", json_body(kEditBase, R"({"enable":2})")},
        {"enable missing", json_body(kEditBase, "", {"enable"})},
        {"protocol 8", json_body(kEditBase, R"({"camProtocol":8})")},
        {"protocol missing", json_body(kEditBase, "", {"camProtocol"})},
        {"empty address", json_body(kEditBase, R"({"ipAddr":""})")},
        {"address missing", json_body(kEditBase, "", {"ipAddr"})},
        {"address not a text", json_body(kEditBase, R"({"ipAddr":["10.1.1.5"]})")},
        {"port negative", json_body(kEditBase, R"({"managePort":-1})")},
        {"port missing", json_body(kEditBase, "", {"managePort"})},
        {"transport 3", json_body(kEditBase, R"({"transmitProtocol":3})")},
        {"transport missing", json_body(kEditBase, "", {"transmitProtocol"})},
        {"login of the wrong type", json_body(kEditBase, R"({"userName":{"a":1}})")},
        {"RTSP port of the wrong type",
         json_body(kEditBase, R"({"camProtocol":1,"mainRtspPort":"abc"})")},
        {"boolean flag", json_body(kEditBase, R"({"syncTime":true})")},
    };
    // One snapshot serves both routes and all cases, because a refused body must not change
    // anything the next case would see.
    const std::string before = camera_tables();
    for (const char* path : {"/2003", "/2004"}) {
        for (const refused_case& c : cases) {
            SCOPED_TRACE(std::string(path) + ": " + c.name);
            // A refused body gets no output at all, not even a header. This differs from read and
            // clear, which answer kJsonError.
            EXPECT_EQ(call(path, c.body), "");
        }
    }
    EXPECT_EQ(camera_tables(), before);
    EXPECT_TRUE(requests().empty());
}

TEST_F(CameraEdit, ReadNeverReturnsTheStoredPassword) {
    sql_exec("UPDATE osd SET name='Gate' WHERE id=2");
    // The seeded camProtocol 1 is answered as model 1 together with protocol_id 6 from this
    // ipc_model row.
    sql_exec(
        "INSERT OR REPLACE INTO ipc_model (id, protocol_id, name, alarm_type, default_model) "
        "VALUES (1, 6, 'RTSP', 0, 1)");
    // The password comes back empty even though oldpass is stored. The slashes in paths and URLs
    // come back escaped as "\/".
    EXPECT_EQ(call("/2000", R"({"chnid":2})"),
              kJsonHeader +
                  R"({ "id": 2, "name": "Gate", "ipAddr": "10.0.0.9", "managePort": 8000, )"
                  R"("protocol": 6, "model": 1, "userName": "olduser", "password": "", )"
                  R"("transmitProtocol": 1, "mainRtspPort": 554, "mainSourcePath": "\/old\/main", )"
                  R"("subRtspEnable": 1, "subRtspPort": 555, "subSourcePath": "\/old\/sub", )"
                  R"("syncTime": 0, "mainRtspUrl": "rtsp:\/\/old\/main", )"
                  R"("subRtspUrl": "rtsp:\/\/old\/sub", "physicalport": 4, "poechannel": 3, )"
                  R"("mac_addr": "aa:bb:cc:dd:ee:ff", "minorid": 2, "ddns": "old.example" })");
    // A missing or non-numeric chnid, null, -1, the channel count 32 and bodies that are not JSON
    // all get the JSON error form.
    for (const char* body : {"", "{", R"({})", R"({"chnid":-1})", R"({"chnid":32})",
                             R"({"chnid":"x"})", R"({"chnid":null})"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(call("/2000", body), kJsonError);
    }
    EXPECT_TRUE(requests().empty());
}

TEST_F(CameraEdit, ClearKeepsIdAndRecordedStreamAndNamesTheChannel) {
    sql_exec(seed_camera(3));
    // record_stream 2 differs from the seed's 1, so the row after the clear shows that this value
    // was kept and not reset.
    sql_exec("UPDATE camera SET record_stream=2 WHERE id=3");
    // show_date 0 is set so that the answer "CAM4|1|0" proves the clear keeps show_date while
    // resetting show_name.
    sql_exec("UPDATE osd SET name='Yard', show_date=0 WHERE id=3");
    std::vector<int32_t> areas;
    // There are 24 areas of nine int32 values each, 216 values in all. The comment inside the loop
    // gives their order.
    for (int area = 0; area < 24; ++area) {
        // area_id, enable, start_x, start_y, area_width, area_height, width, height, fill_color
        std::vector<int32_t> one = {area, 1, 10, 20, 30, 40, 704, 576, 3};
        areas.insert(areas.end(), one.begin(), one.end());
    }
    set_privacy_areas(3, areas);
    // This snapshot checks that the clear touches no other channel's row.
    const std::string other_channels = sql("SELECT * FROM camera WHERE id<>3");

    EXPECT_EQ(call("/2005", R"({"chnid":3})"), kTextHeader + "OK");

    // Only the id 3 and record_stream 2 remain from the seed; every seeded text, such as the
    // login, address and URLs, is emptied.
    EXPECT_EQ(sql("SELECT * FROM camera WHERE id=3"), "3|1|0||||0||0|0||0|0|0|2|0|||0||0|0|0|");
    // The cleared name counts from 1, so channel 3 becomes CAM4.
    EXPECT_EQ(sql("SELECT name, show_name, show_date FROM osd WHERE id=3"), "CAM4|1|0");
    std::vector<int32_t> cleared = privacy_areas(3);
    for (int area = 0; area < 24; ++area) {
        // This slices area number `area` out of the flat vector, nine values per area.
        std::vector<int32_t> one(cleared.begin() + area * 9, cleared.begin() + area * 9 + 9);
        // Each area keeps its id and its last three values 704, 576 and 3, while enable and the
        // rectangle become 0.
        EXPECT_EQ(one, (std::vector<int32_t>{area, 0, 0, 0, 0, 0, 704, 576, 3})) << area;
    }
    EXPECT_EQ(sql("SELECT * FROM camera WHERE id<>3"), other_channels);
    auto sent = requests();
    // Three requests: 1202 with the channel, 1206 with the channel and a zero flag, then 3485 with
    // op_record(211, 902, 4) and no detail.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].id, 1202);
    EXPECT_EQ(sent[0].payload, le32(3));
    EXPECT_EQ(sent[1].id, 1206);
    EXPECT_EQ(sent[1].payload, bytes(8).i32(0, 3).str());
    EXPECT_EQ(sent[2].id, 3485);
    EXPECT_EQ(nvrtest::hex_of(sent[2].payload), nvrtest::hex_of(op_record(211, 902, 4)));
}

// Channels run from 0 to "max_cameras" - 1: a 16-channel recorder refuses channel 16.
TEST_F(CameraEdit, ClearTakesTheRecordersChannelsOnly) {
    struct range_case {
        int max_cameras;
        std::string body;
        bool cleared;
    };
    // The channel given as the text "3" is taken. An array, a form-encoded body and an empty body
    // are refused.
    const range_case cases[] = {
        {16, R"({"chnid":15})", true},  {16, R"({"chnid":16})", false},
        {32, R"({"chnid":16})", true},  {32, R"({"chnid":31})", true},
        {32, R"({"chnid":32})", false}, {32, R"({"chnid":-1})", false},
        {32, R"({"chnid":"3"})", true}, {32, R"({"chnid":[3]})", false},
        {32, "chnid=3", false},         {32, "", false},
    };
    for (const range_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.max_cameras) + " " + c.body);
        // The limit comes from the params row max_cameras, so each case sets it before calling.
        sql_exec("UPDATE params SET value='" + std::to_string(c.max_cameras) +
                 "' WHERE key='max_cameras'");
        const std::string before = camera_tables();
        forget_requests();
        std::string answer = call("/2005", c.body);
        EXPECT_EQ(answer, c.cleared ? kTextHeader + "OK" : kJsonError);
        EXPECT_EQ(requests().size(), c.cleared ? 3u : 0u);
        // Only refused cases compare snapshots, because a successful clear changes the tables by
        // design.
        if (!c.cleared) EXPECT_EQ(camera_tables(), before);
    }
}

TEST_F(CameraEdit, LoginAndTransportChangeOnlyTheirFields) {
    struct change_case {
        const char* path;
        std::string body;
        std::string row;  // userName|password|transmitProtocol|syncTime
        std::string detail_transport;
        uint8_t detail_sync;
    };
    // An 80-character password is stored as its first 63 characters. transmitProtocol 0 is
    // reported as UDP, and both 1 and 2 as TCP.
    const change_case cases[] = {
        {"/2017", R"({"id":2,"userName":"root","password":"s3cret"})", "root|s3cret|1|0", "TCP", 0},
        {"/2017", R"({"id":2,"userName":"root","password":")" + std::string(80, 'p') + "\"}",
         "root|" + std::string(63, 'p') + "|1|0", "TCP", 0},
        {"/2031", R"({"id":2,"transmitProtocol":0,"syncTime":1})", "olduser|oldpass|0|1", "UDP", 1},
        {"/2031", R"({"id":2,"transmitProtocol":2})", "olduser|oldpass|2|0", "TCP", 0},
    };
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.body);
        sql_exec(kSeedChannel2);
        forget_requests();
        EXPECT_EQ(call(c.path, c.body), kTextHeader + "OK");
        EXPECT_EQ(
            sql("SELECT userName, password, transmitProtocol, syncTime FROM camera WHERE id=2"),
            c.row);
        auto sent = requests();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].id, 1203);
        EXPECT_EQ(sent[0].payload, le32(2));
        std::string detail =
            camera_detail(903, "10.0.0.9", 8000, 3, "RTSP", c.detail_transport, c.detail_sync);
        EXPECT_EQ(nvrtest::hex_of(sent[1].payload),
                  nvrtest::hex_of(op_record(204, 903, 3, detail)));
    }

    // Unlike the edit route, /2017 refuses an empty password and a missing userName. /2031 refuses
    // a missing id and a text syncTime.
    const std::pair<const char*, const char*> refused[] = {
        {"/2017", R"({"id":2,"userName":"root","password":""})"},
        {"/2017", R"({"id":2,"password":"x"})"},
        {"/2017", R"({"id":-1,"userName":"root","password":"x"})"},
        {"/2017", R"({"id":40,"userName":"root","password":"x"})"},
        {"/2017", R"({"id":2,"userName":"root","password":123})"},
        {"/2031", R"({"id":64,"transmitProtocol":0})"},
        {"/2031", R"({"id":2,"syncTime":"yes"})"},
        {"/2031", R"({"transmitProtocol":0})"},
        {"/2031", "[]"},
    };
    // The seed is put back once here, since the last change case left transmitProtocol 2 in the
    // row.
    sql_exec(kSeedChannel2);
    const std::string before = camera_tables();
    forget_requests();
    for (const auto& [path, body] : refused) {
        SCOPED_TRACE(body);
        EXPECT_EQ(call(path, body), "");
    }
    EXPECT_EQ(camera_tables(), before);
    EXPECT_TRUE(requests().empty());
}

// A write the store refuses is answered as a failure; nothing is kept and nobody is told.
TEST_F(CameraEdit, FailedStoreWriteAnswersTheFailureForm) {
    // These triggers make every insert or update on camera fail, so each route's write to the
    // store fails.
    sql_exec(
        "CREATE TRIGGER refuse_insert BEFORE INSERT ON camera BEGIN SELECT RAISE(ABORT, 'no'); END;"
        "CREATE TRIGGER refuse_update BEFORE UPDATE ON camera BEGIN SELECT RAISE(ABORT, 'no'); "
        "END;");
    const std::string before = camera_tables();
    const std::pair<const char*, std::string> cases[] = {
        {"/2003", kEditBase},
        {"/2004", kEditBase},
        {"/2017", R"({"id":2,"userName":"root","password":"x"})"},
        {"/2031", R"({"id":2,"transmitProtocol":0})"},
    };
    for (const auto& [path, body] : cases) {
        SCOPED_TRACE(path);
        // The four write routes answer a failed write with the text error form.
        EXPECT_EQ(call(path, body), kTextError);
    }
    // The clear route answers a failed write with the JSON error form instead.
    EXPECT_EQ(call("/2005", R"({"chnid":2})"), kJsonError);
    EXPECT_EQ(camera_tables(), before);  // the osd name and privacy areas were rolled back too
    EXPECT_TRUE(requests().empty());
}

TEST_F(CameraRoute, ProtocolListClearsTheDisplayFlagOfProtocol2) {
    // Protocol 2 is stored with display_model 1 and protocol 1 is set to 1, so the answer can show
    // which flag the list clears.
    sql_exec(
        "INSERT INTO ipc_protocol (id, name, protocolFunction, enable, display_model) "
        "VALUES (2, 'QXSF', 3, 1, 1);"
        "INSERT INTO ipc_model (id, protocol_id, name, alarm_type, default_model) "
        "VALUES (7, 2, 'QX-100', 1, 0), (8, 2, 'QX-200', 2, 1);"
        "UPDATE ipc_protocol SET display_model=1 WHERE id=1");
    EXPECT_EQ(
        call("/2008"),
        kJsonHeader +
            R"({ "protocols": [ )"
            R"({ "id": 0, "name": "ONVIF", "protocolFunction": 0, "enable": 1, "display_model": 0, )"
            R"("models": [ { "id": 0, "name": "ONVIF", "alarm_type": 0, "default_model": 1 } ] }, )"
            R"({ "id": 1, "name": "RTSP", "protocolFunction": 0, "enable": 1, "display_model": 1, )"
            R"("models": [ { "id": 1, "name": "RTSP", "alarm_type": 0, "default_model": 1 } ] }, )"
            R"({ "id": 2, "name": "QXSF", "protocolFunction": 3, "enable": 1, "display_model": 0, )"
            R"("models": [ { "id": 7, "name": "QX-100", "alarm_type": 1, "default_model": 0 }, )"
            R"({ "id": 8, "name": "QX-200", "alarm_type": 2, "default_model": 1 } ] } ] })");
    // The list also writes the cleared flag back to the store. Only protocol 2 changes, while
    // protocol 1 keeps its 1.
    EXPECT_EQ(sql("SELECT id, display_model FROM ipc_protocol ORDER BY id"), "0|0\n1|1\n2|0");
}

TEST_F(CameraRoute, NamesAndPoeSettingsComeFromTheStore) {
    // With max_cameras 3 the name list has three entries. Channels without a stored name are named
    // CAM plus id + 1.
    sql_exec(
        "UPDATE params SET value='3' WHERE key='max_cameras';"
        "UPDATE osd SET name='Gate' WHERE id=1");
    EXPECT_EQ(call("/2012"),
              kJsonHeader +
                  R"({ "IPC": [ { "id": 0, "name": "CAM1" }, { "id": 1, "name": "Gate" }, )"
                  R"({ "id": 2, "name": "CAM3" } ] })");
    // /2016 answers the stored poepsd param and /2018 answers max_poe_num. Both are read again on
    // every call, as the second pair of checks shows.
    EXPECT_EQ(call("/2016"), kTextHeader + "qv5860");
    EXPECT_EQ(call("/2018"), kTextHeader + "0");
    sql_exec(
        "UPDATE params SET value='n3w-pass' WHERE key='poepsd';"
        "UPDATE params SET value='8' WHERE key='max_poe_num'");
    EXPECT_EQ(call("/2016"), kTextHeader + "n3w-pass");
    EXPECT_EQ(call("/2018"), kTextHeader + "8");
    // None of these routes sends anything to the daemon.
    EXPECT_TRUE(requests().empty());
}

// The route table names each route's right: a user without the camera right reads the channel
// list but changes nothing.
TEST_F(CameraRoute, RightsOfTheRoutes) {
    // The user is created with type 2 and the --no-rights option, so only the routes left open to
    // such a user admit it.
    ASSERT_EQ(nvrtest::add_user(sim.root(), "viewer", "viewer-pw", {"--type", "2", "--no-rights"}),
              0);
    std::string viewer = nvrtest::login_cookie(sim.root(), "viewer", "viewer-pw");
    ASSERT_FALSE(viewer.empty());
    const std::string before = camera_tables();
    struct right_case {
        const char* path;
        std::string body;
        const char* status;  // "" when admitted
    };
    const right_case cases[] = {
        {"/2012", "", ""},           {"/2018", "", ""},
        {"/2003", kEditBase, "403"}, {"/2005", R"({"chnid":1})", "403"},
        {"/2016", "", "403"},        {"/2006", R"({"protocol":0})", "403"},
    };
    for (const right_case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string out = call_as(viewer, c.path, c.body);
        // A non-empty status means the route must refuse this user.
        if (*c.status) {
            // rfind with position 0 only matches at the start, so this checks that the output
            // begins with the status line.
            EXPECT_EQ(out.rfind(std::string("Status: ") + c.status, 0), 0u) << out;
        } else {
            EXPECT_EQ(out.find("Status:"), std::string::npos) << out;
        }
    }
    // A call with no cookie gets status 401 even on a route the viewer may read.
    EXPECT_EQ(call_as("", "/2012").rfind("Status: 401", 0), 0u);
    // Nothing in the camera tables may change, even though the refused routes were called with
    // valid bodies.
    EXPECT_EQ(camera_tables(), before);
}

}  // namespace
}  // namespace cameratest

namespace cameratest {
namespace {

// Every route that reads a JSON body, against bodies none of them may act on.
TEST_F(CameraRoute, HostileBodiesChangeNothingAndSendNothing) {
    // These are the 14 routes that parse a JSON body.
    const char* const routes[] = {"/2000", "/2003", "/2004", "/2005", "/2006", "/2011", "/2013",
                                  "/2014", "/2015", "/2017", "/2025", "/2026", "/2031", "/2032"};
    // Every member name these routes read is given as an object, so each route meets a wrong type
    // on whichever member it checks first.
    const std::string wrong_types =
        R"({"id":{},"chnid":{},"name":{},"protocol":{},"cmd":{},"time":{},"ipAddr":{},)"
        R"("macAddr":{},"oIPCAddr":{},"cnt":{},"userName":{},"password":{}})";
    // The bodies cover broken JSON, JSON values that are not objects, 3000 levels of nested arrays
    // and a 20000-character non-JSON text.
    const std::string bodies[] = {
        "{",
        "[]",
        "null",
        "\"text\"",
        "42",
        std::string(3000, '[') + std::string(3000, ']'),
        std::string(20000, 'a'),
        wrong_types,
    };
    const std::string before = camera_tables();
    for (const char* path : routes) {
        // Only read and clear answer bad input with the JSON error form; the others answer with
        // nothing.
        bool json_error_form = std::string(path) == "/2000" || std::string(path) == "/2005";
        for (const std::string& body : bodies) {
            // The trace keeps only the first 40 characters, because some bodies are thousands of
            // characters long.
            SCOPED_TRACE(std::string(path) + " " + body.substr(0, 40));
            EXPECT_EQ(call(path, body), json_error_form ? kJsonError : "");
        }
    }
    EXPECT_EQ(camera_tables(), before);
    EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace cameratest
