// The read, write and copy patterns of an event source's linked actions. An event family
// describes where its schedules, white-LED tables and PTZ lists are; its record's action fields
// are found by their column names (platform/store/records_events.h), so a new family declares
// its record and one event_family and adds only its detection settings:
//
//     const event_family kMotionEvents = {
//         &motion_table,
//         {{"effective", read_motion_effective_schedule, write_motion_effective_schedule,
//           copy_motion_effective_schedules}, ...},
//         kMotionWhiteled, kPtzEventMotion};
//
// These functions read and write the main store; handlers run them inside one
// store_write_transaction and answer and notify the daemon themselves.
#pragma once

#include <json-c/json.h>

#include <cstddef>
#include <cstdint>

#include "platform/store/records_events.h"
#include "webcgi/events/actions.h"

// One schedule kind of a family, stored per source id.
struct event_schedule_calls {
    const char* member;  // "effective", "audible", "email", "ptz"; nullptr: unused slot
    int (*read)(const char* db, weekly_schedule* out, int id);
    int (*write)(const char* db, const weekly_schedule* schedule, int id);
    int (*copy)(const char* db, const weekly_schedule* schedule, uint64_t mask);  // may be null
};

constexpr int kEventScheduleKinds = 4;

struct event_family {
    const store_table* record;  // the event record, keyed by source id
    event_schedule_calls schedules[kEventScheduleKinds];
    whiteled_tables whiteled;  // "white" schedule table and "whiteInfo" parameter table
    int ptz_type;              // ptz event type of "ptzParams"
};

// 0 when every structured member present has the request form's shape: the schedules
// ("effective", "audible", "email", "ptz", "white" as arrays of day arrays of segment arrays),
// "whiteInfo", "triChnAlarms" and "ptzParams" as arrays, and with "ptzParams" a "ptzChnId"
// 0..63 and "ptzType" 0..26. -1 otherwise: the request must change nothing. A null dialog
// passes.
int event_dialog_check(json_object* dialog);

// The write pattern on the source id: stores every schedule present (the family's kinds and
// "white"), the "whiteInfo" list, and applies the action members present to `record` in
// memory ("triChnAlarms", "enable", "triAlarms", "interval", "audioId", "email_interval",
// "email_pic_enable", "tri_channels_pic", "ptz_interval", "alarmout_interval",
// "white_interval", "triChannels" with its mask). The caller has read the record and writes
// it when members were applied. Returns the number of record members applied, or a negative
// store status when a store write failed.
int event_actions_from_json(const event_family& family, int id, json_object* dialog, void* record);

// The action members alone (part of event_actions_from_json): the count applied.
int event_record_from_json(const store_table& table, json_object* dialog, void* record);

// "ptzParams" stored for the dialog's "ptzChnId" and "ptzType": 1 when a list was stored.
int event_ptz_from_dialog(json_object* dialog);

// The copy pattern's lists: every schedule kind with a copy call, the white-LED schedule and
// list and the PTZ list of the source id, copied to the masked ids. 0 or a store status.
int event_actions_copy(const event_family& family, int source, uint64_t mask);

// What one member of a read answer shows.
enum class event_item : uint8_t {
    column,          // the record's column `name`
    schedule,        // the family's schedule kind `name` ("effective", ...)
    white,           // the white-LED schedule
    white_info,      // the white-LED list
    tri_chn_alarms,  // the two camera alarm-output texts
    audio_id_mask,   // the alarm-audio slots in use
    ptz_params,      // the family's PTZ list
};

struct event_answer_member {
    const char* key;  // answer key
    event_item item;
    const char* name = nullptr;
};

// The answer object of one source id, members in the given order (caller owns it).
json_object* event_answer(const event_family& family, int id, const void* record,
                          const event_answer_member* members, size_t count);

// A record's int32 or text column by name, for family code (null / 0 when it has none).
int32_t* event_int_column(const store_table& table, void* record, const char* column);
char* event_text_column(const store_table& table, void* record, const char* column, size_t* size);
