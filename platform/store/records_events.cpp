// Declarations of the event records, the schedule tables of every event family and the shared
// action lists.
#include "platform/store/records_events.h"

#include <cstring>

namespace {

// ---- Weekly schedule: one compressed blob per row ----

constexpr store_field schedule_segment_fields[] = {
    STORE_FIELD(schedule_segment, start_time, "start_time", "startTime", 0),
    STORE_FIELD(schedule_segment, end_time, "end_time", "endTime", 0),
    STORE_FIELD(schedule_segment, action_type, "action_type", "actionType", 0),
};
// Describes one segment's fields, so the day declaration below can use it as the element layout
// for its segments blob.
constexpr store_record_decl schedule_segment_decl =
    STORE_DECL(schedule_segment, schedule_segment_fields);

// A day holds up to kScheduleSegments segments, packed into one blob through the segment
// declaration, plus the two whole-day fields stored as ordinary fields.
constexpr store_field schedule_day_fields[] = {
    STORE_BLOB(schedule_day, segments, "segments", "segments", &schedule_segment_decl,
               kScheduleSegments),
    STORE_FIELD(schedule_day, wholeday_enable, "wholeday_enable", "wholedayEnable", 0),
    STORE_FIELD(schedule_day, wholeday_action_type, "wholeday_action_type", "wholedayActionType",
                0),
};
// Used by the weekly layout as the element declaration, so a stored row nests three levels: the
// week holds kScheduleDays days, and each day holds its segments.
constexpr store_record_decl schedule_day_decl = STORE_DECL(schedule_day, schedule_day_fields);

// The only field of a weekly row. Its first name ("schedule") differs from its second ("days"),
// unlike most fields in this file where the two names agree.
constexpr store_field weekly_schedule_fields[] = {
    STORE_BLOB(weekly_schedule, days, "schedule", "days", &schedule_day_decl, kScheduleDays),
};

// Leaves the record exactly as it is handed over and reports success. The only table that passes
// it is motion_effective_schedule.
bool empty_schedule_factory(void*, int) {
    return true;
}

// Composite row keys: the minor part (channel) runs fastest.
constexpr int row_key(int major, int minor, int minor_count) {
    // Example: with major 2, minor 5 and minor_count 64, the key is 2 * 64 + 5 = 133. Keys stay
    // unique only while minor is below minor_count, so callers check both parts with in_range
    // first.
    return major * minor_count + minor;
}
// Half-open range [0, count). Passing count + 1 admits count itself, which is how list lengths
// that may equal their capacity are checked.
bool in_range(int value, int count) {
    return value >= 0 && value < count;
}

}  // namespace

// A schedule table keyed by `rows` ids (channel, input, or a composite key).
#define EVENT_SCHEDULE_TABLE(table_name, rows, factory)       \
    const store_table table_name##_table = STORE_KEYED_TABLE( \
        weekly_schedule, #table_name, weekly_schedule_fields, "id", kStoreInMain, rows, factory)

