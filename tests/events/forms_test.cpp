// The shared event forms in-process: schedules, selections, white-LED and PTZ lists, copy masks
// and the copy pattern, through JSON and the store and back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/store/records_events.h"
#include "tests/harness/temp_root.h"
#include "webcgi/events/event_family.h"
#include "webcgi/events/schedule_json.h"
#include "webcgi/frame/answer.h"
#include "webcgi/routes/video/video.h"

namespace {

// Function-local static, so the temporary root is created on the first call and shared by every
// test in the process; main makes that first call, so NVR_ROOT and every later store call name the
// same folder.
const nvrtest::temp_root& shared_root() {
    static nvrtest::temp_root root;
    return root;
}

// Each test starts from an empty store: open handles are closed, the app folder under the shared
// root is removed, and the main database is initialized again.
class EventStore : public ::testing::Test {
  protected:
    void SetUp() override {
        store_close_all();
        std::error_code ignored;
        // The error code is ignored, so a folder that is missing or cannot be removed does not
        // fail the test here.
        std::filesystem::remove_all(shared_root().host("/mnt/nand/app"), ignored);
        // Being an ASSERT in SetUp, a failed init ends the test before its body runs, with the
        // store's own message.
        ASSERT_EQ(store_init(kStoreMainDb), 0) << store_last_message();
    }
    // Closing here too leaves no handle open for the next test's SetUp or for a test without this
    // fixture.
    void TearDown() override { store_close_all(); }
};

// EXPECT rather than ASSERT: a parse failure is reported with its text, but the null pointer is
// still returned to the caller.
json_ptr parse(const std::string& text) {
    json_ptr object(json_tokener_parse(text.c_str()));
    EXPECT_TRUE(object) << text;
    return object;
}

// The plain form has no spaces, e.g. {"a":1}, so expected answers can be written and compared as
// exact strings.
std::string text_of(json_object* object) {
    return json_object_to_json_string_ext(object, JSON_C_TO_STRING_PLAIN);
}

// A text of exactly `length` characters that differs per (day, segment, which).
std::string time_text(int day, int segment, char which, size_t length) {
    // Example: time_text(3, 11, 's', 8) gives the prefix "3s11:" (5 characters), then 'a' + 5, 6,
    // 7, giving "3s11:fgh". With a length shorter than the prefix, the substr cuts the prefix
    // itself.
    std::string text = std::to_string(day) + which + std::to_string(segment) + ":";
    while (text.size() < length) text += static_cast<char>('a' + text.size() % 26);
    return text.substr(0, length);
}

// A request-form schedule (positional segments) and the answer form expected for it.
struct schedule_doc {
    std::string request;
    std::string answer;
};

// Builds 8 days of 12 segments each: the request as positional [start, end, action] arrays, the
// answer as objects whose times are cut to kept_length.
schedule_doc full_schedule(size_t text_length, size_t kept_length) {
    schedule_doc doc{"[", "["};
    for (int d = 0; d < 8; ++d) {
        // The first day opens with "[", every later one with ",[", so the text stays valid JSON.
        doc.request += d ? ",[" : "[";
        doc.answer += d ? ",[" : "[";
        for (int s = 0; s < 12; ++s) {
            std::string start = time_text(d, s, 's', text_length);
            std::string end = time_text(d, s, 'e', text_length);
            // Day 0 segment 0 gives -40 and day 7 segment 11 gives 55.
            int action = d * 12 + s - 40;  // negative ones too
            doc.request += (s ? "," : "") + std::string("[\"") + start + "\",\"" + end + "\"," +
                           std::to_string(action) + "]";
            // Only the answer is cut. In the cases below, 40-character request times come back
            // with 31 characters.
            doc.answer += (s ? "," : "") + std::string("{\"startTime\":\"") +
                          start.substr(0, kept_length) + "\",\"endTime\":\"" +
                          end.substr(0, kept_length) +
                          "\",\"actionType\":" + std::to_string(action) + "}";
        }
        doc.request += "]";
        doc.answer += "]";
    }
    doc.request += "]";
    doc.answer += "]";
    return doc;
}

// The answer form of a schedule with nothing set: 8 days of 12 segments, each with empty times and
// action 0. It also serves as the shape of a single hidden day in the flagged test.
std::string empty_answer() {
    std::string day = "[";
    for (int s = 0; s < 12; ++s)
        day += std::string(s ? "," : "") + R"({"startTime":"","endTime":"","actionType":0})";
    day += "]";
    std::string week = "[";
    for (int d = 0; d < 8; ++d) week += (d ? "," : "") + day;
    return week + "]";
}

// ---- Schedules ----

TEST_F(EventStore, ScheduleRoundTripsThroughTheStore) {
    struct {
        const char* name;
        schedule_doc doc;
    } const cases[] = {
        {"31-character times", full_schedule(31, 31)},
        {"longer times are cut to 31", full_schedule(40, 31)},
        {"empty", {"[[],[],[],[],[],[],[],[]]", empty_answer()}},
    };
    // Each case converts, stores for channel 9, reads back and converts to JSON again, checking
    // every stage.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json_ptr request = parse("{\"effective\":" + c.doc.request + "}");
        weekly_schedule schedule;
        std::memset(&schedule, 0x5A, sizeof schedule);  // stale content must not survive
        // A return of 0 is success; the checks below show what the conversion must also clear.
        ASSERT_EQ(schedule_from_json(request.get(), "effective", &schedule), 0);
        // Segments 12 and 47 lie past the 12 per day any request sends, and the whole-day fields
        // are never sent. All held 0x5A bytes before the call, so the conversion must clear the
        // whole struct, not just the sent parts.
        for (const schedule_day& day : schedule.days) {
            EXPECT_EQ(day.wholeday_enable, 0);
            EXPECT_EQ(day.wholeday_action_type, 0);
            EXPECT_STREQ(day.segments[12].start_time, "");
            EXPECT_EQ(day.segments[47].action_type, 0);
        }
        // memcmp compares every byte, including padding and the bytes behind each string's
        // terminator. The copy read back must therefore be byte-identical to the converted one.
        ASSERT_EQ(write_motion_effective_schedule(kStoreMainDb, &schedule, 9), 0);
        weekly_schedule stored;
        ASSERT_EQ(read_motion_effective_schedule(kStoreMainDb, &stored, 9), 0);
        EXPECT_EQ(std::memcmp(&stored, &schedule, sizeof stored), 0);
        // Even the "empty" case comes back with full 12-segment days, as built by empty_answer.
        json_ptr answer(schedule_to_json(stored));
        EXPECT_EQ(text_of(answer.get()), c.doc.answer);
    }
}

