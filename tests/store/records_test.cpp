// Every declared record: the declaration covers the struct, and a record reads back (from the
// store and from its JSON form) equal to what was written.
#include <strings.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/store/store_fixture.h"

namespace storetest {
namespace {

// Collects every declaration reachable from the tables, using a stack. Each table's record comes
// first, then the element declarations of blob fields, then their own elements, to any depth. A
// declaration used in several places is listed once per use.
std::vector<const store_record_decl*> all_record_decls() {
    std::vector<const store_record_decl*> decls;
    std::vector<const store_record_decl*> pending;
    for (int t = 0; t < kStoreTableCount; ++t) pending.push_back(&kStoreTables[t]->record);
    while (!pending.empty()) {
        const store_record_decl* decl = pending.back();
        pending.pop_back();
        decls.push_back(decl);
        for (int i = 0; i < decl->field_count; ++i) {
            if (decl->fields[i].element) pending.push_back(decl->fields[i].element);
        }
    }
    return decls;
}

// Alignment the struct layout gives each field kind: 8 for 64-bit integers and doubles, 4 for
// 32-bit integers, and 1 for every other kind.
size_t field_alignment(const store_field& field) {
    switch (field.type) {
        case kFieldInt64:
        case kFieldDouble:
            return 8;
        case kFieldInt32:
            return 4;
        default:
            return 1;
    }
}

// A forgotten member shows as a gap that compiler padding cannot explain: padding only follows
// a text whose end is unaligned, or precedes an 8-byte field or the end of an 8-aligned struct.
TEST(StoreDeclarations, FieldsCoverTheWholeStruct) {
    // Fields are walked in declared order, with end as the first byte after the previous field.
    // The extra pass with i equal to field_count checks the tail before decl->size against the
    // largest alignment seen. Example: a text ending at 13 followed by an int32 at 16 leaves a gap
    // of 3, which is below 4 and lands on an aligned offset, so it passes; a gap of 4 fails as
    // unstored bytes.
    for (const store_record_decl* decl : all_record_decls()) {
        SCOPED_TRACE(decl->name);
        size_t end = 0;
        size_t max_alignment = 1;
        for (int i = 0; i <= decl->field_count; ++i) {
            bool last = i == decl->field_count;
            size_t next = last ? decl->size : decl->fields[i].offset;
            size_t alignment = last ? max_alignment : field_alignment(decl->fields[i]);
            // Fields must be declared in increasing offset order; one starting before the previous
            // field's end fails here.
            ASSERT_GE(next, end) << "fields overlap before field " << i;
            size_t gap = next - end;
            if (gap) {
                EXPECT_LT(gap, alignment) << "unstored bytes at offset " << end;
                EXPECT_EQ(next % alignment, 0u);
            }
            if (last) break;
            const store_field& field = decl->fields[i];
            end = field.offset + field.width;
            max_alignment = std::max(max_alignment, field_alignment(field));
            if (field.type == kFieldInt32) {
                EXPECT_EQ(field.width, 4u);
            }
            // A blob with an element declaration must be exactly element_count elements wide, e.g.
            // 3 elements of 40 bytes must have width 120.
            if (field.type == kFieldBlob && field.element) {
                EXPECT_EQ(field.width, field.element->size * field.element_count) << field.column;
            }
        }
    }
}

// For every table, this checks a unique name, a key column, a positive row limit, column names
// unique ignoring case, and unique JSON keys; a key-flagged field may only sit at key_field and
// must be int32.
TEST(StoreDeclarations, NamesAreUniqueAndKeysAreInt32) {
    std::set<std::string> tables;
    for (int t = 0; t < kStoreTableCount; ++t) {
        const store_table& table = *kStoreTables[t];
        SCOPED_TRACE(table.name);
        EXPECT_TRUE(tables.insert(table.name).second) << "table declared twice";
        ASSERT_NE(table.key_column, nullptr);
        EXPECT_GT(table.max_rows, 0);
        // A negative key_field means the key column is not among the record's fields, so its name
        // is seeded into the set to stop a field from reusing it; otherwise an empty name is
        // seeded.
        std::set<std::string> columns{table.key_field < 0 ? table.key_column : ""};
        std::set<std::string> keys;
        for (int i = 0; i < table.record.field_count; ++i) {
            const store_field& field = table.record.fields[i];
            std::string lower = field.column;
            for (char& c : lower) c = static_cast<char>(tolower(c));  // SQL names ignore case
            EXPECT_TRUE(columns.insert(lower).second) << "column " << field.column;
            if (field.json_key) {
                EXPECT_TRUE(keys.insert(field.json_key).second) << field.json_key;
            }
            if (field.flags & kFieldKey) {
                EXPECT_EQ(i, table.key_field);
                EXPECT_EQ(field.type, kFieldInt32);
            }
        }
    }
}

// Fills every field with a value that shows truncation, sign and offset faults: negative
// numbers, texts of the full width - 1, and sub-records filled the same way.
void fill_pattern(const store_record_decl& decl, unsigned char* base, int seed) {
    for (int i = 0; i < decl.field_count; ++i) {
        const store_field& field = decl.fields[i];
        unsigned char* at = base + field.offset;
        // n mixes the seed and field index so neighbouring fields and sub-records get different
        // values, e.g. seed 2 and field 3 give n 77 and an int32 of -1077.
        int n = seed * 37 + i;
        switch (field.type) {
            case kFieldInt32: {
                // Key fields get 5, the row the round-trip test writes and reads, so the stored
                // key agrees with the requested row.
                int32_t value = (field.flags & kFieldKey) ? 5 : -1000 - n;
                std::memcpy(at, &value, 4);
                break;
            }
            case kFieldInt64: {
                // -(2^40) - n needs more than 32 bits, so a column kept as 32 bits would change
                // it.
                int64_t value = -(int64_t{1} << 40) - n;
                std::memcpy(at, &value, 8);
                break;
            }
            case kFieldDouble: {
                double value = -1.25 - n;
                std::memcpy(at, &value, 8);
                break;
            }
            case kFieldText:
                // Fills width - 1 letters cycling from 'a' and then the terminator, e.g. width 4
                // and n 0 give "abc", the longest text that fits.
                for (uint32_t k = 0; k + 1 < field.width; ++k)
                    at[k] = static_cast<unsigned char>('a' + (n + k) % 26);
                at[field.width - 1] = 0;
                break;
            case kFieldBlob:
                // Each element is filled as a record of its own, with the seed one higher per
                // element so elements differ; a blob without elements gets bytes k*7+n over its
                // full width, wrapping at 256.
                for (uint32_t e = 0; field.element && e < field.element_count; ++e) {
                    fill_pattern(*field.element, at + e * field.element->size,
                                 seed + static_cast<int>(e) + 1);
                }
                for (uint32_t k = 0; !field.element && k < field.width; ++k)
                    at[k] = static_cast<unsigned char>(k * 7 + n);
                break;
        }
    }
}

class StoreRoundTrip : public StoreTest {};

TEST_F(StoreRoundTrip, EveryTableReadsBackWhatWasWritten) {
    for (int t = 0; t < kStoreTableCount; ++t) {
        const store_table& table = *kStoreTables[t];
        SCOPED_TRACE(table.name);
        // read starts as 0xAB bytes, so any byte that the read fails to set shows up in the
        // comparison.
        std::vector<unsigned char> written(table.record.size, 0), read(table.record.size, 0xAB);
        fill_pattern(table.record, written.data(), t);
        // Row 5 is used for every table, matching the key value that fill_pattern puts in key
        // fields.
        ASSERT_EQ(store_write(kStoreMainDb, table, written.data(), 5), kStoreOk)
            << store_last_message();
        ASSERT_EQ(store_read(kStoreMainDb, table, read.data(), 5), kStoreOk)
            << store_last_message();
        EXPECT_EQ(std::memcmp(written.data(), read.data(), written.size()), 0);

        // Writing again replaces the row instead of adding one.
        written[table.record.fields[table.record.field_count - 1].offset] ^= 1;
        ASSERT_EQ(store_write(kStoreMainDb, table, written.data(), 5), kStoreOk);
        ASSERT_EQ(store_read(kStoreMainDb, table, read.data(), 5), kStoreOk);
        EXPECT_EQ(std::memcmp(written.data(), read.data(), written.size()), 0);

        // Secrets are shown so that password-like fields survive the trip through JSON.
        json_object* object = store_record_to_json(table.record, written.data(), kJsonShowSecrets);
        std::vector<unsigned char> from_json(table.record.size, 0);  // callers zero-fill
        ASSERT_EQ(store_record_from_json(table.record, object, from_json.data(), kJsonZeroAbsent),
                  kStoreOk);
        json_object_put(object);
        // Fields without a JSON key (masks, marks) and keyed-table keys are not in the JSON form.
        for (int i = 0; i < table.record.field_count; ++i) {
            const store_field& field = table.record.fields[i];
            // These bytes cannot come back from the object, so they are copied from the written
            // record before the comparison.
            if (!field.json_key)
                std::memcpy(from_json.data() + field.offset, written.data() + field.offset,
                            field.width);
        }
        for (size_t k = 0; k < written.size(); ++k) {
            // ASSERT stops at the first differing byte, so one broken field is reported once, not
            // once per byte.
            ASSERT_EQ(written[k], from_json[k]) << "JSON form differs at offset " << k;
        }
    }
}

TEST_F(StoreRoundTrip, PluralCallsKeepIdOrderAndCount) {
    // The factory store has a row for every channel, returned in ascending id order.
    camera_record cameras[kStoreChannels] = {};
    int count = 0;
    ASSERT_EQ(read_cameras(kStoreMainDb, cameras, &count), kStoreOk);
    ASSERT_EQ(count, kStoreChannels);
    for (int i = 0; i < count; ++i) EXPECT_EQ(cameras[i].id, i);

    camera_record changed[2] = {};
    changed[0].id = 7;
    std::strcpy(changed[0].ipAddr, "10.0.0.7");
    changed[1].id = 3;
    changed[1].managePort = -80;
    // Records given out of id order (7, then 3) still land on their own rows, and the count stays
    // at the channel count, so plural writes replace rows rather than add them.
    ASSERT_EQ(write_cameras(kStoreMainDb, changed, 2), kStoreOk);
    ASSERT_EQ(read_cameras(kStoreMainDb, cameras, &count), kStoreOk);
    EXPECT_EQ(count, kStoreChannels);
    EXPECT_STREQ(cameras[7].ipAddr, "10.0.0.7");
    EXPECT_EQ(cameras[3].managePort, -80);
}

TEST_F(StoreRoundTrip, FactoryRowsOfEveryChannel) {
    osd_record osds[kStoreChannels] = {};
    int count = 0;
    ASSERT_EQ(read_osds(kStoreMainDb, osds, &count), kStoreOk);
    ASSERT_EQ(count, kStoreChannels);
    EXPECT_STREQ(osds[0].name, "CAM1");
    EXPECT_STREQ(osds[63].name, "CAM64");
    char name[64];
    EXPECT_EQ(read_osd_name(kStoreMainDb, name, 3), kStoreOk);
    EXPECT_STREQ(name, "CAM4");
    weekly_schedule schedule;
    // The 0x5A fill makes sure the read really sets the fields checked below.
    std::memset(&schedule, 0x5A, sizeof schedule);
    EXPECT_EQ(read_motion_effective_schedule(kStoreMainDb, &schedule, 63), kStoreOk);
    EXPECT_EQ(schedule.days[7].wholeday_action_type, 0);
    EXPECT_EQ(get_param_int(kStoreMainDb, "max_cameras", 0), 32);
}

// ---- JSON form ----

struct json_case {
    const char* name;
    const char* json;
    unsigned options;
    const char* expect_user;      // camera userName after the call
    const char* expect_password;  // camera password after the call
    int expect_port;              // managePort after the call
};

// Each case starts from userName "old", password "oldpw" and managePort 80, so the expectations
// show which fields a call kept, replaced or zeroed.
TEST(StoreJson, MembersToRecord) {
    // A 100-character userName must come back cut to 63 characters, the field's width minus its
    // terminator.
    const std::string long_json = R"({"userName": ")" + std::string(100, 'x') + "\"}";
    const std::string cut_text(63, 'x');
    const json_case cases[] = {
        {"absent members keep", R"({"managePort": 81})", kJsonKeepAbsent, "old", "oldpw", 81},
        {"absent members zero", R"({"managePort": 81})", kJsonZeroAbsent, "", "", 81},
        {"texts cut to width - 1", long_json.c_str(), 0, cut_text.c_str(), "oldpw", 80},
        {"wrong types read as 0 and empty", R"({"userName": 5, "managePort": "81"})", 0, "",
         "oldpw", 0},
        {"null reads as 0", R"({"managePort": null})", 0, "old", "oldpw", 0},
        {"double read as integer", R"({"managePort": 81.9})", 0, "old", "oldpw", 81},
        {"empty secret replaces by default", R"({"password": ""})", 0, "old", "", 80},
        {"empty secret kept when asked", R"({"password": ""})", kJsonKeepEmptySecret, "old",
         "oldpw", 80},
        {"new secret taken when asked to keep empty ones", R"({"password": "new"})",
         kJsonKeepEmptySecret, "old", "new", 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        camera_record camera{};
        std::strcpy(camera.userName, "old");
        std::strcpy(camera.password, "oldpw");
        camera.managePort = 80;
        json_object* object = json_tokener_parse(c.json);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(camera_from_json(object, &camera, c.options), kStoreOk);
        json_object_put(object);
        EXPECT_STREQ(camera.userName, c.expect_user);
        EXPECT_STREQ(camera.password, c.expect_password);
        EXPECT_EQ(camera.managePort, c.expect_port);
    }
    camera_record camera{};
    json_object* array = json_object_new_array();
    // A JSON array instead of an object is refused with kStoreBadArg.
    EXPECT_EQ(camera_from_json(array, &camera, 0), kStoreBadArg);
    json_object_put(array);
}

TEST(StoreJson, RecordToMembersInDeclarationOrder) {
    user_record user{};
    user.id = 4;
    std::strcpy(user.name, "bob");
    std::strcpy(user.password, "0123456789abcdef0123456789abcdef");
    user.remote_permission = -1;
    struct {
        unsigned options;
        const char* password;  // nullptr: member absent
    } cases[] = {
        {kJsonOmitSecrets, nullptr}, {kJsonBlankSecrets, ""}, {kJsonShowSecrets, user.password}};
    for (const auto& c : cases) {
        json_object* object = user_to_json(&user, c.options);
        json_object* password = nullptr;
        bool present = json_object_object_get_ex(object, "password", &password);
        EXPECT_EQ(present, c.password != nullptr);
        if (c.password) {
            EXPECT_STREQ(json_object_get_string(password), c.password);
        }
        std::vector<std::string> keys;
        // json-c keeps members in insertion order, so the keys list shows the order in which
        // fields were emitted.
        json_object_object_foreach(object, key, value) {
            (void)value;
            keys.push_back(key);
        }
        ASSERT_GE(keys.size(), 4u);
        EXPECT_EQ(keys[0], "id");
        EXPECT_EQ(keys[1], "enable");
        EXPECT_EQ(keys[2], "name");
        EXPECT_EQ(keys.back(), "remotePermission");
        json_object* channel_mask = nullptr;
        // localliveview_mask must never appear among the members.
        EXPECT_FALSE(json_object_object_get_ex(object, "localliveview_mask", &channel_mask));
        json_object_put(object);
    }
}

// Nested declarations turn into arrays: days holds kScheduleDays objects, each with a segments
// array of kScheduleSegments entries, and times travel as text.
TEST(StoreJson, ScheduleIsNestedArrays) {
    weekly_schedule schedule{};
    std::strcpy(schedule.days[2].segments[1].start_time, "08:00");
    schedule.days[2].segments[1].action_type = 3;
    schedule.days[7].wholeday_enable = 1;
    const store_record_decl& decl = motion_effective_schedule_table.record;
    json_object* object = store_record_to_json(decl, &schedule, 0);
    json_object* days = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(object, "days", &days));
    ASSERT_EQ(json_object_array_length(days), static_cast<size_t>(kScheduleDays));
    json_object* segments = nullptr;
    ASSERT_TRUE(
        json_object_object_get_ex(json_object_array_get_idx(days, 2), "segments", &segments));
    EXPECT_EQ(json_object_array_length(segments), static_cast<size_t>(kScheduleSegments));
    json_object* start = nullptr;
    ASSERT_TRUE(
        json_object_object_get_ex(json_object_array_get_idx(segments, 1), "startTime", &start));
    EXPECT_STREQ(json_object_get_string(start), "08:00");

    weekly_schedule back;
    // The 0x11 fill together with kJsonZeroAbsent means any byte the decode did not set would
    // differ from the zero-initialised original in the memcmp.
    std::memset(&back, 0x11, sizeof back);
    ASSERT_EQ(store_record_from_json(decl, object, &back, kJsonZeroAbsent), kStoreOk);
    EXPECT_EQ(std::memcmp(&back, &schedule, sizeof back), 0);
    json_object_put(object);
}

}  // namespace
}  // namespace storetest
