// The recorder's alarm inputs and outputs through webcgi, coresim and the store.
#include "webcgi/routes/alarm/alarm.h"

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/store/records_events.h"
#include "tests/harness/json_keys.h"
#include "tests/harness/route_fixture.h"
#include "webcgi/events/actions.h"
#include "webcgi/frame/answer.h"

using namespace nvrtest;

namespace {

// Compared as exact text against route output; the key is unquoted, so it is never parsed as JSON.
constexpr const char* kJsonError = "{status:\"CGI ERROR\"}";

// Builds a JSON schedule of 8 day arrays, each holding 12 identical segments
// ["start","24:00",action]; request_week("07:00", 2) makes every segment ["07:00","24:00",2].
std::string request_week(const std::string& start, int action) {
    std::string day = "[";
    // The comma is left out before the first segment, and before the first day below.
    for (int s = 0; s < 12; ++s)
        day += (s ? "," : "") + std::string("[\"") + start + "\",\"24:00\"," +
               std::to_string(action) + "]";
    day += "]";
    std::string week = "[";
    for (int d = 0; d < 8; ++d) week += (d ? "," : "") + day;
    return week + "]";
}

// value starts as nullptr, so an absent key returns nullptr rather than garbage.
json_object* member(json_object* object, const char* key) {
    json_object* value = nullptr;
    json_object_object_get_ex(object, key, &value);
    return value;
}
// An absent member renders as "(absent)", so two missing members compare equal and a failure
// message still shows something readable.
std::string text(json_object* value) {
    return value ? json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN) : "(absent)";
}

// Snapshots rows 0 to N-1 of a table as raw bytes, for whole-table "nothing changed" comparisons.
template <class Record, int N>
std::vector<std::string> rows(route_fixture& f, const store_table& table) {
    std::vector<std::string> all;
    for (int id = 0; id < N; ++id) all.push_back(bytes_of(f.row<Record>(table, id)));
    return all;
}

// Output N gets name "outN" and durationTime 10 + N, so output 3 is "out3" with 13; every row
// differs, which lets a copy show up in the bytes.
void seed_outputs(route_fixture& f) {
    for (int id = 0; id < kAlarmOutCount; ++id) {
        alarm_out_record output{};
        output.id = id;
        std::snprintf(output.name, sizeof output.name, "out%d", id);
        output.durationTime = 10 + id;
        f.put(alarm_out_table, output, id);
    }
}

}  // namespace

