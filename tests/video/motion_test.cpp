// Motion detection routes through webcgi, coresim and the store.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/store/records_events.h"
#include "tests/harness/json_keys.h"
#include "tests/harness/route_fixture.h"
#include "webcgi/events/actions.h"
#include "webcgi/frame/answer.h"
#include "webcgi/routes/video/video.h"

using namespace nvrtest;

namespace {

// Routes compare their error answer against this exact text rather than parsing it, so the
// spelling, including the unquoted key, has to match.
constexpr const char* kJsonError = "{status:\"CGI ERROR\"}";

// 8 x 12 copies of a segment, in the request form (plain) or as json-c prints an answer.
std::string week_of(const std::string& segment, bool answer = true) {
    // The answer form copies json-c's spaced printing ("[ a, b ]"), and the request form is
    // compact ("[a,b]"); only the separators differ between them.
    std::string open = answer ? "[ " : "[", comma = answer ? ", " : ",",
                close = answer ? " ]" : "]";
    // A day holds 12 copies of the segment, and a week holds 8 days, so a week has 96 segments;
    // MotionSettings reads day index 7, segment 11 as the last slot.
    std::string day = open;
    for (int s = 0; s < 12; ++s) day += (s ? comma : "") + segment;
    day += close;
    std::string week = open;
    for (int d = 0; d < 8; ++d) week += (d ? comma : "") + day;
    return week + close;
}
// An unset schedule reads back like this: every segment has empty times and action type 0, in
// json-c's printing.
const std::string kEmptyWeek = week_of(R"({ "startTime": "", "endTime": "", "actionType": 0 })");

// A request-form week whose every segment holds 31-character times.
std::string full_week(char tag, int action) {
    // The times are 31 tag characters long, and MotionSettings reads an end time back as exactly
    // these 31 characters, so full-length times come through the store whole.
    std::string time(31, tag);
    // In the request form a segment is the positional array [start, end, action], while answers
    // give it as an object with named members.
    return week_of("[\"" + time + "\",\"" + time + "\"," + std::to_string(action) + "]", false);
}
std::string full_week_answer(char tag, int action) {
    std::string time(31, tag);
    return week_of(R"({ "startTime": ")" + time + R"(", "endTime": ")" + time +
                   R"(", "actionType": )" + std::to_string(action) + " }");
}

// Starting at nullptr means that a missing key, or a value that is not an object, comes back as
// null.
json_object* member(json_object* object, const char* key) {
    json_object* value = nullptr;
    json_object_object_get_ex(object, key, &value);
    return value;
}
std::string text(json_object* value) {
    // Printing uses json-c's default spaced form, so results compare directly with the answer-form
    // strings; "(absent)" turns a missing member into a readable mismatch instead of a null
    // dereference.
    return value ? json_object_to_json_string(value) : "(absent)";
}

// Every motion row and the schedules of a few channels, to show that nothing changed.
std::string store_state(route_fixture& f) {
    // Every motion row is read, and the schedules of channel 0, channel 3 and channel 63 are
    // added; the byte strings are concatenated so that a single string comparison catches any
    // change.
    std::string state;
    for (int channel = 0; channel < kStoreChannels; ++channel)
        state += bytes_of(f.row<motion_record>(motion_table, channel));
    for (int channel : {0, 3, 63}) {
        for (const store_table* table : {&motion_effective_schedule_table, &motion_schedule_table,
                                         &motion_email_schedule_table, &motion_ptz_schedule_table})
            state += bytes_of(f.row<weekly_schedule>(*table, channel));
    }
    return state;
}

}  // namespace