// Every channel has its row of the armed motion schedule from the start.
EVENT_SCHEDULE_TABLE(motion_effective_schedule, kStoreChannels, empty_schedule_factory);
EVENT_SCHEDULE_TABLE(motion_audible_schedule, kStoreChannels, nullptr);
EVENT_SCHEDULE_TABLE(motion_email_schedule, kStoreChannels, nullptr);
EVENT_SCHEDULE_TABLE(motion_ptz_schedule, kStoreChannels, nullptr);
EVENT_SCHEDULE_TABLE(motion_schedule, kStoreChannels, nullptr);
// Alarm-input schedules have one row per input id, kAlarmInCount rows in all.
EVENT_SCHEDULE_TABLE(alarmin_effective_schedule, kAlarmInCount, nullptr);
EVENT_SCHEDULE_TABLE(alarmin_audible_schedule, kAlarmInCount, nullptr);
EVENT_SCHEDULE_TABLE(alarmin_email_schedule, kAlarmInCount, nullptr);
EVENT_SCHEDULE_TABLE(alarmin_ptz_schedule, kAlarmInCount, nullptr);
EVENT_SCHEDULE_TABLE(alarm_in_schedule, kAlarmInCount, nullptr);
EVENT_SCHEDULE_TABLE(alarm_out_schedule, kAlarmOutCount, nullptr);
EVENT_SCHEDULE_TABLE(peoplecnt_wled_schedule, kStoreChannels, nullptr);
EVENT_SCHEDULE_TABLE(face_whiteled_schedule, kStoreChannels, nullptr);
// Keyed by kind * 64 + channel.
EVENT_SCHEDULE_TABLE(smart_event_effective_schedule, kSmartEventKinds* kStoreChannels, nullptr);
EVENT_SCHEDULE_TABLE(smart_event_audible_schedule, kSmartEventKinds* kStoreChannels, nullptr);
EVENT_SCHEDULE_TABLE(smart_event_mail_schedule, kSmartEventKinds* kStoreChannels, nullptr);
EVENT_SCHEDULE_TABLE(smart_event_ptz_schedule, kSmartEventKinds* kStoreChannels, nullptr);
// Keyed by region * 64 + channel.
EVENT_SCHEDULE_TABLE(regional_pcnt_audible_schedule, kRegionalPcntRegions* kStoreChannels, nullptr);
EVENT_SCHEDULE_TABLE(regional_pcnt_email_schedule, kRegionalPcntRegions* kStoreChannels, nullptr);
EVENT_SCHEDULE_TABLE(regional_pcnt_ptz_schedule, kRegionalPcntRegions* kStoreChannels, nullptr);
EVENT_SCHEDULE_TABLE(regional_pcnt_white_schedule, kRegionalPcntRegions* kStoreChannels, nullptr);
EVENT_SCHEDULE_TABLE(pos_effective_schedule, kPosDevices, nullptr);
EVENT_SCHEDULE_TABLE(pos_audible_schedule, kPosDevices, nullptr);
EVENT_SCHEDULE_TABLE(pos_email_schedule, kPosDevices, nullptr);
EVENT_SCHEDULE_TABLE(pos_ptz_schedule, kPosDevices, nullptr);
EVENT_SCHEDULE_TABLE(pos_white_schedule, kPosDevices, nullptr);
// White-LED schedules, one table per event source kind, keyed by source channel.
#define WHITELED_SCHEDULE_TABLE(name) EVENT_SCHEDULE_TABLE(name, kStoreChannels, nullptr);
// STORE_WHITELED_SCHEDULE_TABLES is a list macro that expands each name into a `name_table`
// definition. The same list builds kWhiteledScheduleTables further down, so a name added to the
// list is both defined and findable by name.
STORE_WHITELED_SCHEDULE_TABLES(WHITELED_SCHEDULE_TABLE)

// ---- Motion ----

#define MOTION_FIELD(member) STORE_FIELD(motion_record, member, #member, #member, 0)

constexpr store_field motion_fields[] = {
    STORE_FIELD(motion_record, id, "id", "chnid", kFieldKey),
    MOTION_FIELD(enable),
    MOTION_FIELD(sensitivity),
    MOTION_FIELD(tri_channels_mask),
    MOTION_FIELD(triAlarms),
    // The detection area belongs to the channel's camera: copying motion settings keeps it.
    STORE_FIELD(motion_record, motionTable, "motionTable", "motionTable", kFieldNoCopy),
    MOTION_FIELD(interval),
    MOTION_FIELD(enableMS),
    MOTION_FIELD(triChannels),
    MOTION_FIELD(email_enable),
    MOTION_FIELD(email_interval),
    STORE_FIELD(motion_record, triChnAlarms[0], "triChnAlarms0", "triChnAlarms0", 0),
    STORE_FIELD(motion_record, triChnAlarms[1], "triChnAlarms1", "triChnAlarms1", 0),
    MOTION_FIELD(ptz_interval),
    MOTION_FIELD(alarmout_interval),
    MOTION_FIELD(white_interval),
    MOTION_FIELD(email_pic_enable),
    MOTION_FIELD(tri_channels_pic),
    MOTION_FIELD(audioId),
};

namespace {

// Factory rows carry only their key (channel, input, output, slot).
template <class Record>
bool keyed_factory(void* record, int id) {
    // Only the key member is set. Every other member of the record is left as the caller passed it
    // in.
    static_cast<Record*>(record)->id = id;
    return true;
}

}  // namespace

// A plain table with kStoreChannels rows. Its key field is `id`, but its second name is "chnid",
// and the factory stamps each row's channel number into `id`.
const store_table motion_table = STORE_TABLE(motion_record, "motion", motion_fields, kStoreInMain,
                                             kStoreChannels, keyed_factory<motion_record>);

// ---- Alarm inputs and outputs ----

#define ALARM_IN_FIELD(member) STORE_FIELD(alarm_in_record, member, #member, #member, 0)

// email_mark is the only field here with a null second name; every other field repeats its member
// name.
constexpr store_field alarm_in_fields[] = {
    STORE_FIELD(alarm_in_record, id, "id", "id", kFieldKey),
    ALARM_IN_FIELD(enable),
    ALARM_IN_FIELD(name),
    ALARM_IN_FIELD(type),
    ALARM_IN_FIELD(tri_channels_mask),
    ALARM_IN_FIELD(triAlarms),
    ALARM_IN_FIELD(interval),
    ALARM_IN_FIELD(triChannels),
    STORE_FIELD(alarm_in_record, email_mark, "email_mark", nullptr, 0),
    ALARM_IN_FIELD(email_interval),
    ALARM_IN_FIELD(triSnapshot),
    STORE_FIELD(alarm_in_record, triChnAlarms[0], "triChnAlarms0", "triChnAlarms0", 0),
    STORE_FIELD(alarm_in_record, triChnAlarms[1], "triChnAlarms1", "triChnAlarms1", 0),
    ALARM_IN_FIELD(ptz_interval),
    ALARM_IN_FIELD(alarmout_interval),
    ALARM_IN_FIELD(white_interval),
    ALARM_IN_FIELD(email_pic_enable),
    ALARM_IN_FIELD(tri_channels_pic),
    ALARM_IN_FIELD(audioId),
};

