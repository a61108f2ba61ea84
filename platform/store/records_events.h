// Event records of the config store: motion detection, the recorder's alarm inputs and outputs,
// and the stored forms every event family shares (schedules by family and kind, white-LED and
// PTZ action lists, alarm-audio slots, camera alarm names).
//
// The linked-action fields of an event record use the same column names in every family
// ("enable", "triChannels", "tri_channels_mask", "triAlarms", "interval", "email_interval",
// "email_pic_enable", "tri_channels_pic", "ptz_interval", "alarmout_interval", "white_interval",
// "triChnAlarms0", "triChnAlarms1", "audioId"): webcgi/events finds them by these names, so a new
// family only declares its record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/store/records.h"

constexpr int kAlarmInCount = 16;
constexpr int kAlarmOutCount = 4;
constexpr int kSmartEventKinds = 9;
constexpr int kRegionalPcntRegions = 4;
constexpr int kPosDevices = 8;
constexpr int kCameraAlarmIndexes = 2;  // two alarm inputs and outputs per camera
constexpr int kAlarmAudioSlots = 10;
constexpr int kPtzEventTypes = 27;     // ptz event type codes 0..26
constexpr int kPtzStoredActions = 64;  // a stored PTZ list holds at most 64 entries
constexpr int kPtzWrittenActions = 16;
constexpr int kWhiteledEntries = 16;
constexpr int kChannelTextSize = 65;  // channel selection texts: 64 '0'/'1' characters

// ---- Motion detection (one per channel) ----

struct motion_record {
    int32_t id;  // channel
    int32_t enable;
    int32_t sensitivity;
    int32_t tri_channels_mask;  // bit p for a '1' at position p < 32 of triChannels
    int32_t triAlarms;
    char motionTable[368];  // detection area, opaque
    int32_t interval;
    int32_t enableMS;  // 1: the detection runs on an all-day schedule
    char triChannels[kChannelTextSize];
    int32_t email_enable;
    int32_t email_interval;
    char triChnAlarms[2][kChannelTextSize];
    int32_t ptz_interval;
    int32_t alarmout_interval;
    int32_t white_interval;
    int32_t email_pic_enable;
    char tri_channels_pic[kChannelTextSize];
    int32_t audioId;
};
static_assert(sizeof(motion_record) == 692);
static_assert(offsetof(motion_record, motionTable) == 20);
static_assert(offsetof(motion_record, triChannels) == 396);
static_assert(offsetof(motion_record, email_enable) == 464);
static_assert(offsetof(motion_record, triChnAlarms) == 472);
static_assert(offsetof(motion_record, ptz_interval) == 604);
static_assert(offsetof(motion_record, tri_channels_pic) == 620);
static_assert(offsetof(motion_record, audioId) == 688);

STORE_RECORD_FAMILY(motion, motions, motion_record)

// Armed (effective), alarm sound, e-mail and PTZ schedules, and the legacy motion schedule.
// motion_effective is declared with the shared records (records.h).
STORE_SCHEDULE_FAMILY(motion_audible, weekly_schedule)
STORE_SCHEDULE_FAMILY(motion_email, weekly_schedule)
STORE_SCHEDULE_FAMILY(motion_ptz, weekly_schedule)
STORE_SCHEDULE_FAMILY(motion, weekly_schedule)

// ---- The recorder's alarm inputs (16) and outputs (4) ----

struct alarm_in_record {
    int32_t id;  // input 0..15
    int32_t enable;
    char name[256];
    int32_t type;  // contact type 0 or 1
    int32_t tri_channels_mask;
    int32_t triAlarms;
    int32_t interval;
    char triChannels[88];
    int32_t email_mark;  // 2 once "email_interval" was written
    int32_t email_interval;
    char triSnapshot[72];
    char triChnAlarms[2][kChannelTextSize];
    int32_t ptz_interval;
    int32_t alarmout_interval;
    int32_t white_interval;
    int32_t email_pic_enable;
    char tri_channels_pic[328];
    int32_t audioId;
};
static_assert(sizeof(alarm_in_record) == 928);
static_assert(offsetof(alarm_in_record, type) == 264);
static_assert(offsetof(alarm_in_record, triChannels) == 280);
static_assert(offsetof(alarm_in_record, email_mark) == 368);
static_assert(offsetof(alarm_in_record, triSnapshot) == 376);
static_assert(offsetof(alarm_in_record, triChnAlarms) == 448);
static_assert(offsetof(alarm_in_record, ptz_interval) == 580);
static_assert(offsetof(alarm_in_record, tri_channels_pic) == 596);
static_assert(offsetof(alarm_in_record, audioId) == 924);