// Channel 7 is never written, so the read must return the defaults.
TEST(MotionRead, FreshChannelShowsZerosEmptySchedulesAndLists) {
    route_fixture f;
    json_ptr answer(json_tokener_parse(f.post("/6010", R"({"chnid":7})").c_str()));
    ASSERT_TRUE(answer);
    const std::vector<std::string> keys = {"chnid",
                                           "enable",
                                           "sensitivity",
                                           "triChannels",
                                           "triAlarms",
                                           "interval",
                                           "enableMS",
                                           "motionTable",
                                           "email_enable",
                                           "email_interval",
                                           "email_pic_enable",
                                           "tri_channels_pic",
                                           "ptz_interval",
                                           "alarmout_interval",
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
    // The keys are compared as an ordered vector, so a reordered answer fails just as a missing
    // key does.
    EXPECT_EQ(nvrtest::json_keys(json_object_to_json_string(answer.get())), keys);
    EXPECT_EQ(json_object_get_int(member(answer.get(), "chnid")), 7);
    for (const char* schedule : {"effective", "audible", "email", "ptz", "white"})
        EXPECT_EQ(text(member(answer.get(), schedule)), kEmptyWeek) << schedule;
    EXPECT_EQ(text(member(answer.get(), "triChnAlarms")), R"([ "", "" ])");
    EXPECT_EQ(text(member(answer.get(), "whiteInfo")), "[ ]");
    EXPECT_EQ(text(member(answer.get(), "ptzParams")), "[ ]");
    EXPECT_EQ(text(member(answer.get(), "motionTable")), R"("")");

    // These cover a body that does not parse, channel ids 64 and -1 outside the range 0 to 63, and
    // a top-level array; each of them gets the JSON error text.
    for (const char* bad : {"not json", R"({"chnid":64})", R"({"chnid":-1})", "[7]"})
        EXPECT_EQ(f.post("/6010", bad), kJsonError) << bad;
    // None of the rejected reads may reach the daemon.
    EXPECT_TRUE(f.requests().empty());
}

TEST(MotionActions, WriteThenReadGivesTheSameDocument) {
    route_fixture f;
    // Audio file slot 2 is enabled so that audioId 2 is accepted; the read then reports
    // audioIdMask 4, which is 1 << 2.
    alarm_audio_file_record slot{};
    slot.id = 2;
    slot.enable = 1;
    f.put(alarm_audio_file_slot_table, slot, 2);

    // The 64 characters select only channel 0 and channel 63.
    std::string selection = "1" + std::string(62, '0') + "1";
    std::string white_info;
    std::string white_answer;
    // There are 16 whiteInfo entries for channels 0, 4, up to 60, with times 60 to 75, built once
    // in request form and once in json-c's answer form.
    for (int i = 0; i < 16; ++i) {
        white_info += (i ? "," : "") + std::string("{\"chnid\":") + std::to_string(i * 4) +
                      ",\"mode\":2,\"time\":" + std::to_string(60 + i) + "}";
        white_answer += (i ? ", " : "") + std::string("{ \"chnid\": ") + std::to_string(i * 4) +
                        ", \"mode\": 2, \"time\": " + std::to_string(60 + i) + " }";
    }
    // Two requests: a body holds at most 30719 bytes, and five full schedules are more.
    std::string schedules = R"({"chnid":63,"effective":)" + full_week('e', 1) + R"(,"audible":)" +
                            full_week('a', 2) + R"(,"email":)" + full_week('m', 3) + "}";
    std::string body = R"({"chnid":63,"ptz":)" + full_week('p', 4) + R"(,"white":)" +
                       full_week('w', 5) + R"(,"whiteInfo":[)" + white_info +
                       R"(],"triChnAlarms":[")" + selection +
                       R"(","01"],"enable":1,"triAlarms":3,"interval":30,"audioId":2,)"
                       R"("email_interval":40,"email_pic_enable":1,"tri_channels_pic":")" +
                       selection +
                       R"(","ptz_interval":50,"alarmout_interval":60,)"
                       R"("white_interval":70,"triChannels":")" +
                       selection + R"("})";
    // Both bodies must stay under the 30719-byte limit, or the route would reject them before it
    // wrote anything.
    ASSERT_LT(schedules.size(), 30719u);
    ASSERT_LT(body.size(), 30719u);
    ASSERT_EQ(f.post("/6117", schedules), "OK");
    ASSERT_EQ(f.post("/6117", body), "OK");
    auto sent = f.requests();
    // Each post sends one request; the second post's request carries channel 63 as a little-endian
    // 32-bit value.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].id, kMotionChangedRequest);
    EXPECT_EQ(sent[1].payload, le32(63));

    // The mask is built from the text by position: character i set means bit i, so "0101" gives
    // bits 1 and 3, which is 10.
    motion_record stored = f.row<motion_record>(motion_table, 63);
    EXPECT_EQ(stored.tri_channels_mask, 1);  // channel 63 lives only in the text
    EXPECT_EQ(std::string(stored.triChannels), selection);

    json_ptr answer(json_tokener_parse(f.post("/6010", R"({"chnid":63})").c_str()));
    ASSERT_TRUE(answer);
    struct {
        const char* key;
        std::string value;
    } const expected[] = {
        {"enable", "1"},
        {"triChannels", "\"" + selection + "\""},
        {"triAlarms", "3"},
        {"interval", "30"},
        {"email_enable", "0"},
        {"email_interval", "40"},
        {"email_pic_enable", "1"},
        {"tri_channels_pic", "\"" + selection + "\""},
        {"ptz_interval", "50"},
        {"alarmout_interval", "60"},
        {"effective", full_week_answer('e', 1)},
        {"audible", full_week_answer('a', 2)},
        {"email", full_week_answer('m', 3)},
        {"ptz", full_week_answer('p', 4)},
        {"white", full_week_answer('w', 5)},
        {"triChnAlarms", "[ \"" + selection + "\", \"01\" ]"},
        {"whiteInfo", "[ " + white_answer + " ]"},
        {"white_interval", "70"},
        {"audioId", "2"},
        {"audioIdMask", "4"},
    };
    for (const auto& e : expected) EXPECT_EQ(text(member(answer.get(), e.key)), e.value) << e.key;

    // Absent members keep what is stored; the record is written only with a record member.
    ASSERT_EQ(f.post("/6117", R"({"chnid":63,"interval":31})"), "OK");
    // Only interval changed; the effective schedule read through /6153 is still the one written
    // earlier.
    EXPECT_EQ(f.row<motion_record>(motion_table, 63).interval, 31);
    EXPECT_EQ(f.get("/6153", "63"), text(member(answer.get(), "effective")));
    ASSERT_EQ(f.post("/6117", R"({"chnid":63,"audible":[]})"), "OK");
    // /6011 reads the schedule that "audible" writes, so an empty array clears it.
    EXPECT_EQ(f.get("/6011", "63"), kEmptyWeek);
    // The schedule-only post leaves the record alone, so interval keeps the 31 written just
    // before.
    EXPECT_EQ(f.row<motion_record>(motion_table, 63).interval, 31);
}