// One row per alarm input, with kAlarmInCount rows in all. The factory writes the input number
// into `id`.
const store_table alarm_in_table =
    STORE_TABLE(alarm_in_record, "alarm_in", alarm_in_fields, kStoreInMain, kAlarmInCount,
                keyed_factory<alarm_in_record>);

// Uses the member name for both names, the same pattern as the motion and alarm-input macros.
#define ALARM_OUT_FIELD(member) STORE_FIELD(alarm_out_record, member, #member, #member, 0)

constexpr store_field alarm_out_fields[] = {
    STORE_FIELD(alarm_out_record, id, "id", "id", kFieldKey),
    ALARM_OUT_FIELD(name),
    ALARM_OUT_FIELD(type),
    ALARM_OUT_FIELD(enable),
    ALARM_OUT_FIELD(durationTime),
};

// One row per alarm output, with kAlarmOutCount rows in all, keyed the same way as the alarm
// inputs.
const store_table alarm_out_table =
    STORE_TABLE(alarm_out_record, "alarm_out", alarm_out_fields, kStoreInMain, kAlarmOutCount,
                keyed_factory<alarm_out_record>);

namespace {

// Writes the records of `records` whose index has its bit set, as one transaction.
int write_masked(const char* db, const store_table& table, const void* records, int count,
                 uint64_t mask) {
    // The count is capped at 64 because the mask has 64 bits, and shifting by 64 or more would be
    // undefined. A null array is rejected even when the mask is zero. A count of zero just commits
    // an empty transaction.
    if (!records || count < 0 || count > 64) return kStoreBadArg;
    // The transaction is opened before any write. If it fails to start, its status is nonzero and
    // the loop below never runs.
    store_write_transaction transaction(db);
    int status = transaction.status();
    // The records are walked as raw bytes, stepping by table.record.size. The caller's element
    // type must therefore have exactly the size the table declares.
    const auto* record = static_cast<const unsigned char*>(records);
    // The loop stops at the first failing write. That status is then returned without committing.
    for (int i = 0; i < count && status == 0; ++i, record += table.record.size) {
        // Bit i selects record i, and i is also the row id. Example: mask 0b101 with count 3
        // writes rows 0 and 2 and skips row 1.
        if (mask & (uint64_t{1} << i)) status = store_write(db, table, record, i);
    }
    // On success, the result of the commit is what the caller gets back.
    return status == 0 ? transaction.commit() : status;
}

}  // namespace

// The array index of each input is its row id, so records[i] must describe input i.
int write_alarm_ins(const char* db, const alarm_in_record* records, int count, uint64_t mask) {
    return write_masked(db, alarm_in_table, records, count, mask);
}

// Same masked write as for the inputs, using the output table's record size and row ids.
int write_alarm_outs(const char* db, const alarm_out_record* records, int count, uint64_t mask) {
    return write_masked(db, alarm_out_table, records, count, mask);
}

// ---- Camera alarm names ----

constexpr store_field alarm_chn_in_name_fields[] = {
    STORE_FIELD(alarm_chn_in_name_record, chnid, "chnid", "chnid", 0),
    STORE_FIELD(alarm_chn_in_name_record, alarm_index, "alarm_index", "alarmIndex", 0),
    STORE_FIELD(alarm_chn_in_name_record, name, "name", "name", 0),
};
// Output names add delayTime; otherwise they match the input-name layout.
constexpr store_field alarm_chn_out_name_fields[] = {
    STORE_FIELD(alarm_chn_out_name_record, chnid, "chnid", "chnid", 0),
    STORE_FIELD(alarm_chn_out_name_record, alarm_index, "alarm_index", "alarmIndex", 0),
    STORE_FIELD(alarm_chn_out_name_record, delayTime, "delayTime", "delayTime", 0),
    STORE_FIELD(alarm_chn_out_name_record, name, "name", "name", 0),
};

// Keyed by alarm index * 64 + channel.
const store_table alarm_chnIn_event_name_table =
    STORE_KEYED_TABLE(alarm_chn_in_name_record, "alarm_chnIn_event_name", alarm_chn_in_name_fields,
                      "id", kStoreInMain, kCameraAlarmIndexes* kStoreChannels, nullptr);