TEST(AlarmOutputs, EditAndCopyToOtherOutputs) {
    route_fixture f;
    seed_outputs(f);
    // The list route returns every seeded output, in id order.
    EXPECT_EQ(f.get("/6020", ""),
              R"([ { "id": 0, "name": "out0", "type": 0, "enable": 0, "durationTime": 10 }, )"
              R"({ "id": 1, "name": "out1", "type": 0, "enable": 0, "durationTime": 11 }, )"
              R"({ "id": 2, "name": "out2", "type": 0, "enable": 0, "durationTime": 12 }, )"
              R"({ "id": 3, "name": "out3", "type": 0, "enable": 0, "durationTime": 13 } ])");

    // A body with only alarmId and enable changes only the enable flag of output 0.
    ASSERT_EQ(f.post("/6022", R"({"alarmId":0,"enable":1})"), "OK");
    EXPECT_EQ(f.row<alarm_out_record>(alarm_out_table, 0).enable, 1);
    EXPECT_EQ(f.request_ids(), (std::vector<int32_t>{kAlarmOutChangedRequest, 3509}));

    // The request log starts afresh here, so the id checks further down see only what the next
    // post sends.
    f.mark();
    // Taken after the enable edit, so before[3] is output 3 as seeded.
    auto before = rows<alarm_out_record, kAlarmOutCount>(f, alarm_out_table);
    // Edits output 0 and copies it onto copyChn [1,2,1]; id 1 appears twice.
    ASSERT_EQ(f.post("/6022", R"({"alarmId":0,"dialog":{"effective":)" + request_week("07:00", 2) +
                                  R"(},"name":"siren","type":1,"durationTime":30,)"
                                  R"("copyChn":[1,2,1],"copyCnt":3})"),
              "OK");
    alarm_out_record edited = f.row<alarm_out_record>(alarm_out_table, 0);
    EXPECT_STREQ(edited.name, "siren");
    // Targets 1 and 2 take enable 1 (set on output 0 by the first post), type 1 and durationTime
    // 30, but keep their own names.
    for (int id : {1, 2}) {
        alarm_out_record target = f.row<alarm_out_record>(alarm_out_table, id);
        EXPECT_EQ(target.enable, 1);
        EXPECT_EQ(target.type, 1);
        EXPECT_EQ(target.durationTime, 30);
        EXPECT_EQ(std::string(target.name), "out" + std::to_string(id));  // names stay
    }
    // Output 3 is not in copyChn and stays byte-identical.
    EXPECT_EQ(bytes_of(f.row<alarm_out_record>(alarm_out_table, 3)), before[3]);
    json_ptr output2(json_tokener_parse(f.post("/6021", R"({"alarmId":2})").c_str()));
    json_ptr output0(json_tokener_parse(f.post("/6021", R"({"alarmId":0})").c_str()));
    // The copied schedule of output 2 renders the same as output 0's.
    EXPECT_EQ(text(member(output2.get(), "effective")), text(member(output0.get(), "effective")));
    EXPECT_NE(text(member(output0.get(), "effective")).find(R"("startTime":"07:00")"),
              std::string::npos);
    // Output 3's schedule was not copied; its first segment keeps action type 0.
    EXPECT_EQ(f.row<weekly_schedule>(alarm_out_schedule_table, 3).days[0].segments[0].action_type,
              0);

    auto sent = f.requests();
    std::vector<int32_t> ids = f.request_ids();
    ids.resize(4);  // the /6021 reads send nothing
    // One 1405 each for outputs 0, 1 and 2, then one 3509; had the duplicate 1 sent again, ids[3]
    // would be 1405.
    EXPECT_EQ(ids, (std::vector<int32_t>{1405, 1405, 1405, 3509}));
    // The three payloads are le32 of the output ids, in order 0, 1, 2.
    EXPECT_EQ(sent[0].payload, le32(0));
    EXPECT_EQ(sent[1].payload, le32(1));
    EXPECT_EQ(sent[2].payload, le32(2));
    // One log for the whole edit: chan_no 1 is alarmId 0 plus one, and mask_low 1 sets bit 0 only,
    // so the copy targets 1 and 2 are not marked.
    auto logged = payload_as<op_log_mask_record>(sent[3]);
    EXPECT_EQ(logged.record.sub_type, 204);
    EXPECT_EQ(logged.record.parameter, kOpLogAlarmOutParameter);
    EXPECT_EQ(logged.record.chan_no, 1);
    EXPECT_EQ(logged.mask_low, 1u);
    EXPECT_EQ(logged.mask_high, 0u);
    EXPECT_STREQ(logged.record.user, "admin");

    // Copying onto itself copies nothing.
    f.mark();
    // A copy list naming only the edited output adds no second 1405.
    ASSERT_EQ(f.post("/6022", R"({"alarmId":2,"copyChn":[2],"copyCnt":1})"), "OK");
    EXPECT_EQ(f.request_ids(), (std::vector<int32_t>{1405, 3509}));
}

// Seeded outputs must come through every rejected post byte-identical, with no request sent.
TEST(AlarmOutputs, BadRequestsChangeNothing) {
    route_fixture f;
    seed_outputs(f);
    auto before = rows<alarm_out_record, kAlarmOutCount>(f, alarm_out_table);
    struct {
        const char* path;
        const char* body;
        const char* answer;
    } const cases[] = {
        {"/6022", R"({"alarmId":4,"enable":1})", "CGI ERROR"},
        {"/6022", R"({"enable":1})", "CGI ERROR"},
        {"/6022", "enable=1", "CGI ERROR"},
        {"/6022", R"({"alarmId":1,"enable":1,"dialog":{"effective":"x"}})", "CGI ERROR"},
        {"/6021", R"({"alarmId":-1})", kJsonError},
        {"/6021", "x", kJsonError},
        {"/6023", R"({"id":4,"enable":1})", ""},
        {"/6023", "x", ""},
    };
    // The body is streamed on failure, so the case at fault is named.
    for (const auto& c : cases) EXPECT_EQ(f.post(c.path, c.body), c.answer) << c.body;
    EXPECT_EQ((rows<alarm_out_record, kAlarmOutCount>(f, alarm_out_table)), before);
    EXPECT_TRUE(f.requests().empty());
}