TEST(MotionActions, BadInputChangesNothing) {
    route_fixture f;
    // Channel 3 is seeded so that a partial write by any bad case would show up in store_state.
    ASSERT_EQ(f.post("/6117", R"({"chnid":3,"interval":9,"effective":)" + full_week('x', 1) + "}"),
              "OK");
    // Marking here means requests() counts only what the bad posts send.
    f.mark();
    std::string before = store_state(f);
    // The failure answer depends on the route: /6117 answers with the JSON error text; /6012,
    // /6013, /6112, /6113 and /6114 answer with nothing; /6118, /6119, /6152 and /6159 answer "CGI
    // ERROR" for a bad camId but nothing for an empty or null body.
    struct {
        const char* path;
        std::string body;
        std::string answer;
    } const cases[] = {
        {"/6117", "{\"chnid\":3,", kJsonError},
        {"/6117", R"({"chnid":64,"interval":1})", kJsonError},
        {"/6117", R"({"chnid":3,"interval":1,"effective":"always"})", kJsonError},
        {"/6117", R"({"chnid":3,"interval":1,"whiteInfo":{"chnid":1}})", kJsonError},
        {"/6117", R"({"chnid":3,"interval":1,"effective":[[["a","b",1]],5]})", kJsonError},
        {"/6012",
         R"({"camId":3,"enable":3,"sensitivity":1,"triChannels":"","triAlarms":0,)"
         R"("interval":0,"motionTable":"","enableMS":0})",
         ""},
        {"/6012",
         R"({"camId":64,"enable":1,"sensitivity":1,"triChannels":"","triAlarms":0,)"
         R"("interval":0,"motionTable":"","enableMS":0})",
         ""},
        {"/6012",
         R"({"camId":3,"enable":1,"sensitivity":-1,"triChannels":"","triAlarms":0,)"
         R"("interval":0,"motionTable":"","enableMS":0})",
         ""},
        {"/6012",
         R"({"camId":3,"enable":1,"sensitivity":1,"triAlarms":0,)"
         R"("interval":0,"motionTable":"","enableMS":0})",
         ""},
        {"/6013", R"({"camId":3,"schedule":{"days":1}})", ""},
        {"/6013", R"({"camId":99,"schedule":[]})", ""},
        {"/6112", R"({"chnid":70,"copyChn":[3],"copyCnt":1})", ""},
        {"/6112", R"({"chnid":1,"dialog":{"ptz":1},"copyChn":[3],"copyCnt":1})", ""},
        {"/6112",
         R"({"chnid":1,"dialog":{"ptzParams":[],"ptzChnId":64},"copyChn":[3],)"
         R"("copyCnt":1})",
         ""},
        {"/6113", R"({"camId":64,"sensitivity":1})", ""},
        {"/6113", R"({"camId":3,"schedule":7})", ""},
        {"/6114", R"({"camId":-1,"sensitivity":1})", ""},
        {"/6118", R"({"camId":-1,"enable":1})", "CGI ERROR"},
        {"/6118", R"({"camId":64,"enable":1})", "CGI ERROR"},
        {"/6119", R"({"camId":-2,"type":2,"triAlarms":1})", "CGI ERROR"},
        {"/6152", R"({"camId":-1,"schedule":[]})", "CGI ERROR"},
        {"/6159", R"({"camId":64,"schedule":[]})", "CGI ERROR"},
        {"/6118", "", ""},
        {"/6119", "null", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f.post(c.path, c.body), c.answer) << c.path << " " << c.body;
    }
    // No case may touch a motion row or a sampled schedule, and no case may send a request.
    EXPECT_EQ(store_state(f), before);
    EXPECT_TRUE(f.requests().empty());
}