STORE_RECORD_FAMILY(alarm_in, alarm_ins, alarm_in_record)
// Writes the records (array index = input id) whose bit is set in the mask, as one transaction.
int write_alarm_ins(const char* db, const alarm_in_record* records, int count, uint64_t mask);

STORE_SCHEDULE_FAMILY(alarmin_effective, weekly_schedule)
STORE_SCHEDULE_FAMILY(alarmin_audible, weekly_schedule)
STORE_SCHEDULE_FAMILY(alarmin_email, weekly_schedule)
STORE_SCHEDULE_FAMILY(alarmin_ptz, weekly_schedule)
STORE_SCHEDULE_FAMILY(alarm_in, weekly_schedule)  // legacy schedule of "/6061" and "/6062"

struct alarm_out_record {
    int32_t id;  // output 0..3
    char name[256];
    int32_t type;
    int32_t enable;
    int32_t durationTime;  // hold time
};
static_assert(sizeof(alarm_out_record) == 272);
static_assert(offsetof(alarm_out_record, durationTime) == 268);

STORE_RECORD_FAMILY(alarm_out, alarm_outs, alarm_out_record)
int write_alarm_outs(const char* db, const alarm_out_record* records, int count, uint64_t mask);

STORE_SCHEDULE_FAMILY(alarm_out, weekly_schedule)

// ---- Camera alarm input and output names (channel x alarm index 0/1) ----

struct alarm_chn_in_name_record {
    int32_t chnid;
    int32_t alarm_index;
    char name[64];
};
static_assert(sizeof(alarm_chn_in_name_record) == 72);

struct alarm_chn_out_name_record {
    int32_t chnid;
    int32_t alarm_index;
    int32_t delayTime;
    char name[64];
};
static_assert(sizeof(alarm_chn_out_name_record) == 76);

extern const store_table alarm_chnIn_event_name_table;
extern const store_table alarm_chnOut_event_name_table;
// The names of channels 0..count-1 for one alarm index (missing rows read as empty names).
int read_alarm_chnIn_event_names(const char* db, alarm_chn_in_name_record* out, int count,
                                 int alarm_index);
int read_alarm_chnOut_event_names(const char* db, alarm_chn_out_name_record* out, int count,
                                  int alarm_index);
int write_alarm_chnIn_event_name(const char* db, const alarm_chn_in_name_record* record);
int write_alarm_chnOut_event_name(const char* db, const alarm_chn_out_name_record* record);

// ---- White-LED actions ----

// Names a white-LED schedule ("*_whiteled_esche") or parameter list ("*_white_led_params",
// "*_whiteled_params") of one event source channel.
struct whiteled_key {
    int32_t chnid;
    char table[64];
};

struct whiteled_param {
    int32_t source_chn;  // the event source channel
    int32_t chnid;       // the channel whose white LED is driven
    int32_t mode;
    int32_t time;
};
static_assert(sizeof(whiteled_param) == 16);

// The white-LED list of one source channel (one row of a parameter table).
struct whiteled_table {
    int32_t count;
    whiteled_param params[kWhiteledEntries];
};
static_assert(sizeof(whiteled_table) == 260);

// Unknown table names give kStoreBadArg: only the declared white-LED tables are reachable.
int read_whiteled_effective_schedule(const char* db, weekly_schedule* out, const whiteled_key* key);
int write_whiteled_effective_schedule(const char* db, const weekly_schedule* schedule,
                                      const whiteled_key* key);
int copy_whiteled_effective_schedules(const char* db, const weekly_schedule* schedule,
                                      const whiteled_key* key, uint64_t mask);
// The list (zero-filled first) and its entry count.
int read_whiteled_params(const char* db, whiteled_table* list, const whiteled_key* key, int* count);
// Replaces the stored list of that table and source channel.
int write_whiteled_params_all(const char* db, const whiteled_table* list, const char* table,
                              int source_chn);
// Writes the list to every masked channel, each entry naming that channel as its source.
int copy_whiteled_params(const char* db, const char* table, const whiteled_table* list,
                         uint64_t mask);

// People counting keeps its white-LED list and schedule per group.
int read_peoplecnt_wled_params(const char* db, whiteled_table* list, int group, int* count);
int write_peoplecnt_wled_params_all(const char* db, const whiteled_table* list, int group);
STORE_SCHEDULE_FAMILY(peoplecnt_wled, weekly_schedule)
STORE_SCHEDULE_FAMILY(face_whiteled, weekly_schedule)