// Switching output 3 on sends the id and the enable flag as two le32 values, then a 3485 log.
TEST(AlarmOutputs, SwitchSendsThePairAndLogs) {
    route_fixture f;
    ASSERT_EQ(f.post("/6023", R"({"id":3,"enable":1})"), "OK");
    auto sent = f.requests();
    ASSERT_EQ(f.request_ids(), (std::vector<int32_t>{kAlarmOutSwitchRequest, 3485}));
    EXPECT_EQ(sent[0].payload, le32(3) + le32(1));
    auto logged = payload_as<op_log_record>(sent[1]);
    EXPECT_EQ(logged.parameter, kOpLogAlarmOutParameter);
    // chan_no 4 is id 3 plus one.
    EXPECT_EQ(logged.chan_no, 4);
}

TEST(AlarmInputs, EditWithDialogAndCopy) {
    route_fixture f;
    // Every input starts with name "inN", triChannels "0001" with mask 8, and email_pic_enable 1.
    for (int id = 0; id < kAlarmInCount; ++id) {
        alarm_in_record input{};
        input.id = id;
        std::snprintf(input.name, sizeof input.name, "in%d", id);
        std::strcpy(input.triChannels, "0001");
        input.tri_channels_mask = 8;
        input.email_pic_enable = 1;
        f.put(alarm_in_table, input, id);
    }
    auto before = rows<alarm_in_record, kAlarmInCount>(f, alarm_in_table);
    // 64 characters, '1' only at positions 0 and 63.
    std::string selection = "1" + std::string(62, '0') + "1";
    // Edits input 5 and lists copy targets 0, 15, 5 and 16; only 0 and 15 are copied, since 5 is
    // the source and 16 is past the last input.
    std::string body =
        R"({"alarmId":5,"alarmType":1,"name":"door","copyChn":[0,15,5,16],"copyCnt":4,)"
        R"("dialog":{"effective":)" +
        request_week("01:00", 1) + R"(,"ptz":)" + request_week("02:00", 2) + R"(,"white":)" +
        request_week("03:00", 3) +
        R"(,"whiteInfo":[[4,1,9]],"triChnAlarms":["11","0011"],"triAlarms":2,"interval":10,)"
        R"("audioId":3,"email_interval":20,"email_pic_enable":0,"tri_channels_pic":"1",)"
        R"("ptz_interval":4,"alarmout_interval":5,"white_interval":6,"triChannels":")" +
        selection +
        R"(","triSnapshot":"0110","ptzChnId":5,"ptzType":0,)"
        R"("ptzParams":[{"acto_ptz_channel":2,"acto_ptz_type":1,"acto_ptz_preset":7}]}})";
    ASSERT_EQ(f.post("/6027", body), "OK");

    alarm_in_record edited = f.row<alarm_in_record>(alarm_in_table, 5);
    EXPECT_STREQ(edited.name, "door");
    EXPECT_EQ(edited.type, 1);
    EXPECT_EQ(edited.enable, 2);      // "interval" given
    EXPECT_EQ(edited.email_mark, 2);  // "email_interval" given
    EXPECT_EQ(edited.interval, 10);
    EXPECT_EQ(std::string(edited.triChannels), selection);
    // Character i of triChannels maps to mask bit i ("0001" pairs with 8 above); here only
    // position 0 shows, giving 1, and position 63 does not.
    EXPECT_EQ(edited.tri_channels_mask, 1);
    EXPECT_STREQ(edited.triSnapshot, "0110");
    EXPECT_STREQ(edited.triChnAlarms[1], "0011");
    // Inputs other than 0, 5 and 15 must be byte-identical to the snapshot.
    for (int id = 0; id < kAlarmInCount; ++id) {
        SCOPED_TRACE(id);
        alarm_in_record row = f.row<alarm_in_record>(alarm_in_table, id);
        if (id != 0 && id != 15) {
            if (id != 5) EXPECT_EQ(bytes_of(row), before[static_cast<size_t>(id)]);
            continue;
        }
        // A copy target is its old row with the copied fields overwritten; name, triChannels,
        // tri_channels_mask and email_pic_enable (still 1, though the body sent 0) stay as they
        // were.
        alarm_in_record expected{};
        std::memcpy(&expected, before[static_cast<size_t>(id)].data(), sizeof expected);
        expected.type = 1;
        expected.enable = 2;
        expected.interval = 10;
        expected.audioId = 3;
        expected.email_mark = 2;
        expected.email_interval = 20;
        std::strcpy(expected.triSnapshot, "0110");
        expected.triAlarms = 2;
        expected.ptz_interval = 4;
        expected.alarmout_interval = 5;
        expected.white_interval = 6;
        // triChnAlarms is taken from the edited row instead of being spelled out again.
        std::memcpy(expected.triChnAlarms, edited.triChnAlarms, sizeof expected.triChnAlarms);
        EXPECT_EQ(bytes_of(row), bytes_of(expected));
    }
    // Bits 0, 5 and 15 give 0x8021; one request carries the mask of every changed input.
    uint64_t changed = 1 | (1u << 5) | (1u << 15);
    ASSERT_EQ(f.request_ids(), (std::vector<int32_t>{kAlarmInsChangedRequest}));
    EXPECT_EQ(f.requests()[0].payload, bytes_of(changed));

    // The copy target shows the edited input's schedules and lists.
    json_ptr source(json_tokener_parse(f.post("/6026", R"({"alarmId":5})").c_str()));
    json_ptr target(json_tokener_parse(f.post("/6026", R"({"alarmId":15})").c_str()));
    ASSERT_TRUE(source && target);
    // Schedules and lists copied to input 15 must render exactly as input 5's.
    for (const char* key : {"effective", "audible", "ptz", "white", "whiteInfo", "ptzParams"})
        EXPECT_EQ(text(member(target.get(), key)), text(member(source.get(), key))) << key;
    // The triple [4,1,9] comes back as chnid, mode and time.
    EXPECT_EQ(text(member(source.get(), "whiteInfo")), R"([{"chnid":4,"mode":1,"time":9}])");
    // A ptzParams entry gains acto_ptz_patrol 0 when it is not sent.
    EXPECT_EQ(
        text(member(source.get(), "ptzParams")),
        R"([{"acto_ptz_channel":2,"acto_ptz_type":1,"acto_ptz_preset":7,"acto_ptz_patrol":0}])");
    // The exact key order of the /6026 answer.
    const std::vector<std::string> keys = {"alarmId",
                                           "name",
                                           "alarmType",
                                           "enable",
                                           "triAlarms",
                                           "interval",
                                           "email_interval",
                                           "email_pic_enable",
                                           "tri_channels_pic",
                                           "ptz_interval",
                                           "alarmout_interval",
                                           "triChannels",
                                           "triSnapshot",
                                           "effective",
                                           "audible",
                                           "email",
                                           "ptz",
                                           "triChnAlarms",
                                           "white",
                                           "whiteInfo",
                                           "white_interval",
                                           "audioId",
                                           "audioIdMask",
                                           "ptzParams"};
    EXPECT_EQ(nvrtest::json_keys(json_object_to_json_string(source.get())), keys);
    // The copy target keeps its own name and id.
    EXPECT_EQ(text(member(target.get(), "name")), R"("in15")");
    EXPECT_EQ(text(member(target.get(), "alarmId")), "15");
}