TEST(MotionDetection, StrictWriteReplacesTheRecordAndTellsTheCamera) {
    route_fixture f;
    // Fields are seeded that the strict write does not carry, so the test can show they are
    // cleared.
    ASSERT_EQ(f.post("/6117", R"({"chnid":4,"email_interval":9,"white_interval":5,"audioId":1})"),
              "OK");
    f.mark();
    std::string table(400, 'g');
    for (int enable_ms : {0, 1}) {
        SCOPED_TRACE(enable_ms);
        std::string body = R"({"camId":4,"enable":2,"sensitivity":60,"triChannels":"0101",)"
                           R"("triAlarms":3,"interval":10,"motionTable":")" +
                           table + R"(","enableMS":)" + std::to_string(enable_ms) + "}";
        ASSERT_EQ(f.post("/6012", body), "OK");

        // The expected record starts zeroed, so email_interval, white_interval and audioId, all
        // seeded above, must come back 0: the strict write replaces the whole record.
        motion_record expected{};
        expected.id = 4;
        expected.enable = 2;
        expected.sensitivity = 60;
        expected.triAlarms = 3;
        expected.interval = 10;
        expected.enableMS = enable_ms;
        // Of the 400 characters sent, the stored detection table keeps only the first 367.
        std::memset(expected.motionTable, 'g', 367);
        std::strcpy(expected.triChannels, "0101");
        // "0101" sets bits 1 and 3, which is 2 + 8 = 10.
        expected.tri_channels_mask = 10;
        EXPECT_EQ(bytes_of(f.row<motion_record>(motion_table, 4)), bytes_of(expected));

        auto sent = f.requests();
        std::vector<int32_t> ids = f.request_ids();
        std::vector<int32_t> wanted = {kMotionChangedRequest, kCameraMotionSetRequest,
                                       kMotionMsStateRequest, 3485};
        // The all-day schedule request is sent only when enableMS is 1, and it goes before the
        // trailing 3485 request.
        if (enable_ms) wanted.insert(wanted.begin() + 3, kMotionAllDayRequest);
        ASSERT_EQ(ids, wanted);
        EXPECT_EQ(sent[0].payload, le32(4));

        camera_motion_message camera{};
        // The camera message carries only the first 299 characters of the table.
        std::memset(camera.map, 'g', 299);
        camera.sensitivity = 60;
        camera.channel = 4;
        EXPECT_EQ(sent[1].payload, bytes_of(camera));

        motion_ms_state state{};
        state.channel = 4;
        state.enable_ms = enable_ms;
        EXPECT_EQ(sent[2].payload, bytes_of(state));
        if (enable_ms) {
            auto week = payload_as<motion_allday_schedule>(sent[3]);
            EXPECT_EQ(week.channel, 4);
            EXPECT_EQ(week.targets.count, 0);
            for (int d = 0; d < 7; ++d) {
                EXPECT_EQ(week.days[d].day, d);
                EXPECT_EQ(week.days[d].enabled, 1);
                // Each of the 7 days is enabled, with segment 3 running from hour 0 to hour 24.
                EXPECT_EQ(week.days[d].segments[3].end_hour, 24);
                EXPECT_EQ(week.days[d].segments[3].start_hour, 0);
            }
        }
        auto log = payload_as<op_log_record>(sent.back());
        EXPECT_EQ(log.sub_type, 204);
        EXPECT_EQ(log.parameter, kOpLogMotionParameter);
        // The log numbers channels from one, so channel 4 is logged as 5.
        EXPECT_EQ(log.chan_no, 5);
        EXPECT_STREQ(log.user, "admin");
        // Marking again keeps the first pass's requests out of the second pass's checks.
        f.mark();
    }
}