// Each case states the return code and what day 0 segment 0 holds afterwards. Non-string times
// become their JSON text ("123", "true"). 2.9 becomes 2 and "x" becomes 0. Missing items are empty
// or 0, null becomes "", and an object becomes json-c's spaced text.
TEST(ScheduleJson, ShapesAndValueConversions) {
    struct {
        const char* request;
        int result;
        const char* start;  // day 0 segment 0 after the conversion
        const char* end;
        int action;
    } const cases[] = {
        {R"({})", kScheduleAbsent, "", "", 0},
        {R"({"s":"text"})", kScheduleMalformed, "", "", 0},
        {R"({"s":[1]})", kScheduleMalformed, "", "", 0},
        {R"({"s":[[{"a":1}]]})", kScheduleMalformed, "", "", 0},
        {R"({"s":[[["08:00","09:00",3]]]})", 0, "08:00", "09:00", 3},  // short: rest empty
        {R"({"s":[[[123,true,"7"]]]})", 0, "123", "true", 7},
        {R"({"s":[[["a","b",2.9]]]})", 0, "a", "b", 2},
        {R"({"s":[[["a","b","x"]]]})", 0, "a", "b", 0},
        {R"({"s":[[["a"]]]})", 0, "a", "", 0},
        {R"({"s":[[[null,{"k":1},1]]]})", 0, "", "{ \"k\": 1 }", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        json_ptr request = parse(c.request);
        weekly_schedule schedule;
        std::memset(&schedule, 0x5A, sizeof schedule);
        EXPECT_EQ(schedule_from_json(request.get(), "s", &schedule), c.result);
        // The check agrees with the conversion: -2 exactly where the conversion reports malformed,
        // and 0 otherwise, including for an absent member.
        EXPECT_EQ(schedule_check_json(request.get(), "s"), c.result == kScheduleMalformed ? -2 : 0);
        // With the member absent, these cases expect nothing about the schedule's content.
        if (c.result == kScheduleAbsent) continue;
        EXPECT_STREQ(schedule.days[0].segments[0].start_time, c.start);
        EXPECT_STREQ(schedule.days[0].segments[0].end_time, c.end);
        EXPECT_EQ(schedule.days[0].segments[0].action_type, c.action);
        // The last segment of the last day is empty after a request that sent one segment: the
        // 0x5A fill did not survive there.
        EXPECT_STREQ(schedule.days[7].segments[11].start_time, "");
    }
}

// Reading the flagged form sets wholeday_enable on each day. Writing shows a day's segments only
// while that flag is set, and an empty day otherwise.
TEST(ScheduleJson, FlaggedFormShowsOnlyFlaggedDays) {
    schedule_doc doc = full_schedule(8, 8);
    json_ptr request = parse("{\"s\":" + doc.request + "}");
    weekly_schedule schedule;
    ASSERT_EQ(flagged_schedule_from_json(request.get(), "s", &schedule), 0);
    for (const schedule_day& day : schedule.days) EXPECT_EQ(day.wholeday_enable, 1);
    json_ptr all(flagged_schedule_to_json(schedule));
    EXPECT_EQ(text_of(all.get()), doc.answer);

    schedule.days[3].wholeday_enable = 0;
    json_ptr hidden(flagged_schedule_to_json(schedule));
    json_object* day3 = json_object_array_get_idx(hidden.get(), 3);
    json_object* day2 = json_object_array_get_idx(hidden.get(), 2);
    // Day 3's flag was cleared, so it reads like a day of empty_answer.
    EXPECT_EQ(text_of(day3), text_of(json_object_array_get_idx(parse(empty_answer()).get(), 0)));
    // time_text(2, 0, 's', 8) starts with "2s0:", so day 2 still carries its own segments.
    EXPECT_NE(text_of(day2).find("2s0:"), std::string::npos);
}

// ---- Selections and masks ----

TEST(ChannelSelection, MaskHasOnlyTheFirst32Channels) {
    // 64 characters, with '1' only at index 0 and index 63.
    std::string first_and_last = "1" + std::string(62, '0') + "1";
    struct {
        std::string text;
        int32_t mask;
    } const cases[] = {
        {"", 0},
        {"0001", 8},
        {first_and_last, 1},
        {std::string(31, '0') + "1", INT32_MIN},
        {std::string(32, '0') + "1", 0},
        {std::string(40, '0') + "1", 0},
        {"1x1", 5},
    };
    // Character i set to '1' sets bit i: "0001" gives 8, index 31 gives the sign bit, and indexes
    // from 32 on are dropped. Any other character leaves its bit clear, so "1x1" gives 5.
    for (const auto& c : cases) EXPECT_EQ(tri_channels_mask(c.text.c_str()), c.mask) << c.text;
}

// Only the first copyCnt elements of copyChn count. An element outside 0 to 63 (70, -1, 64) uses
// up its place but sets no bit, so copyCnt 2 over [3,70,...] gives bit 3 alone. A missing, zero or
// negative count, or a non-array list, gives 0. The string "7" is read as 7.
TEST(CopyMask, FirstCountElementsWithinChannels) {
    struct {
        const char* request;
        uint64_t mask;
    } const cases[] = {
        {R"({"copyChn":[3,70,-1,5],"copyCnt":4})", (1u << 3) | (1u << 5)},
        {R"({"copyChn":[3,70,-1,5],"copyCnt":2})", 1u << 3},
        {R"({"copyChn":[3,70,-1,5]})", 0},
        {R"({"copyChn":[3,70,-1,5],"copyCnt":0})", 0},
        {R"({"copyChn":[3],"copyCnt":-4})", 0},
        {R"({"copyChn":[0,31,32,63],"copyCnt":9})",
         1 | (uint64_t{1} << 31) | (uint64_t{1} << 32) | (uint64_t{1} << 63)},
        {R"({"copyChn":["7",64],"copyCnt":2})", 1u << 7},
        {R"({"copyChn":"1,2","copyCnt":2})", 0},
        {R"({"copyCnt":2})", 0},
        // A count far past the list stops at the list (and at once).
        {R"({"copyChn":[1,2],"copyCnt":2147483647})", (1u << 1) | (1u << 2)},
    };
    for (const auto& c : cases) {
        json_ptr request = parse(c.request);
        EXPECT_EQ(copy_mask_from_json(request.get(), "copyChn", "copyCnt"), c.mask) << c.request;
    }
}

// Two texts are taken, each cut to 64 characters, and each entry carries the channel and its
// index. A missing second text stays empty, and a missing member returns -1.
TEST(TriChnAlarms, TwoTextsCutTo64) {
    std::string long_text(70, '1');
    json_ptr request = parse(R"({"t":[")" + long_text + R"(","0101"]})");
    tri_chn_alarm_entry entries[2] = {};
    ASSERT_EQ(tri_chn_alarms_from_json(7, request.get(), "t", entries), 0);
    EXPECT_EQ(std::string(entries[0].text), std::string(64, '1'));
    EXPECT_STREQ(entries[1].text, "0101");
    EXPECT_EQ(entries[1].chnid, 7);
    EXPECT_EQ(entries[1].index, 1);
    tri_chn_alarm_entry one[2] = {};
    json_ptr short_request = parse(R"({"t":["11"]})");
    ASSERT_EQ(tri_chn_alarms_from_json(7, short_request.get(), "t", one), 0);
    EXPECT_STREQ(one[1].text, "");
    EXPECT_EQ(tri_chn_alarms_from_json(7, short_request.get(), "other", one), -1);
    json_ptr answer(tri_chn_alarms_to_json("10", ""));
    EXPECT_EQ(text_of(answer.get()), R"(["10",""])");
}

// ---- White LED ----

TEST_F(EventStore, WhiteLedListFormsAndLimit) {
    // The motion white-LED params table, used by every write and read below.
    const char* table = kMotionWhiteled.params;
    struct {
        const char* member;
        const char* stored_as;  // answer after storing
    } const cases[] = {
        {R"([[2,1,10]])", R"([{"chnid":2,"mode":1,"time":10}])"},
        {R"([{"chnid":2,"mode":1,"time":10}])", R"([{"chnid":2,"mode":1,"time":10}])"},
        // Without "chnid" anywhere the entries are read as positional arrays.
        {R"([{"mode":1}])", R"([{"chnid":0,"mode":0,"time":0}])"},
        {R"([])", R"([])"},
    };
    for (const auto& c : cases) {
        // Entries come either as [chnid, mode, time] arrays or as objects. Each case is converted,
        // written in full for channel 4, and read back.
        SCOPED_TRACE(c.member);
        json_ptr request = parse(std::string(R"({"whiteInfo":)") + c.member + "}");
        whiteled_table list;
        // Filled so that any field the conversion leaves unset would show in the stored answer.
        std::memset(&list, 0x5A, sizeof list);
        ASSERT_EQ(whiteled_params_from_json(4, &list, request.get(), "whiteInfo"), 0);
        ASSERT_EQ(write_whiteled_params_all(kStoreMainDb, &list, table, 4), 0);
        json_ptr answer(whiteled_params_to_json(4, table));
        EXPECT_EQ(text_of(answer.get()), c.stored_as);
    }

    // 20 entries: the first 16 are kept, in order.
    std::string entries;
    std::string expected;
    // 20 entries are sent, but only the first 16 go into the expected answer.
    for (int i = 0; i < 20; ++i) {
        entries += (i ? "," : "") + std::string("[") + std::to_string(i) + ",1," +
                   std::to_string(100 + i) + "]";
        if (i < 16)
            expected += (i ? "," : "") + std::string("{\"chnid\":") + std::to_string(i) +
                        ",\"mode\":1,\"time\":" + std::to_string(100 + i) + "}";
    }
    json_ptr request = parse("{\"whiteInfo\":[" + entries + "]}");
    whiteled_table list{};
    ASSERT_EQ(whiteled_params_from_json(63, &list, request.get(), "whiteInfo"), 0);
    // The list is capped at 16 entries. Each entry's source_chn comes from the channel argument
    // (63), not from the entry.
    EXPECT_EQ(list.count, 16);
    EXPECT_EQ(list.params[15].source_chn, 63);
    ASSERT_EQ(write_whiteled_params_all(kStoreMainDb, &list, table, 63), 0);
    json_ptr answer(whiteled_params_to_json(63, table));
    EXPECT_EQ(text_of(answer.get()), "[" + expected + "]");

    // A string where an array is expected returns -2, and an absent member returns -1.
    json_ptr bad = parse(R"({"whiteInfo":"2,1,10"})");
    EXPECT_EQ(whiteled_params_from_json(4, &list, bad.get(), "whiteInfo"), -2);
    EXPECT_EQ(whiteled_params_from_json(4, &list, bad.get(), "absent"), -1);
    // Only the declared white-LED tables are reachable.
    EXPECT_NE(write_whiteled_params_all(kStoreMainDb, &list, "user", 4), 0);
    // Channel 64 is refused, so 63 is the highest channel accepted here.
    EXPECT_NE(write_whiteled_params_all(kStoreMainDb, &list, table, 64), 0);
}

TEST(WhiteLedNames, SmartEventKindsSelectTheirTables) {
    char schedule[64] = "unchanged";
    char params[64] = "unchanged";
    // Kinds 9 and -1 are refused with -1, and both output buffers keep their old text.
    EXPECT_EQ(smart_event_whiteled_names(9, schedule, params), -1);
    EXPECT_EQ(smart_event_whiteled_names(-1, schedule, params), -1);
    EXPECT_STREQ(schedule, "unchanged");
    EXPECT_STREQ(params, "unchanged");
    ASSERT_EQ(smart_event_whiteled_names(8, schedule, params), 0);
    EXPECT_STREQ(schedule, "vca_object_whiteled_esche");
    EXPECT_STREQ(params, "vca_object_white_led_params");
    // Every named table is one the store declares.
    for (const whiteled_tables& t : kSmartEventWhiteled) {
        EXPECT_NE(store_find_table(t.schedule), nullptr) << t.schedule;
        EXPECT_NE(store_find_table(t.params), nullptr) << t.params;
    }
    for (const whiteled_tables* t :
         {&kMotionWhiteled, &kVideoLossWhiteled, &kAlarmInWhiteled, &kCameraAlarmInWhiteled[1],
          &kLprWhiteled[2], &kPosWhiteled, &kFaceWhiteled, &kRegionalPcntWhiteled[3]}) {
        // The schedule name may be null for some of these entries; the params name is checked for
        // each one.
        if (t->schedule) EXPECT_NE(store_find_table(t->schedule), nullptr) << t->schedule;
        EXPECT_NE(store_find_table(t->params), nullptr) << t->params;
    }
}

// ---- PTZ ----

std::string ptz_entry(int i, int channel) {
    return "{\"acto_ptz_channel\":" + std::to_string(channel) +
           ",\"acto_ptz_type\":" + std::to_string(i % 3 + 1) +
           ",\"acto_ptz_preset\":" + std::to_string(i) +
           ",\"acto_ptz_patrol\":" + std::to_string(-i) + ",\"acto_ptz_pattern\":9}";
}

// 18 entries are sent, and the first 16 are stored, including entry 4, whose channel is 0. The
// answer lists only those of the 16 with a nonzero channel, without the pattern member. Here 1
// means success.
TEST_F(EventStore, PtzListStoresSixteenAndReportsActiveEntries) {
    for (int type : {int{kPtzEventMotion}, int{kPtzEventPeopleCounting}}) {
        SCOPED_TRACE(type);
        std::string sent;
        std::string reported;
        for (int i = 0; i < 18; ++i) {
            int channel = i == 4 ? 0 : i + 1;  // entry 4 acts on no camera
            sent += (i ? "," : "") + ptz_entry(i, channel);
            if (i < 16 && channel > 0) {
                std::string entry = ptz_entry(i, channel);
                reported += (reported.empty() ? "" : ",") +
                            entry.substr(0, entry.find(",\"acto_ptz_pattern\"")) + "}";
            }
        }
        json_ptr array = parse("[" + sent + "]");
        // The same call serves both event types; they are read back below through different store
        // functions.
        EXPECT_EQ(ptz_params_from_json(12, type, array.get()), 1);
        json_ptr answer(ptz_params_to_json(type, 12));
        EXPECT_EQ(text_of(answer.get()), "[" + reported + "]");

        ptz_action list[kPtzStoredActions];
        int count = 0;
        if (type == kPtzEventMotion) {
            ASSERT_EQ(read_ptz_params(kStoreMainDb, list, type, 12, &count), 0);
        } else {
            ASSERT_EQ(read_peoplecnt_ptz_params(kStoreMainDb, list, 12, &count), 0);
        }
        ASSERT_EQ(count, 16);  // the inactive entry is stored
        EXPECT_EQ(list[4].acto_ptz_channel, 0);
        // chn_id is the channel argument 12. reserved comes back as 0, though no entry sent it.
        EXPECT_EQ(list[15].chn_id, 12);
        EXPECT_EQ(list[15].acto_ptz_pattern, 9);
        EXPECT_EQ(list[15].reserved, 0);

        json_ptr empty = parse("[]");
        // An empty array is accepted and clears the list, so the next read answers [].
        EXPECT_EQ(ptz_params_from_json(12, type, empty.get()), 1);
        json_ptr cleared(ptz_params_to_json(type, 12));
        EXPECT_EQ(text_of(cleared.get()), "[]");
    }
    // A null array, channel 64 and type 27 all return 0, the failure value of this function.
    EXPECT_EQ(ptz_params_from_json(12, kPtzEventMotion, nullptr), 0);
    json_ptr array = parse("[]");
    EXPECT_EQ(ptz_params_from_json(64, kPtzEventMotion, array.get()), 0);
    EXPECT_EQ(ptz_params_from_json(1, 27, array.get()), 0);
}

// ---- Action block ----

TEST(ActionBlock, MembersOntoRecordsOfEveryWidth) {
    // selection has 64 characters; over_long adds 6 more, which each text field must drop.
    std::string selection = "1" + std::string(62, '0') + "1";
    std::string over_long = selection + "111111";
    json_ptr dialog = parse(R"({"triChannels":")" + over_long + R"(","tri_channels_pic":")" +
                            over_long + R"(","triChnAlarms":[")" + over_long +
                            R"(","01"],"enable":1,"triAlarms":5,"interval":7,"audioId":2,)"
                            R"("email_interval":8,"email_pic_enable":1,"ptz_interval":9,)"
                            R"("alarmout_interval":10,"white_interval":11})");
    motion_record motion{};
    std::strcpy(motion.motionTable, "kept");
    // 12 is the number of members the dialog holds; the case below, with no action member, returns
    // 0.
    EXPECT_EQ(event_record_from_json(motion_table, dialog.get(), &motion), 12);
    EXPECT_EQ(std::string(motion.triChannels), selection);
    // Only bit 0 is set: the second '1' is at index 63, past the 32 bits of the mask.
    EXPECT_EQ(motion.tri_channels_mask, 1);
    EXPECT_EQ(std::string(motion.tri_channels_pic), selection);
    EXPECT_EQ(std::string(motion.triChnAlarms[0]), selection);
    EXPECT_STREQ(motion.triChnAlarms[1], "01");
    EXPECT_EQ(motion.interval, 7);
    EXPECT_EQ(motion.white_interval, 11);
    // Fields the dialog does not name keep their value, as do motionTable and email_enable.
    EXPECT_STREQ(motion.motionTable, "kept");
    EXPECT_EQ(motion.email_enable, 0);

    alarm_in_record input{};  // wider text fields: still 64 characters
    // Filled with 'x' so that the copied text must both overwrite and terminate the wider field.
    std::memset(input.triChannels, 'x', sizeof input.triChannels - 1);
    event_record_from_json(alarm_in_table, dialog.get(), &input);
    EXPECT_EQ(std::string(input.triChannels), selection);
    EXPECT_EQ(std::string(input.tri_channels_pic), selection);
    EXPECT_EQ(input.audioId, 2);

    motion_record untouched{};
    untouched.interval = 3;
    // sensitivity is not an action member: nothing is applied and interval keeps its 3.
    json_ptr nothing = parse(R"({"sensitivity":4})");
    EXPECT_EQ(event_record_from_json(motion_table, nothing.get(), &untouched), 0);
    EXPECT_EQ(untouched.interval, 3);
}