// Both name tables are keyed by row_key(alarm_index, chnid, kStoreChannels), so every channel has
// its own row for each alarm index.
const store_table alarm_chnOut_event_name_table = STORE_KEYED_TABLE(
    alarm_chn_out_name_record, "alarm_chnOut_event_name", alarm_chn_out_name_fields, "id",
    kStoreInMain, kCameraAlarmIndexes* kStoreChannels, nullptr);

namespace {

// Reads the name rows of channels 0 to count-1 for one alarm index into out[0..count-1].
template <class Record>
int read_chn_names(const char* db, const store_table& table, Record* out, int count,
                   int alarm_index) {
    // Both count and alarm_index are checked before any read, so the keys computed below stay in
    // range.
    if (!out || count < 0 || count > kStoreChannels || !in_range(alarm_index, kCameraAlarmIndexes))
        return kStoreBadArg;
    // Keeps the first real error. A missing row counts as success.
    int status = kStoreOk;
    for (int channel = 0; channel < count; ++channel) {
        // Example: alarm_index 1 and channel 3 with 64 channels read row 67.
        int read =
            store_read(db, table, &out[channel], row_key(alarm_index, channel, kStoreChannels));
        // For a missing row, only the two key fields are filled in, so the caller still learns
        // which channel and index the entry belongs to. Other members are not written here.
        if (read == kStoreNotFound) {
            out[channel].chnid = channel;
            out[channel].alarm_index = alarm_index;
        } else if (read != 0 && status == 0) {
            status = read;
        }
    }
    return status;
}

// The row key is derived from the record's own chnid and alarm_index, so the stored id always
// matches the fields inside the row.
template <class Record>
int write_chn_name(const char* db, const store_table& table, const Record* record) {
    if (!record || !in_range(record->chnid, kStoreChannels) ||
        !in_range(record->alarm_index, kCameraAlarmIndexes))
        return kStoreBadArg;
    return store_write(db, table, record,
                       row_key(record->alarm_index, record->chnid, kStoreChannels));
}

}  // namespace

// Thin wrappers that bind the shared templates to the input- or output-name table. Reads fill one
// alarm index for `count` channels; writes store one record at its own key.
int read_alarm_chnIn_event_names(const char* db, alarm_chn_in_name_record* out, int count,
                                 int alarm_index) {
    return read_chn_names(db, alarm_chnIn_event_name_table, out, count, alarm_index);
}
int read_alarm_chnOut_event_names(const char* db, alarm_chn_out_name_record* out, int count,
                                  int alarm_index) {
    return read_chn_names(db, alarm_chnOut_event_name_table, out, count, alarm_index);
}
int write_alarm_chnIn_event_name(const char* db, const alarm_chn_in_name_record* record) {
    return write_chn_name(db, alarm_chnIn_event_name_table, record);
}
int write_alarm_chnOut_event_name(const char* db, const alarm_chn_out_name_record* record) {
    return write_chn_name(db, alarm_chnOut_event_name_table, record);
}

// ---- White-LED lists ----

constexpr store_field whiteled_param_fields[] = {
    STORE_FIELD(whiteled_param, source_chn, "source_chn", "sourceChn", 0),
    STORE_FIELD(whiteled_param, chnid, "chnid", "chnid", 0),
    STORE_FIELD(whiteled_param, mode, "mode", "mode", 0),
    STORE_FIELD(whiteled_param, time, "time", "time", 0),
};
// Element layout for the params blob of a white-LED list.
constexpr store_record_decl whiteled_param_decl = STORE_DECL(whiteled_param, whiteled_param_fields);

// A list row is its entry count plus a blob of up to kWhiteledEntries params.
constexpr store_field whiteled_table_fields[] = {
    STORE_FIELD(whiteled_table, count, "count", "count", 0),
    STORE_BLOB(whiteled_table, params, "params", "params", &whiteled_param_decl, kWhiteledEntries),
};

// One white-LED list per source channel.
#define WHITELED_PARAM_TABLE(name)                                                          \
    const store_table name##_table =                                                        \
        STORE_KEYED_TABLE(whiteled_table, #name, whiteled_table_fields, "id", kStoreInMain, \
                          kStoreChannels, nullptr);
// Defines one list table per name in STORE_WHITELED_PARAM_TABLES. peoplecnt_wled_params is defined
// outside that list, so find_named cannot reach it through kWhiteledParamTables. Only the
// people-counting calls below use it.
STORE_WHITELED_PARAM_TABLES(WHITELED_PARAM_TABLE)
WHITELED_PARAM_TABLE(peoplecnt_wled_params)