TEST(MotionCopy, CopiesExactlyTheMaskedChannels) {
    route_fixture f;
    // Distinct records everywhere, with their own detection areas.
    for (int channel = 0; channel < kStoreChannels; ++channel) {
        motion_record own{};
        own.id = channel;
        own.interval = 100 + channel;
        std::snprintf(own.motionTable, sizeof own.motionTable, "area%d", channel);
        f.put(motion_table, own, channel);
    }
    std::vector<motion_record> before;
    for (int channel = 0; channel < kStoreChannels; ++channel)
        before.push_back(f.row<motion_record>(motion_table, channel));

    // The dialog carries the record and schedule for the source channel; sensitivity, enableMS and
    // motionTable are sent at the top level; copyChn includes 70 and -1, which lie outside the
    // channel range.
    std::string body =
        R"({"chnid":5,"dialog":{"chnid":5,"interval":7,"triChannels":"11","effective":)" +
        full_week('c', 2) +
        R"(,"ptzChnId":5,"ptzType":1,"ptzParams":[{"acto_ptz_channel":3,"acto_ptz_type":1,)"
        R"("acto_ptz_preset":4}]},"sensitivity":77,"enableMS":1,"motionTable":"sent-area",)"
        R"("copyChn":[0,31,32,63,70,-1],"copyCnt":6})";
    ASSERT_EQ(f.post("/6112", body), "OK");

    // Only the in-range targets count; 70 and -1 are dropped, and the source channel 5 is not in
    // the list.
    uint64_t mask = 1 | (uint64_t{1} << 31) | (uint64_t{1} << 32) | (uint64_t{1} << 63);
    motion_record source = f.row<motion_record>(motion_table, 5);
    EXPECT_EQ(source.interval, 7);
    EXPECT_EQ(source.tri_channels_mask, 3);
    // The dialog's values land on the source row, but the top-level sensitivity does not.
    EXPECT_EQ(source.sensitivity, 0);  // the source keeps its own
    for (int channel = 0; channel < kStoreChannels; ++channel) {
        SCOPED_TRACE(channel);
        motion_record row = f.row<motion_record>(motion_table, channel);
        if (channel == 5) continue;
        // Channels that are not in the mask must keep their rows byte for byte.
        if (!((mask >> channel) & 1)) {
            EXPECT_EQ(bytes_of(row), bytes_of(before[static_cast<size_t>(channel)]));
            continue;
        }
        // A target becomes the source row with its own id, the top-level sensitivity and enableMS,
        // and its own earlier detection area; the sent "sent-area" does not replace it.
        motion_record expected = source;
        expected.id = channel;
        expected.sensitivity = 77;
        expected.enableMS = 1;
        std::memcpy(expected.motionTable, before[static_cast<size_t>(channel)].motionTable,
                    sizeof expected.motionTable);
        EXPECT_EQ(bytes_of(row), bytes_of(expected));
    }
    // The effective schedule is copied to the targets; channel 62 is not a target and stays empty.
    EXPECT_EQ(f.get("/6153", "63"), full_week_answer('c', 2));
    EXPECT_EQ(f.get("/6153", "62"), kEmptyWeek);
    json_ptr target(json_tokener_parse(f.post("/6010", R"({"chnid":32})").c_str()));
    // The copied PTZ parameter reads back with acto_ptz_patrol filled in as 0.
    EXPECT_EQ(text(member(target.get(), "ptzParams")),
              R"([ { "acto_ptz_channel": 3, "acto_ptz_type": 1, "acto_ptz_preset": 4, )"
              R"("acto_ptz_patrol": 0 } ])");

    // The requests, in order, byte for byte.
    std::vector<journal_entry> sent;
    // Once six requests are kept, any further 3485 requests are dropped, so the check does not
    // depend on how many of them follow.
    for (const journal_entry& entry : f.requests()) {
        if (entry.id != 3485 || sent.size() < 6) sent.push_back(entry);
    }
    ASSERT_GE(sent.size(), 6u);
    std::vector<int32_t> ids;
    for (size_t i = 0; i < 6; ++i) ids.push_back(sent[i].id);
    EXPECT_EQ(ids, (std::vector<int32_t>{kMotionChangedRequest, kOpLogMaskRequestId,
                                         kMotionAreaCopyRequest, kMotionCopiedRequest,
                                         kMotionMsStateRequest, kMotionAllDayCopyRequest}));
    EXPECT_EQ(sent[0].payload, le32(5));
    auto logged = payload_as<op_log_mask_record>(sent[1]);
    EXPECT_EQ(logged.record.sub_type, 204);
    EXPECT_EQ(logged.record.parameter, kOpLogMotionParameter);
    // The low word holds channels 0 and 31, and the high word holds channels 32 and 63, so both
    // words are 0x80000001.
    EXPECT_EQ(logged.mask_low, 0x80000001u);
    EXPECT_EQ(logged.mask_high, 0x80000001u);

    motion_targets targets{};
    // Targets are listed in ascending channel order and counted in targets.count.
    for (int channel : {0, 31, 32, 63}) targets.channels[targets.count++] = channel;
    motion_area_copy area{};
    std::strcpy(area.motion_table, "sent-area");
    area.sensitivity = 77;
    area.source = 5;
    area.enable_ms = 1;
    area.targets = targets;
    EXPECT_EQ(sent[2].payload, bytes_of(area));
    // The mask is sent as its raw 8 bytes.
    EXPECT_EQ(sent[3].payload, bytes_of(mask));
    motion_ms_state state{5, 1, targets};
    EXPECT_EQ(sent[4].payload, bytes_of(state));
    auto week = payload_as<motion_allday_schedule>(sent[5]);
    // The all-day copy names channel 0 rather than source channel 5, and it carries the same
    // targets.
    EXPECT_EQ(week.channel, 0);
    EXPECT_EQ(bytes_of(week.targets), bytes_of(targets));
}