// The shape of each member is checked before anything is written. ptzChnId 99 alone passes, while
// 64 next to ptzParams fails, so the channel is checked only together with ptzParams. A top-level
// array fails.
TEST(ActionBlock, DialogShapesAreCheckedFirst) {
    struct {
        const char* dialog;
        int result;
    } const cases[] = {
        {R"({})", 0},
        {R"({"effective":[[["a","b",1]]],"whiteInfo":[],"ptzParams":[],"ptzChnId":63})", 0},
        {R"({"audible":"always"})", -1},
        {R"({"white":[1,2]})", -1},
        {R"({"whiteInfo":{"chnid":1}})", -1},
        {R"({"triChnAlarms":"11"})", -1},
        {R"({"ptzParams":[],"ptzChnId":64})", -1},
        {R"({"ptzParams":[],"ptzType":27})", -1},
        {R"({"ptzChnId":99})", 0},
        {R"([1])", -1},
    };
    for (const auto& c : cases) {
        json_ptr dialog = parse(c.dialog);
        EXPECT_EQ(event_dialog_check(dialog.get()), c.result) << c.dialog;
    }
}

// ---- Copy pattern ----

// Every list and schedule of one channel, as the answer of a read route shows them.
std::string channel_state(int channel) {
    // Each entry names an answer key and the kind of item to read, with a third name for the
    // schedules.
    const event_answer_member members[] = {
        {"effective", event_item::schedule, "effective"},
        {"audible", event_item::schedule, "audible"},
        {"email", event_item::schedule, "email"},
        {"ptz", event_item::schedule, "ptz"},
        {"white", event_item::white},
        {"whiteInfo", event_item::white_info},
        {"ptzParams", event_item::ptz_params},
    };
    motion_record record{};
    // Reads every listed member of the given channel's motion settings into one object, compared
    // below as plain text.
    json_ptr state(event_answer(kMotionEvents, channel, &record, members, std::size(members)));
    return text_of(state.get());
}