// Starts from the store's factory rows, with no seeding.
TEST(AlarmInputs, BadRequestsChangeNothing) {
    route_fixture f;
    auto before = rows<alarm_in_record, kAlarmInCount>(f, alarm_in_table);
    struct {
        const char* path;
        const char* body;
        const char* answer;
    } const cases[] = {
        {"/6027", R"({"alarmId":16,"name":"x"})", kJsonError},
        {"/6027", R"({"alarmId":-1,"name":"x"})", kJsonError},
        {"/6027", R"({"alarmId":1,"name":"x")", kJsonError},
        {"/6027", R"({"alarmId":1,"name":"x","dialog":{"email":{}}})", kJsonError},
        {"/6027", R"({"alarmId":1,"name":"x","dialog":{"ptzParams":[],"ptzType":40}})", kJsonError},
        {"/6026", R"({"alarmId":16})", kJsonError},
        {"/6062",
         R"({"alarm":{"id":1,"enable":3,"type":0,"triChannels":"","triAlarms":0,)"
         R"("interval":0}})",
         ""},
        {"/6062",
         R"({"alarm":{"id":1,"enable":1,"type":2,"triChannels":"","triAlarms":0,)"
         R"("interval":0}})",
         ""},
        {"/6064",
         R"({"alarm":{"id":16,"enable":1,"type":0,"triChannels":"","triAlarms":0,)"
         R"("interval":0}})",
         ""},
        {"/6064", R"({"alarm":{"id":1,"enable":1,"type":0,"triAlarms":0,"interval":0}})", ""},
        {"/6064",
         R"({"alarm":{"id":1,"enable":1,"type":0,"triChannels":"","triAlarms":-1,)"
         R"("interval":0}})",
         ""},
        {"/6063", R"({"alarm":{"camId":16,"name":"x"}})", ""},
        {"/6063", "{", ""},
    };
    // The body is streamed on failure, so the case at fault is named.
    for (const auto& c : cases) EXPECT_EQ(f.post(c.path, c.body), c.answer) << c.body;
    EXPECT_EQ((rows<alarm_in_record, kAlarmInCount>(f, alarm_in_table)), before);
    EXPECT_TRUE(f.requests().empty());
}