TEST(MotionCopy, NoDialogNoMaskStillTellsTheDaemon) {
    route_fixture f;
    // Without a dialog the source record is not written, so no change request is sent; copyChn
    // [1,2] gives mask 2 + 4 = 6, and enableMS 0 leaves out the all-day copy.
    ASSERT_EQ(f.post("/6112", R"({"chnid":2,"copyChn":[1,2],"copyCnt":2,"enableMS":0})"), "OK");
    EXPECT_EQ(f.request_ids(), (std::vector<int32_t>{kOpLogMaskRequestId, kMotionAreaCopyRequest,
                                                     kMotionCopiedRequest, kMotionMsStateRequest}));
    EXPECT_EQ(f.requests()[2].payload, bytes_of(uint64_t{6}));
}

TEST(MotionSettings, OntoTheStoredRecord) {
    route_fixture f;
    ASSERT_EQ(f.post("/6117", R"({"chnid":6,"email_interval":9,"triChannels":"1"})"), "OK");
    f.mark();
    // /6114 merges onto the stored row: email_interval 9 survives, and "011" gives mask 2 + 4 = 6.
    ASSERT_EQ(f.post("/6114", R"({"camId":6,"sensitivity":8,"triChannels":"011","interval":4})"),
              "OK");
    motion_record motion = f.row<motion_record>(motion_table, 6);
    EXPECT_EQ(motion.sensitivity, 8);
    EXPECT_EQ(motion.tri_channels_mask, 6);
    EXPECT_EQ(motion.interval, 4);
    EXPECT_EQ(motion.email_interval, 9);
    EXPECT_EQ(f.request_ids(), (std::vector<int32_t>{kMotionChangedRequest, 3485}));

    f.mark();
    // /6113 writes enable and the legacy schedule table in one post, and it sends two change
    // requests and the state request.
    ASSERT_EQ(f.post("/6113",
                     R"({"camId":6,"enable":1,"enableMS":0,"schedule":)" + full_week('l', 9) + "}"),
              "OK");
    motion = f.row<motion_record>(motion_table, 6);
    EXPECT_EQ(motion.enable, 1);
    EXPECT_EQ(motion.sensitivity, 0);  // absent: 0
    // Sensitivity is reset because it is absent, but the stored triChannels "011" is kept.
    EXPECT_EQ(std::string(motion.triChannels), "011");
    weekly_schedule legacy = f.row<weekly_schedule>(motion_schedule_table, 6);
    // The last slot, day index 7 and segment 11, keeps the full 31-character end time and action
    // 9.
    EXPECT_EQ(std::string(legacy.days[7].segments[11].end_time), std::string(31, 'l'));
    EXPECT_EQ(legacy.days[7].segments[11].action_type, 9);
    EXPECT_EQ(f.request_ids(), (std::vector<int32_t>{kMotionChangedRequest, kMotionChangedRequest,
                                                     kMotionMsStateRequest}));
}