// Every channel first gets its own schedule, white-LED entry and PTZ entry. Channel 5 then gets
// the dialog and two PTZ entries. After the copy, exactly the masked channels must equal channel
// 5's earlier state.
TEST_F(EventStore, CopyWritesExactlyTheMaskedChannels) {
    std::string dialog = R"({"effective":[[["e","f",1]]],"audible":[[["a","b",2]]],)"
                         R"("email":[[["m","n",3]]],"ptz":[[["p","q",4]]],"white":[[["w","x",5]]],)"
                         R"("whiteInfo":[[9,1,30]]})";
    // Distinct settings on every channel first, so that an unmasked change would show.
    for (int channel = 0; channel < kStoreChannels; ++channel) {
        json_ptr own =
            parse(R"({"effective":[[["own)" + std::to_string(channel) +
                  R"(","",0]]],"whiteInfo":[[)" + std::to_string(channel) + R"(,0,0]]})");
        ASSERT_GE(event_actions_from_json(kMotionEvents, channel, own.get(), nullptr), 0);
        json_ptr ptz = parse("[" + ptz_entry(channel, channel + 1) + "]");
        ASSERT_EQ(ptz_params_from_json(channel, kPtzEventMotion, ptz.get()), 1);
    }
    json_ptr source = parse(dialog);
    ASSERT_EQ(event_actions_from_json(kMotionEvents, 5, source.get(), nullptr), 0);
    json_ptr source_ptz = parse("[" + ptz_entry(1, 7) + "," + ptz_entry(2, 8) + "]");
    ASSERT_EQ(ptz_params_from_json(5, kPtzEventMotion, source_ptz.get()), 1);

    std::string before[kStoreChannels];
    for (int channel = 0; channel < kStoreChannels; ++channel)
        before[channel] = channel_state(channel);
    // Bits 0, 31, 32 and 63: both ends and both 32-bit halves, so a mask kept in 32 bits would
    // lose channels 32 and 63.
    uint64_t mask = 1 | (uint64_t{1} << 31) | (uint64_t{1} << 32) | (uint64_t{1} << 63);
    ASSERT_EQ(event_actions_copy(kMotionEvents, 5, mask), 0);
    for (int channel = 0; channel < kStoreChannels; ++channel) {
        SCOPED_TRACE(channel);
        // Masked channels must match channel 5 as it was before the copy; all others must be
        // unchanged.
        EXPECT_EQ(channel_state(channel), (mask >> channel) & 1 ? before[5] : before[channel]);
    }
    // Copied entries name their new channel as source.
    ptz_action list[kPtzStoredActions];
    int count = 0;
    // Channel 63 now holds channel 5's two PTZ entries, with chn_id rewritten to 63.
    ASSERT_EQ(read_ptz_params(kStoreMainDb, list, kPtzEventMotion, 63, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[1].chn_id, 63);
    whiteled_table white{};
    // For channel 32, the copied white-LED entry keeps the chnid 9 from the dialog's [9,1,30], and
    // its source_chn becomes 32.
    whiteled_key key = make_whiteled_key(32, kMotionWhiteled.params);
    ASSERT_EQ(read_whiteled_params(kStoreMainDb, &white, &key, &count), 0);
    EXPECT_EQ(white.params[0].source_chn, 32);
    EXPECT_EQ(white.params[0].chnid, 9);
}

TEST_F(EventStore, AudioMaskFromSlotsInUse) {
    // With no slot written yet, the mask is 0.
    EXPECT_EQ(audio_id_mask(), 0);
    for (int slot : {0, 2}) {
        alarm_audio_file_record record{};
        record.id = slot;
        record.enable = 1;
        ASSERT_EQ(write_alarm_audio_file_slot(kStoreMainDb, &record), 0);
    }
    alarm_audio_file_record other{};
    other.id = 9;
    other.enable = 2;  // not the in-use value
    ASSERT_EQ(write_alarm_audio_file_slot(kStoreMainDb, &other), 0);
    // Slots 0 and 2 are enabled, giving 1 | 4 = 5. Slot 9 has enable 2 and sets no bit.
    EXPECT_EQ(audio_id_mask(), 5);
}

}  // namespace

// The shared root is created here, before the tests run, and its path is exported so that every
// store call made by any test resolves paths inside it.
int main(int argc, char** argv) {
    // Before any store call maps a device path.
    setenv("NVR_ROOT", shared_root().path().c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