TEST(AlarmInputs, ShortFormRoutes) {
    route_fixture f;
    // Gives input 2 an audioId and triChannels first, so the /6062 result below shows they are
    // dropped.
    ASSERT_EQ(f.post("/6027", R"({"alarmId":2,"dialog":{"audioId":4,"triChannels":"1"}})"), "OK");
    // Only the /6062 post's requests are checked below.
    f.mark();
    std::string week = request_week("05:00", 1);
    ASSERT_EQ(f.post("/6062", R"({"alarm":{"id":2,"enable":1,"name":"gate","type":1,)"
                              R"("triChannels":"0001","triAlarms":3,"interval":4},"schedule":)" +
                                  week + "}"),
              "OK");
    alarm_in_record input = f.row<alarm_in_record>(alarm_in_table, 2);
    alarm_in_record expected{};
    expected.id = 2;
    expected.enable = 1;
    std::strcpy(expected.name, "gate");
    expected.type = 1;
    // "0001" is stored only as mask bit 3 (8); the triChannels text stays empty.
    expected.tri_channels_mask = 8;
    expected.triAlarms = 3;
    expected.interval = 4;
    // audioId 4 from the first post is gone, so the row is rebuilt from zero.
    EXPECT_EQ(bytes_of(input), bytes_of(expected));  // built from zero
    weekly_schedule schedule = f.row<weekly_schedule>(alarm_in_schedule_table, 2);
    // Every day's last segment, index 11, holds the legacy action type with the sent start time.
    for (const schedule_day& day : schedule.days) {
        EXPECT_EQ(day.segments[11].action_type, kAlarmInLegacyActionType);
        EXPECT_STREQ(day.segments[11].start_time, "05:00");
    }
    EXPECT_EQ(f.request_ids(), (std::vector<int32_t>{kAlarmInChangedRequest, 3485}));
    auto logged = payload_as<op_log_record>(f.requests()[1]);
    EXPECT_EQ(logged.parameter, kOpLogAlarmInParameter);
    // chan_no 3 is id 2 plus one.
    EXPECT_EQ(logged.chan_no, 3);
    EXPECT_EQ(f.requests()[0].payload, le32(2));

    // The input id is passed as the GET query.
    json_ptr read(json_tokener_parse(f.get("/6061", "2").c_str()));
    EXPECT_EQ(text(member(read.get(), "alarm")),
              R"({"id":2,"enable":1,"name":"gate","type":1,"triChannels":"","triAlarms":3,)"
              R"("interval":4,"triSnapshot":""})");
    EXPECT_NE(text(member(read.get(), "schedule")).find(R"("startTime":"05:00")"),
              std::string::npos);

    // This route rewrites name, mask ("11" gives 3) and interval.
    ASSERT_EQ(f.post("/6064", R"({"alarm":{"id":2,"enable":0,"name":"gate2","type":0,)"
                              R"("triChannels":"11","triAlarms":1,"interval":9}})"),
              "OK");
    input = f.row<alarm_in_record>(alarm_in_table, 2);
    EXPECT_EQ(input.enable, 1);  // not changed by this route
    EXPECT_STREQ(input.name, "gate2");
    EXPECT_EQ(input.tri_channels_mask, 3);
    EXPECT_STREQ(input.triChannels, "");
    EXPECT_EQ(input.interval, 9);

    // /6063 changes name and enable but leaves interval 9 from the previous post.
    ASSERT_EQ(f.post("/6063", R"({"alarm":{"camId":2,"name":"back","type":1,"enable":2}})"), "OK");
    input = f.row<alarm_in_record>(alarm_in_table, 2);
    EXPECT_STREQ(input.name, "back");
    EXPECT_EQ(input.enable, 2);
    EXPECT_EQ(input.interval, 9);
}