// ---- PTZ actions ----

struct ptz_action {
    int32_t chn_id;  // the event source channel
    int32_t acto_ptz_channel;
    int32_t reserved;  // always 0
    int32_t acto_ptz_type;
    int32_t acto_ptz_preset;
    int32_t acto_ptz_patrol;
    int32_t acto_ptz_pattern;
};
static_assert(sizeof(ptz_action) == 28);

// A stored PTZ list of one (ptz event type, source channel).
struct ptz_action_list {
    int32_t count;
    ptz_action actions[kPtzStoredActions];
};
static_assert(sizeof(ptz_action_list) == 1796);

// People counting (ptz event type 20) keeps at most 16 entries per group.
struct peoplecnt_ptz_list {
    int32_t count;
    ptz_action actions[kPtzWrittenActions];
};
static_assert(sizeof(peoplecnt_ptz_list) == 452);

// `list` has room for kPtzStoredActions entries (16 for people counting); it is zero-filled.
int read_ptz_params(const char* db, ptz_action* list, int type, int channel, int* count);
// Replaces the list of (type, channel) by its first `count` entries (at most 64).
int write_ptz_params_all(const char* db, const ptz_action* list, int count, int type, int channel);
// Writes the list to every masked channel, each entry naming that channel as its source.
int copy_ptz_params_all(const char* db, const ptz_action* list, int count, int type, uint64_t mask);
int read_peoplecnt_ptz_params(const char* db, ptz_action* list, int group, int* count);
int write_peoplecnt_ptz_params_ex(const char* db, const ptz_action* list, int count, int group);

// ---- Schedules of the other event families, by kind ----

// Smart events: per (channel, kind 0..8).
int read_smart_event_effective_schedule(const char* db, weekly_schedule* out, int channel,
                                        int kind);
int write_smart_event_effective_schedule(const char* db, const weekly_schedule* schedule,
                                         int channel, int kind);
int read_smart_event_audible_schedule(const char* db, weekly_schedule* out, int channel, int kind);
int write_smart_event_audible_schedule(const char* db, const weekly_schedule* schedule, int channel,
                                       int kind);
int read_smart_event_mail_schedule(const char* db, weekly_schedule* out, int channel, int kind);
int write_smart_event_mail_schedule(const char* db, const weekly_schedule* schedule, int channel,
                                    int kind);
int read_smart_event_ptz_schedule(const char* db, weekly_schedule* out, int channel, int kind);
int write_smart_event_ptz_schedule(const char* db, const weekly_schedule* schedule, int channel,
                                   int kind);

// Regional people counting: kind 1 audible, 2 e-mail, 3 PTZ, 4 white LED; per (channel, region).
int read_regional_pcnt_schedule(const char* db, int kind, weekly_schedule* out, int channel,
                                int region);
int write_regional_pcnt_schedule(const char* db, int kind, const weekly_schedule* schedule,
                                 int channel, int region);

// POS: kind 0 effective, 1 audible, 2 e-mail, 3 PTZ, 4 white LED; per POS device 0..7.
int read_pos_schedule(const char* db, int kind, weekly_schedule* out, int id);
int write_pos_schedule(const char* db, int kind, const weekly_schedule* schedule, int id);

// ---- Alarm-audio slots (10) ----

struct alarm_audio_file_record {
    int32_t id;
    int32_t enable;  // 1: the slot holds a sound file
    char name[128];  // Base64-URL encoded file name
};
static_assert(sizeof(alarm_audio_file_record) == 136);

STORE_RECORD_FAMILY(alarm_audio_file_slot, alarm_audio_file_slots, alarm_audio_file_record)
// All 10 slots in id order (missing rows read as empty slots).
int read_alarm_audio_file(const char* db, alarm_audio_file_record out[kAlarmAudioSlots]);

// ---- Registry ----

// The white-LED tables, as names for webcgi (schedule tables end in "_whiteled_esche").
#define STORE_WHITELED_SCHEDULE_TABLES(X)                                                   \
    X(motion_whiteled_esche)                                                                \
    X(videoloss_whiteled_esche)                                                             \
    X(alarmin_whiteled_esche) X(alarm_chnIn0_whiteled_esche) X(alarm_chnIn1_whiteled_esche) \
        X(vca_regionin_whiteled_esche) X(vca_regionexit_whiteled_esche)                     \
            X(vca_motion_whiteled_esche) X(vca_tamper_whiteled_esche)                       \
                X(vca_linecross_whiteled_esche) X(vca_loiter_whiteled_esche)                \
                    X(vca_human_whiteled_esche) X(vca_people_whiteled_esche)                \
                        X(vca_object_whiteled_esche) X(lpr_black_whiteled_esche)            \
                            X(lpr_white_whiteled_esche) X(lpr_vistor_whiteled_esche)