TEST(MotionSchedules, SingleScheduleRoutesWriteTheirKindOnly) {
    route_fixture f;
    struct {
        const char* write;
        const char* read;
        char tag;
    } const cases[] = {
        {"/6152", "/6153", 'e'},
        {"/6159", "/6158", 'p'},
    };
    for (const auto& c : cases) {
        // Each write route is read back through its paired read route.
        ASSERT_EQ(f.post(c.write, "{\"camId\":9,\"schedule\":" + full_week(c.tag, 1) + "}"), "OK");
        EXPECT_EQ(f.get(c.read, "9"), full_week_answer(c.tag, 1)) << c.read;
    }
    // Writing the effective and PTZ schedules must leave the /6011 and /6120 schedules empty.
    EXPECT_EQ(f.get("/6011", "9"), kEmptyWeek);
    EXPECT_EQ(f.get("/6120", "9"), kEmptyWeek);

    ASSERT_EQ(f.post("/6118", R"({"camId":9,"enable":1,"interval":15,"schedule":)" +
                                  full_week('m', 2) + "}"),
              "OK");
    motion_record motion = f.row<motion_record>(motion_table, 9);
    EXPECT_EQ(motion.email_enable, 1);
    EXPECT_EQ(motion.email_interval, 15);
    EXPECT_EQ(f.get("/6120", "9"), full_week_answer('m', 2));

    // /6013 writes the legacy motion schedule table directly.
    ASSERT_EQ(f.post("/6013", "{\"camId\":9,\"schedule\":" + full_week('l', 3) + "}"), "OK");
    EXPECT_EQ(f.row<weekly_schedule>(motion_schedule_table, 9).days[0].segments[0].action_type, 3);
    EXPECT_EQ(f.get("/6153", "9"), full_week_answer('e', 1));  // untouched by the others
    // Every request here is a change request for channel 9, one per write post, and these routes
    // send no 3485 request.
    for (const journal_entry& entry : f.requests()) {
        EXPECT_EQ(entry.id, kMotionChangedRequest);
        EXPECT_EQ(entry.payload, le32(9));
    }
    EXPECT_EQ(f.requests().size(), 4u);
}

