// The linked actions every event source shares: channel selections, camera alarm-output texts,
// white-LED and PTZ action lists, copy masks, alarm-audio slots and the operation-log record
// with a channel mask. The list conversions read and write the main store themselves; nothing
// here answers or talks to the core daemon except op_log_mask_send.
#pragma once

#include <json-c/json.h>

#include <cstddef>
#include <cstdint>

#include "platform/store/records_events.h"
#include "webcgi/frame/oplog.h"

// ---- Channel selection texts ----

// Bit p for each '1' at position p < 32 of the text (cut to 64 characters); positions 32..63
// are kept only in the text.
int32_t tri_channels_mask(const char* text);

// ---- Camera alarm outputs to switch ("triChnAlarms": two selection texts) ----

struct tri_chn_alarm_entry {
    int32_t chnid;  // the event source channel
    int32_t index;  // camera alarm output 0 or 1
    char text[kChannelTextSize];
};

json_object* tri_chn_alarms_to_json(const char* text0, const char* text1);
// -1 when an argument is missing or the member is absent. Element i (0, 1) that exists fills
// entry i (text cut to 64 characters); a missing element leaves entry i as the caller set it.
int tri_chn_alarms_from_json(int source_chn, json_object* object, const char* member,
                             tri_chn_alarm_entry entries[2]);

// ---- White LED ----

// The schedule and parameter tables of one event source kind.
struct whiteled_tables {
    const char* schedule;  // nullptr: the family keeps its white-LED schedule elsewhere
    const char* params;
};

inline constexpr whiteled_tables kMotionWhiteled = {"motion_whiteled_esche",
                                                    "motion_white_led_params"};
inline constexpr whiteled_tables kVideoLossWhiteled = {"videoloss_whiteled_esche",
                                                       "video_loss_white_led_params"};
inline constexpr whiteled_tables kAlarmInWhiteled = {"alarmin_whiteled_esche",
                                                     "alarm_in_white_led_params"};
inline constexpr whiteled_tables kCameraAlarmInWhiteled[kCameraAlarmIndexes] = {
    {"alarm_chnIn0_whiteled_esche", "alarm_chnIn0_white_led_params"},
    {"alarm_chnIn1_whiteled_esche", "alarm_chnIn1_white_led_params"},
};
// By smart-event kind 0..8.
inline constexpr whiteled_tables kSmartEventWhiteled[kSmartEventKinds] = {
    {"vca_regionin_whiteled_esche", "vca_regionin_white_led_params"},
    {"vca_regionexit_whiteled_esche", "vca_regionexit_white_led_params"},
    {"vca_motion_whiteled_esche", "vca_motion_white_led_params"},
    {"vca_tamper_whiteled_esche", "vca_tamper_white_led_params"},
    {"vca_linecross_whiteled_esche", "vca_linecross_white_led_params"},
    {"vca_loiter_whiteled_esche", "vca_loiter_white_led_params"},
    {"vca_human_whiteled_esche", "vca_human_white_led_params"},
    {"vca_people_whiteled_esche", "vca_people_white_led_params"},
    {"vca_object_whiteled_esche", "vca_object_white_led_params"},
};
// By licence-plate list: 0 black, 1 white, 2 visitor.
inline constexpr whiteled_tables kLprWhiteled[3] = {
    {"lpr_black_whiteled_esche", "lpr_black_white_led_params"},
    {"lpr_white_whiteled_esche", "lpr_white_white_led_params"},
    {"lpr_vistor_whiteled_esche", "lpr_vistor_white_led_params"},
};
// Regional people counting (schedule: write_regional_pcnt_schedule kind 4), by region 0..3.
inline constexpr whiteled_tables kRegionalPcntWhiteled[kRegionalPcntRegions] = {
    {nullptr, "regional_pcnt_whiteled_params"},
    {nullptr, "regional_pcnt1_whiteled_params"},
    {nullptr, "regional_pcnt2_whiteled_params"},
    {nullptr, "regional_pcnt3_whiteled_params"},
};
// POS (schedule: write_pos_schedule kind 4) and face detection (write_face_whiteled_schedule).
inline constexpr whiteled_tables kPosWhiteled = {nullptr, "pos_whiteled_params"};
inline constexpr whiteled_tables kFaceWhiteled = {nullptr, "face_whiteled_params"};