namespace {

// Emits `&name_table,` for each list entry. Built from the same list macros as the definitions, so
// each array has one entry per table in its list.
#define STORE_TABLE_ADDRESS(name) &name##_table,
const store_table* const kWhiteledScheduleTables[] = {
    STORE_WHITELED_SCHEDULE_TABLES(STORE_TABLE_ADDRESS)};
const store_table* const kWhiteledParamTables[] = {
    STORE_WHITELED_PARAM_TABLES(STORE_TABLE_ADDRESS)};

// Linear strcmp over each table's name, where the first match wins. A null name matches nothing
// and gives null.
template <size_t N>
const store_table* find_named(const store_table* const (&tables)[N], const char* name) {
    for (const store_table* table : tables) {
        if (name && std::strcmp(table->name, name) == 0) return table;
    }
    return nullptr;
}

// The white-LED schedule table of a key, or null for an unknown name or channel.
const store_table* whiteled_schedule_of(const whiteled_key* key) {
    // The channel is checked before the name lookup. A bad channel therefore gives null even when
    // the table name is valid.
    if (!key || !in_range(key->chnid, kStoreChannels)) return nullptr;
    return find_named(kWhiteledScheduleTables, key->table);
}

// Writes `list` under one source channel, every entry naming that channel as its source.
int write_whiteled_row(const char* db, const store_table& table, const whiteled_table* list,
                       int source_chn) {
    // The count may equal kWhiteledEntries, since in_range is given kWhiteledEntries + 1. Negative
    // or larger counts are rejected before anything is copied.
    if (!list || !in_range(source_chn, kStoreChannels) ||
        !in_range(list->count, kWhiteledEntries + 1))
        return kStoreBadArg;
    // The row starts zeroed, so entries beyond count are stored as zeros rather than whatever the
    // caller's list held there.
    whiteled_table row{};
    row.count = list->count;
    for (int i = 0; i < list->count; ++i) {
        row.params[i] = list->params[i];
        // Every entry's source_chn is overwritten with the row's channel, whatever the caller put
        // there. The same channel is also the row id.
        row.params[i].source_chn = source_chn;
    }
    return store_write(db, table, &row, source_chn);
}

// The list and count are cleared before any other check. A bad table or id therefore still leaves
// the caller an empty list.
int read_whiteled_row(const char* db, const store_table* table, whiteled_table* list, int id,
                      int* count) {
    if (!list || !count) return kStoreBadArg;
    std::memset(list, 0, sizeof *list);
    *count = 0;
    // Runs after the clearing, unlike the null checks above, so only list and count need to be
    // valid for the output to be reset.
    if (!table || !in_range(id, kStoreChannels)) return kStoreBadArg;
    int status = store_read(db, *table, list, id);
    // A stored count outside 0 to kWhiteledEntries is reported as 0. The read status is still
    // returned unchanged.
    if (list->count < 0 || list->count > kWhiteledEntries) list->count = 0;
    *count = list->count;
    return status;
}

}  // namespace

// On an unknown table name or channel, `out` is zeroed as well as rejected, so callers never see
// stale data.
int read_whiteled_effective_schedule(const char* db, weekly_schedule* out,
                                     const whiteled_key* key) {
    if (!out) return kStoreBadArg;
    const store_table* table = whiteled_schedule_of(key);
    if (!table) {
        std::memset(out, 0, sizeof *out);
        return kStoreBadArg;
    }
    return store_read(db, *table, out, key->chnid);
}

// Rejects the same keys as the read, but leaves nothing to clear on failure.
int write_whiteled_effective_schedule(const char* db, const weekly_schedule* schedule,
                                      const whiteled_key* key) {
    const store_table* table = whiteled_schedule_of(key);
    if (!table || !schedule) return kStoreBadArg;
    return store_write(db, *table, schedule, key->chnid);
}

// Looks the table up by name only. key->chnid is not checked or used here; the mask handed to
// store_copy chooses the rows.
int copy_whiteled_effective_schedules(const char* db, const weekly_schedule* schedule,
                                      const whiteled_key* key, uint64_t mask) {
    const store_table* table = key ? find_named(kWhiteledScheduleTables, key->table) : nullptr;
    if (!table || !schedule) return kStoreBadArg;
    return store_copy(db, *table, schedule, mask);
}

// A null key gives a null table and id -1. read_whiteled_row then clears list and count and
// returns kStoreBadArg.
int read_whiteled_params(const char* db, whiteled_table* list, const whiteled_key* key,
                         int* count) {
    const store_table* table = key ? find_named(kWhiteledParamTables, key->table) : nullptr;
    return read_whiteled_row(db, table, list, key ? key->chnid : -1, count);
}

// Takes the table name directly instead of a key. A null or unknown name gives kStoreBadArg before
// the list is looked at.
int write_whiteled_params_all(const char* db, const whiteled_table* list, const char* table,
                              int source_chn) {
    const store_table* found = find_named(kWhiteledParamTables, table);
    if (!found) return kStoreBadArg;
    return write_whiteled_row(db, *found, list, source_chn);
}