#define STORE_WHITELED_PARAM_TABLES(X)                                                             \
    X(motion_white_led_params)                                                                     \
    X(video_loss_white_led_params)                                                                 \
    X(alarm_in_white_led_params) X(alarm_chnIn0_white_led_params) X(alarm_chnIn1_white_led_params) \
        X(vca_regionin_white_led_params) X(vca_regionexit_white_led_params)                        \
            X(vca_motion_white_led_params) X(vca_tamper_white_led_params)                          \
                X(vca_linecross_white_led_params) X(vca_loiter_white_led_params)                   \
                    X(vca_human_white_led_params) X(vca_people_white_led_params)                   \
                        X(vca_object_white_led_params) X(lpr_black_white_led_params)               \
                            X(lpr_white_white_led_params) X(lpr_vistor_white_led_params)           \
                                X(regional_pcnt_whiteled_params) X(regional_pcnt1_whiteled_params) \
                                    X(regional_pcnt2_whiteled_params)                              \
                                        X(regional_pcnt3_whiteled_params) X(pos_whiteled_params)   \
                                            X(face_whiteled_params)

#define STORE_EVENT_TABLE_DECL(name) extern const store_table name##_table;
STORE_WHITELED_SCHEDULE_TABLES(STORE_EVENT_TABLE_DECL)
STORE_WHITELED_PARAM_TABLES(STORE_EVENT_TABLE_DECL)
#undef STORE_EVENT_TABLE_DECL

// The tables declared here, for kStoreTables (records.cpp) and for listing: each expands to its
// table's address followed by a comma.
#define STORE_EVENT_TABLE_ADDRESS(name) &name##_table,
extern const store_table motion_audible_schedule_table, motion_email_schedule_table,
    motion_ptz_schedule_table, motion_schedule_table, smart_event_effective_schedule_table,
    smart_event_audible_schedule_table, smart_event_mail_schedule_table,
    smart_event_ptz_schedule_table, regional_pcnt_audible_schedule_table,
    regional_pcnt_email_schedule_table, regional_pcnt_ptz_schedule_table,
    regional_pcnt_white_schedule_table, pos_effective_schedule_table, pos_audible_schedule_table,
    pos_email_schedule_table, pos_ptz_schedule_table, pos_white_schedule_table,
    peoplecnt_wled_params_table, ptz_params_table, peoplecnt_ptz_params_table;
#define STORE_EVENT_TABLES                                                                        \
    &motion_table, &motion_audible_schedule_table, &motion_email_schedule_table,                  \
        &motion_ptz_schedule_table, &motion_schedule_table, &alarm_in_table,                      \
        &alarmin_effective_schedule_table, &alarmin_audible_schedule_table,                       \
        &alarmin_email_schedule_table, &alarmin_ptz_schedule_table, &alarm_in_schedule_table,     \
        &alarm_out_table, &alarm_out_schedule_table, &alarm_chnIn_event_name_table,               \
        &alarm_chnOut_event_name_table, &smart_event_effective_schedule_table,                    \
        &smart_event_audible_schedule_table, &smart_event_mail_schedule_table,                    \
        &smart_event_ptz_schedule_table, &regional_pcnt_audible_schedule_table,                   \
        &regional_pcnt_email_schedule_table, &regional_pcnt_ptz_schedule_table,                   \
        &regional_pcnt_white_schedule_table, &pos_effective_schedule_table,                       \
        &pos_audible_schedule_table, &pos_email_schedule_table, &pos_ptz_schedule_table,          \
        &pos_white_schedule_table, &peoplecnt_wled_schedule_table, &face_whiteled_schedule_table, \
        &peoplecnt_wled_params_table, &ptz_params_table, &peoplecnt_ptz_params_table,             \
        &alarm_audio_file_slot_table,                                                             \
        STORE_WHITELED_SCHEDULE_TABLES(STORE_EVENT_TABLE_ADDRESS)                                 \
            STORE_WHITELED_PARAM_TABLES(STORE_EVENT_TABLE_ADDRESS)