TEST(MotionTrigger, TypeSelectsTheMember) {
    route_fixture f;
    // Channel 1 starts with triAlarms 1 and triChannels "1".
    ASSERT_EQ(f.post("/6117", R"({"chnid":1,"triAlarms":1,"triChannels":"1"})"), "OK");
    struct {
        std::string body;
        int32_t tri_alarms;
        const char* channels;
    } const cases[] = {
        {R"({"camId":1,"type":1,"triChannels":"0011","triAlarms":9})", 1, "0011"},
        {R"({"camId":1,"type":2,"triChannels":"1","triAlarms":9})", 9, "0011"},
        {R"({"camId":1,"type":3,"triChannels":"1","triAlarms":4})", 9, "0011"},
    };
    for (const auto& c : cases) {
        f.mark();
        ASSERT_EQ(f.post("/6119", c.body), "OK") << c.body;
        motion_record motion = f.row<motion_record>(motion_table, 1);
        EXPECT_EQ(motion.triAlarms, c.tri_alarms) << c.body;
        EXPECT_STREQ(motion.triChannels, c.channels) << c.body;
        // "0011" sets bits 2 and 3, which is 12, and this holds after every type.
        EXPECT_EQ(motion.tri_channels_mask, 12);
        EXPECT_EQ(f.request_ids(), (std::vector<int32_t>{kMotionChangedRequest, 3485}));
    }
}

TEST(MotionCamera, AnswersTheCamerasSettingsOrCgiError) {
    route_fixture f;
    camera_motion_message item{};
    item.enable = 1;
    std::memset(item.map, 'm', sizeof item.map);  // no NUL: the answer stops at 299
    item.sensitivity = 40;
    item.channel = 2;
    item.result = -3;
    item.model_type = 5;
    item.fish_display = 6;
    item.fish_transfer = 7;
    item.fish_install = 8;
    // The simulator answers the read request with this message.
    f.sim.reply(kCameraMotionReadRequest, {{.payload = bytes_of(item)}});
    // The answer names the fields in a fixed order; channel is not part of it.
    EXPECT_EQ(f.post("/6098", R"({"id":2})"),
              R"({ "map": ")" + std::string(299, 'm') +
                  R"(", "sensitivity": 40, "result": -3, "enable": 1, "modelType": 5, )"
                  R"("fishdisplay": 6, "fishtransfer": 7, "fishinstall": 8 })");
    EXPECT_EQ(f.requests().back().payload, le32(2));

    // With no reply and a shortened clock, the route gives up waiting and answers "CGI ERROR".
    f.sim.silent(kCameraMotionReadRequest);
    f.sim.time_scale = kQuickTimeScale;
    EXPECT_EQ(f.post("/6098", R"({"id":2})"), "CGI ERROR");
    f.mark();
    // A negative or missing id is rejected with an empty answer before any request is sent.
    EXPECT_EQ(f.post("/6098", R"({"id":-1})"), "");
    EXPECT_EQ(f.post("/6098", R"({})"), "");
    EXPECT_TRUE(f.requests().empty());
}