// Copies the two table names of smart-event kind 0..8 into the buffers (64 bytes each; either
// may be null). Any other kind selects none: -1 and the buffers are left as they were.
int smart_event_whiteled_names(int kind, char* schedule_table, char* params_table);

// A key {channel, table name cut to 63 characters}.
whiteled_key make_whiteled_key(int chnid, const char* table);

// The source channel's list in `params_table` as an array of at most 16 {"chnid", "mode",
// "time"}; empty when it cannot be read.
json_object* whiteled_params_to_json(int source_chn, const char* params_table);
// Fills `out` (cleared first) from the member: object entries when the member's JSON text holds
// "chnid" anywhere, else positional [chnid, mode, time] entries; at most 16, stopping at the
// first missing element. -1 when an argument is missing or the member is absent, -2 when the
// member is no array (nothing filled).
int whiteled_params_from_json(int source_chn, whiteled_table* out, json_object* object,
                              const char* member);
json_object* peoplecnt_wled_params_to_json(int group);
int peoplecnt_wled_params_from_json(int group, whiteled_table* out, json_object* object,
                                    const char* member);

// ---- PTZ actions ----

// The ptz event type codes of the event sources.
enum ptz_event_type : int {
    kPtzEventAlarmIn = 0,
    kPtzEventMotion = 1,
    kPtzEventVideoLoss = 2,
    kPtzEventSmartFirst = 5,       // + smart-event kind 0..8
    kPtzEventLprFirst = 15,        // + 0 black list, 1 white list, 2 visitor
    kPtzEventCameraAlarmIn = 18,   // + camera alarm input 0, 1
    kPtzEventPeopleCounting = 20,  // its own list calls, 16 entries
    kPtzEventPos = 21,
    kPtzEventRegionalFirst = 22,  // + region 0..3
    kPtzEventFace = 26,
};

// The list of (type, channel) as an array of {"acto_ptz_channel", "acto_ptz_type",
// "acto_ptz_preset", "acto_ptz_patrol"} for entries whose acto_ptz_channel is above 0.
json_object* ptz_params_to_json(int type, int channel);
// Stores the array (at most 16 entries, absent members 0) as the list of (type, channel);
// an empty array clears it. 1 when a list was stored; 0 when the array is absent or no array,
// or the store refused it.
int ptz_params_from_json(int channel, int type, json_object* array);

// ---- Copy masks and audio slots ----

// Bit v for each of the first `count member` elements of the array member whose integer value
// v is 0..63. 0 when an argument, the count or the array is missing, or the count is <= 0.
uint64_t copy_mask_from_json(json_object* object, const char* array_member,
                             const char* count_member);

// Bit i for each alarm-audio slot 0..9 that holds a sound file (in-use flag 1).
int32_t audio_id_mask();

// ---- Operation-log record with a channel mask (request 3509) ----

struct op_log_mask_record {
    op_log_record record;
    uint32_t mask_low;   // bit n: channel n (0-based), channels 0..31
    uint32_t mask_high;  // bit n: channel n + 32
} __attribute__((packed));
static_assert(sizeof(op_log_mask_record) == 680);
static_assert(offsetof(op_log_mask_record, mask_low) == 672);

constexpr int32_t kOpLogMaskRequestId = 3509;
constexpr int kOpLogSettingsChanged = 204;

// Fills the record as op_log_init does, with sub type, parameter, 1-based channel (0: none)
// and the mask, and sends it as request 3509 without waiting. Returns 0.
int op_log_mask_send(int32_t sub_type, int32_t parameter, int32_t chan_no, uint64_t mask);
// The same as request 3485 (without a mask).
int op_log_settings_send(int32_t parameter, int32_t chan_no);