// Writes the same list to every channel whose mask bit is set, all in one transaction. Each row
// has its entries' source_chn rewritten to that row's channel. Example: mask 0b110 writes channels
// 1 and 2.
int copy_whiteled_params(const char* db, const char* table, const whiteled_table* list,
                         uint64_t mask) {
    const store_table* found = find_named(kWhiteledParamTables, table);
    if (!found || !list) return kStoreBadArg;
    store_write_transaction transaction(db);
    int status = transaction.status();
    for (int channel = 0; channel < kStoreChannels && status == 0; ++channel) {
        if (mask & (uint64_t{1} << channel)) status = write_whiteled_row(db, *found, list, channel);
    }
    return status == 0 ? transaction.commit() : status;
}

// Rows here are keyed by people-counting group, and the group is bounds-checked against
// kStoreChannels.
int read_peoplecnt_wled_params(const char* db, whiteled_table* list, int group, int* count) {
    return read_whiteled_row(db, &peoplecnt_wled_params_table, list, group, count);
}

// The group is both the row id and the source_chn stamped into every entry.
int write_peoplecnt_wled_params_all(const char* db, const whiteled_table* list, int group) {
    return write_whiteled_row(db, peoplecnt_wled_params_table, list, group);
}

// ---- PTZ action lists ----

constexpr store_field ptz_action_fields[] = {
    STORE_FIELD(ptz_action, chn_id, "chn_id", "chn_id", 0),
    STORE_FIELD(ptz_action, acto_ptz_channel, "acto_ptz_channel", "acto_ptz_channel", 0),
    STORE_FIELD(ptz_action, reserved, "reserved", "reserved", 0),
    STORE_FIELD(ptz_action, acto_ptz_type, "acto_ptz_type", "acto_ptz_type", 0),
    STORE_FIELD(ptz_action, acto_ptz_preset, "acto_ptz_preset", "acto_ptz_preset", 0),
    STORE_FIELD(ptz_action, acto_ptz_patrol, "acto_ptz_patrol", "acto_ptz_patrol", 0),
    STORE_FIELD(ptz_action, acto_ptz_pattern, "acto_ptz_pattern", "acto_ptz_pattern", 0),
};
// Element layout shared by both PTZ list blobs.
constexpr store_record_decl ptz_action_decl = STORE_DECL(ptz_action, ptz_action_fields);

// General PTZ lists hold up to kPtzStoredActions actions.
constexpr store_field ptz_action_list_fields[] = {
    STORE_FIELD(ptz_action_list, count, "count", "count", 0),
    STORE_BLOB(ptz_action_list, actions, "actions", "actions", &ptz_action_decl, kPtzStoredActions),
};
// People-counting lists use the same action layout, but with a blob sized kPtzWrittenActions.
constexpr store_field peoplecnt_ptz_list_fields[] = {
    STORE_FIELD(peoplecnt_ptz_list, count, "count", "count", 0),
    STORE_BLOB(peoplecnt_ptz_list, actions, "actions", "actions", &ptz_action_decl,
               kPtzWrittenActions),
};

// Keyed by ptz event type * 64 + source channel.
const store_table ptz_params_table =
    STORE_KEYED_TABLE(ptz_action_list, "ptz_params", ptz_action_list_fields, "id", kStoreInMain,
                      kPtzEventTypes* kStoreChannels, nullptr);
// Keyed by people-counting group.
const store_table peoplecnt_ptz_params_table =
    STORE_KEYED_TABLE(peoplecnt_ptz_list, "peoplecnt_ptz_params", peoplecnt_ptz_list_fields, "id",
                      kStoreInMain, kStoreChannels, nullptr);

namespace {

// Copies at most `capacity` entries of a stored list into `list` (zero-filled first).
template <class List>
int read_ptz_row(const char* db, const store_table& table, ptz_action* list, int capacity, int id,
                 int* count) {
    // The caller's buffer must hold `capacity` actions, because all of them are zeroed before the
    // read.
    if (!list || !count) return kStoreBadArg;
    std::memset(list, 0, sizeof(ptz_action) * static_cast<size_t>(capacity));
    *count = 0;
    // The row starts zeroed, so a read that fills nothing yields an empty list.
    List row{};
    int status = store_read(db, table, &row, id);
    // A negative stored count becomes 0, and a count above the caller's capacity is cut down to
    // it. Example: 12 stored actions with capacity 8 copy 8.
    int stored = row.count < 0 ? 0 : row.count;
    if (stored > capacity) stored = capacity;
    std::memcpy(list, row.actions, sizeof(ptz_action) * static_cast<size_t>(stored));
    *count = stored;
    // The read status is returned even when some actions were copied.
    return status;
}

template <class List>
int write_ptz_row(const char* db, const store_table& table, const ptz_action* list, int count,
                  int id, int source_chn) {
    // The capacity comes from the actions array of List itself, so it follows the struct if the
    // array size changes.
    constexpr int capacity = static_cast<int>(sizeof(List::actions) / sizeof(ptz_action));
    // A null list is allowed only with count 0, which stores an empty list. The count may equal
    // the capacity.
    if ((!list && count > 0) || !in_range(count, capacity + 1)) return kStoreBadArg;
    List row{};
    row.count = count;
    for (int i = 0; i < count; ++i) {
        row.actions[i] = list[i];
        // Each action is stamped with the source channel, and reserved is forced to 0, whatever
        // the caller supplied.
        row.actions[i].chn_id = source_chn;
        row.actions[i].reserved = 0;
    }
    return store_write(db, table, &row, id);
}

// Checks both parts of a PTZ key before row_key combines them.
bool valid_ptz_key(int type, int channel) {
    return in_range(type, kPtzEventTypes) && in_range(channel, kStoreChannels);
}

}  // namespace