TEST(AlarmNames, RecorderAndCameraNames) {
    route_fixture f;
    // Stored at row 1 * 64 + 63 = 127; it shows as the second entry of camera 63's pair.
    alarm_chn_in_name_record in_name{63, 1, "cam-in"};
    f.put(alarm_chnIn_event_name_table, in_name, 1 * 64 + 63);
    // Stored at row 0; it shows as the first entry of camera 0's pair.
    alarm_chn_out_name_record out_name{0, 0, 5, "cam-out"};
    f.put(alarm_chnOut_event_name_table, out_name, 0);
    // Renames recorder input 15, which the name list and /6060 must both show.
    ASSERT_EQ(f.post("/6063", R"({"alarm":{"camId":15,"name":"last"}})"), "OK");

    json_ptr inputs(json_tokener_parse(f.get("/6034", "").c_str()));
    json_ptr outputs(json_tokener_parse(f.get("/6032", "").c_str()));
    ASSERT_TRUE(inputs && outputs);
    json_object* nvr_in = member(inputs.get(), "nvr");
    // 16 recorder inputs, 64 cameras and 4 recorder outputs.
    ASSERT_EQ(json_object_array_length(nvr_in), 16u);
    EXPECT_EQ(text(json_object_array_get_idx(nvr_in, 15)), R"("last")");
    json_object* cameras = member(inputs.get(), "camera");
    ASSERT_EQ(json_object_array_length(cameras), 64u);
    EXPECT_EQ(text(json_object_array_get_idx(cameras, 63)), R"(["","cam-in"])");
    EXPECT_EQ(json_object_array_length(member(outputs.get(), "nvr")), 4u);
    EXPECT_EQ(text(json_object_array_get_idx(member(outputs.get(), "camera"), 0)),
              R"(["cam-out",""])");

    std::string list = f.get("/6060", "");
    EXPECT_NE(
        list.find(
            R"({ "id": 15, "enable": 0, "name": "last", "type": 0, "triChannels": "", "triAlarms": 0 })"),
        std::string::npos)
        << list;
}

namespace store_busy {

// While another writer holds the store, a route must change nothing and say so: its writes may
// not commit one by one behind its failure answer, and the daemon hears nothing.
TEST(AlarmStoreBusy, ChangeWithoutTheWriteLockChangesNothing) {
    nvrtest::route_fixture f;
    f.sim.time_scale = "0.01";  // the store waits 100 ms for the lock instead of 10 s
    alarm_in_record before = f.row<alarm_in_record>(alarm_in_table, 3);
    sqlite3* holder = nullptr;
    // A second connection to the same store file.
    ASSERT_EQ(sqlite3_open(f.db().c_str(), &holder), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once and keeps it until the rollback.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    f.mark();
    std::string answer =
        f.post("/6063", R"({"alarm":{"camId":3,"name":"renamed","type":1,"enable":1}})");
    // Released only after the route returns, so the whole call ran without the lock.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    // Any answer other than "OK" is accepted.
    EXPECT_NE(answer, "OK");
    alarm_in_record after = f.row<alarm_in_record>(alarm_in_table, 3);
    EXPECT_EQ(nvrtest::bytes_of(after), nvrtest::bytes_of(before));
    EXPECT_TRUE(f.request_ids().empty());
}

}  // namespace store_busy