// On a bad key, only the count is cleared; the list is left untouched. Example: type 2 and channel
// 10 with 64 channels read row 138.
int read_ptz_params(const char* db, ptz_action* list, int type, int channel, int* count) {
    if (!valid_ptz_key(type, channel)) {
        if (count) *count = 0;
        return kStoreBadArg;
    }
    return read_ptz_row<ptz_action_list>(db, ptz_params_table, list, kPtzStoredActions,
                                         row_key(type, channel, kStoreChannels), count);
}

// The channel is both part of the row key and the chn_id stamped into every action.
int write_ptz_params_all(const char* db, const ptz_action* list, int count, int type, int channel) {
    if (!valid_ptz_key(type, channel)) return kStoreBadArg;
    return write_ptz_row<ptz_action_list>(db, ptz_params_table, list, count,
                                          row_key(type, channel, kStoreChannels), channel);
}

// The type is checked before the transaction opens. Each selected channel then goes through
// write_ptz_params_all with the same list, inside that one transaction.
int copy_ptz_params_all(const char* db, const ptz_action* list, int count, int type,
                        uint64_t mask) {
    if (!in_range(type, kPtzEventTypes)) return kStoreBadArg;
    store_write_transaction transaction(db);
    int status = transaction.status();
    for (int channel = 0; channel < kStoreChannels && status == 0; ++channel) {
        if (mask & (uint64_t{1} << channel))
            status = write_ptz_params_all(db, list, count, type, channel);
    }
    return status == 0 ? transaction.commit() : status;
}

// As in read_ptz_params, an invalid group clears only the count.
int read_peoplecnt_ptz_params(const char* db, ptz_action* list, int group, int* count) {
    if (!in_range(group, kStoreChannels)) {
        if (count) *count = 0;
        return kStoreBadArg;
    }
    return read_ptz_row<peoplecnt_ptz_list>(db, peoplecnt_ptz_params_table, list,
                                            kPtzWrittenActions, group, count);
}

// The group is used both as the row id and as the chn_id stamped into each action.
int write_peoplecnt_ptz_params_ex(const char* db, const ptz_action* list, int count, int group) {
    if (!in_range(group, kStoreChannels)) return kStoreBadArg;
    return write_ptz_row<peoplecnt_ptz_list>(db, peoplecnt_ptz_params_table, list, count, group,
                                             group);
}

// ---- Schedules by kind ----

namespace {

// A schedule of a table chosen by kind; a null table or an invalid id gives kStoreBadArg.
int read_keyed(const char* db, const store_table* table, weekly_schedule* out, bool valid, int id) {
    // A null `out` is rejected without writing anything. For any other failure, `out` is zeroed
    // first.
    if (!out) return kStoreBadArg;
    if (!table || !valid) {
        std::memset(out, 0, sizeof *out);
        return kStoreBadArg;
    }
    return store_read(db, *table, out, id);
}

// The table, the schedule and the validity flag are all checked before store_write runs.
int write_keyed(const char* db, const store_table* table, const weekly_schedule* schedule,
                bool valid, int id) {
    if (!table || !schedule || !valid) return kStoreBadArg;
    return store_write(db, *table, schedule, id);
}

// Checks the channel and smart-event kind before row_key combines them.
bool valid_smart(int channel, int kind) {
    return in_range(channel, kStoreChannels) && in_range(kind, kSmartEventKinds);
}

}  // namespace

// Defines a read/write pair per schedule kind, with the table chosen by token pasting. The
// arguments are given as (channel, kind), but the key puts kind first: kind * kStoreChannels +
// channel.
#define SMART_EVENT_SCHEDULE_CALLS(kind_name)                                                      \
    int read_smart_event_##kind_name##_schedule(const char* db, weekly_schedule* out, int channel, \
                                                int kind) {                                        \
        return read_keyed(db, &smart_event_##kind_name##_schedule_table, out,                      \
                          valid_smart(channel, kind), row_key(kind, channel, kStoreChannels));     \
    }                                                                                              \
    int write_smart_event_##kind_name##_schedule(const char* db, const weekly_schedule* s,         \
                                                 int channel, int kind) {                          \
        return write_keyed(db, &smart_event_##kind_name##_schedule_table, s,                       \
                           valid_smart(channel, kind), row_key(kind, channel, kStoreChannels));    \
    }
// The four pairs are effective, audible, mail and ptz, for example read_smart_event_mail_schedule.
SMART_EVENT_SCHEDULE_CALLS(effective)
SMART_EVENT_SCHEDULE_CALLS(audible)
SMART_EVENT_SCHEDULE_CALLS(mail)
SMART_EVENT_SCHEDULE_CALLS(ptz)

namespace {

// Regional people counting has no effective schedule: kinds 1 to 4.
const store_table* const kRegionalPcntSchedules[] = {
    nullptr,
    &regional_pcnt_audible_schedule_table,
    &regional_pcnt_email_schedule_table,
    &regional_pcnt_ptz_schedule_table,
    &regional_pcnt_white_schedule_table,
};
// Indexed by kind: 0 effective, 1 audible, 2 email, 3 ptz, 4 white.
const store_table* const kPosSchedules[] = {
    &pos_effective_schedule_table, &pos_audible_schedule_table, &pos_email_schedule_table,
    &pos_ptz_schedule_table,       &pos_white_schedule_table,
};

// A kind outside the array gives null, as does kind 0 for regional counting. read_keyed and
// write_keyed then return kStoreBadArg, and the read also zeroes its output.
template <size_t N>
const store_table* table_of_kind(const store_table* const (&tables)[N], int kind) {
    return in_range(kind, static_cast<int>(N)) ? tables[kind] : nullptr;
}

}  // namespace

// Example: with 64 channels, kind 2, region 1 and channel 4 read row 68 of the email table. Kind 0
// fails because that slot is null.
int read_regional_pcnt_schedule(const char* db, int kind, weekly_schedule* out, int channel,
                                int region) {
    return read_keyed(db, table_of_kind(kRegionalPcntSchedules, kind), out,
                      in_range(channel, kStoreChannels) && in_range(region, kRegionalPcntRegions),
                      row_key(region, channel, kStoreChannels));
}

// Uses the same kind table and key as the read.
int write_regional_pcnt_schedule(const char* db, int kind, const weekly_schedule* schedule,
                                 int channel, int region) {
    return write_keyed(db, table_of_kind(kRegionalPcntSchedules, kind), schedule,
                       in_range(channel, kStoreChannels) && in_range(region, kRegionalPcntRegions),
                       row_key(region, channel, kStoreChannels));
}

// POS rows are keyed directly by device id, without a composite key.
int read_pos_schedule(const char* db, int kind, weekly_schedule* out, int id) {
    return read_keyed(db, table_of_kind(kPosSchedules, kind), out, in_range(id, kPosDevices), id);
}

// The device id is checked against kPosDevices, and the kind picks the table.
int write_pos_schedule(const char* db, int kind, const weekly_schedule* schedule, int id) {
    return write_keyed(db, table_of_kind(kPosSchedules, kind), schedule, in_range(id, kPosDevices),
                       id);
}

// ---- Alarm-audio slots ----

constexpr store_field alarm_audio_file_fields[] = {
    STORE_FIELD(alarm_audio_file_record, id, "id", "id", kFieldKey),
    STORE_FIELD(alarm_audio_file_record, enable, "enable", "enable", 0),
    STORE_FIELD(alarm_audio_file_record, name, "name", "name", 0),
};

// One row per audio slot, with kAlarmAudioSlots rows in all. The factory writes the slot number
// into `id`.
const store_table alarm_audio_file_slot_table =
    STORE_TABLE(alarm_audio_file_record, "alarm_audio_file", alarm_audio_file_fields, kStoreInMain,
                kAlarmAudioSlots, keyed_factory<alarm_audio_file_record>);

// Rebuilds the slot array from whatever rows were read. Each slot starts empty with its id set to
// its index. Each row read is then placed at the index its own id names, rather than at its
// position in the result.
int read_alarm_audio_file(const char* db, alarm_audio_file_record out[kAlarmAudioSlots]) {
    if (!out) return kStoreBadArg;
    alarm_audio_file_record rows[kAlarmAudioSlots];
    int count = 0;
    int status = read_alarm_audio_file_slots(db, rows, &count);
    // Uses sizeof rows because `out` is a pointer parameter here; sizeof out would only give the
    // pointer's size.
    std::memset(out, 0, sizeof rows);
    for (int i = 0; i < kAlarmAudioSlots; ++i) out[i].id = i;
    for (int i = 0; i < count; ++i) {
        // Rows whose id is out of range are dropped. If two rows share an id, the later one wins.
        if (in_range(rows[i].id, kAlarmAudioSlots)) out[rows[i].id] = rows[i];
    }
    // The read status is returned after the array is filled, so even on failure the caller gets
    // every slot with its id set.
    return status;
}
