// The config store's records and their typed calls. Every record is a plain little-endian
// struct; zero-fill it before use. See store_decl.h for how a record is declared.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/store/schedule.h"
#include "platform/store/store_decl.h"

constexpr int kStoreChannels = 64;  // channels 0..63
constexpr int kStoreMaxUsers = 100;

// ---- User (login and user accounts) ----

// Order of the ten local and ten remote right flags.
enum user_right : int {
    kRightLiveView,
    kRightPlayback,
    kRightRetrieve,
    kRightSmartAnalysis,
    kRightEvent,
    kRightCamera,
    kRightStorage,
    kRightSettings,
    kRightStatus,
    kRightShutdown,
    kRightCount
};

struct user_record {
    int32_t id;      // 0..99, given by add_user
    int32_t enable;  // 1 used row, 0 deleted
    char name[64];
    char password[33];       // lower-case hex MD5 digest of the password
    int32_t type;            // 0 administrator .. 3 may not log in
    char localliveview[65];  // channel selection texts, one '0'/'1' per channel
    char localplayback[65];
    char remoteliveview[65];
    char remoteplayback[65];
    int32_t local_rights[kRightCount];
    int32_t remote_rights[kRightCount];
    int32_t permission;
    int32_t remote_permission;
    int32_t channel_masks[4];  // bit n of the four channel texts above, channels 0-31
    char flag_text[52];        // set to "0" when a user is added
};
static_assert(sizeof(user_record) == 528);
static_assert(offsetof(user_record, type) == 108);
static_assert(offsetof(user_record, localliveview) == 112);
static_assert(offsetof(user_record, local_rights) == 372);
static_assert(offsetof(user_record, permission) == 452);
static_assert(offsetof(user_record, channel_masks) == 460);
static_assert(offsetof(user_record, flag_text) == 476);

STORE_RECORD_FAMILY(user, users, user_record)
// The customised default users of "/mnt/nand2/oem.db" (same table form).
inline int read_users_oem(const char* db, user_record* out, int* count) {
    return read_users(db, out, count);
}
// The used row (enable != 0) with that exact name; kStoreNotFound (all zero) when none.
int read_user_by_name(const char* db, user_record* out, const char* name);
// Number of used rows, or a negative status.
int read_user_count(const char* db);
// Stores a new user under the lowest free id (no row, or enable 0) and puts it in user->id.
// kStoreFull when all 100 ids are used.
int add_user(const char* db, user_record* user);

// ---- Camera (one per channel) ----

struct camera_record {
    int32_t id;          // channel, 0-based
    int32_t clear_flag;  // 1 after the channel was cleared
    int32_t enable;
    char userName[64];
    char password[64];  // login on the camera, kept as text: the recorder logs in with it
    char ipAddr[64];
    int32_t mainRtspPort;
    char mainSourcePath[256];
    int32_t enableSubStream;
    int32_t subRtspPort;
    char subSourcePath[256];
    int32_t managePort;
    int32_t camProtocol;
    int32_t transmitProtocol;
    int32_t record_stream;
    int32_t syncTime;
    char mainrtspurl[256];
    char subrtspurl[256];
    int32_t poechannel;
    char mac_addr[32];
    int32_t physicalport;
    int32_t anr;
    int32_t minorid;
    char ddns[64];
};
static_assert(sizeof(camera_record) == 1372);
static_assert(offsetof(camera_record, mainRtspPort) == 204);
static_assert(offsetof(camera_record, managePort) == 728);
static_assert(offsetof(camera_record, mainrtspurl) == 748);
static_assert(offsetof(camera_record, ddns) == 1308);

STORE_RECORD_FAMILY(camera, cameras, camera_record)

// ---- On-screen display (one per channel; its name is the channel's display name) ----

struct osd_record {
    int32_t id;  // channel
    char name[64];
    int32_t show_name;
    int32_t show_date;
    int32_t show_week;
    int32_t date_format;
    int32_t time_format;
    double date_pos_x;
    double date_pos_y;
    double name_pos_x;
    double name_pos_y;
    int32_t alpha;
};
static_assert(sizeof(osd_record) == 128);
static_assert(offsetof(osd_record, date_pos_x) == 88);
static_assert(offsetof(osd_record, alpha) == 120);

STORE_RECORD_FAMILY(osd, osds, osd_record)
// The display name alone, into a buffer of at least 64 bytes ("" when there is no row).
int read_osd_name(const char* db, char* name, int id);

// ---- Camera protocols and models ----

struct ipc_protocol_record {
    int32_t id;  // protocol id 0..7 (0 ONVIF, 1 RTSP)
    char name[24];
    int32_t protocolFunction;
    int32_t enable;
    int32_t display_model;
};
static_assert(sizeof(ipc_protocol_record) == 40);

STORE_RECORD_FAMILY(ipc_protocol, ipc_protocols, ipc_protocol_record)
// All protocol records in id order, in one allocation released by release_ipc_protocol
// (overload of the fixed-array read_ipc_protocols).
int read_ipc_protocols(const char* db, ipc_protocol_record** list, int* count);
void release_ipc_protocol(ipc_protocol_record** list);

struct ipc_model_record {
    int32_t id;
    int32_t protocol_id;
    char name[32];
    int32_t alarm_type;
    int32_t default_model;
};
static_assert(sizeof(ipc_model_record) == 48);

STORE_RECORD_FAMILY(ipc_model, ipc_models, ipc_model_record)
// The models of one protocol in id order, in one allocation released by ipc_destroy.
int read_ipc_models_by_protocol(const char* db, ipc_model_record** list, int protocol_id,
                                int* count);
void ipc_destroy(void* list);

// ---- Privacy masks (one per channel, 24 areas each) ----

constexpr int kPrivacyAreas = 24;

struct privacy_area {
    int32_t area_id;
    int32_t enable;
    int32_t start_x;
    int32_t start_y;
    int32_t area_width;
    int32_t area_height;
    int32_t width;
    int32_t height;
    int32_t fill_color;
};
static_assert(sizeof(privacy_area) == 36);

struct privacy_mask_record {
    int32_t id;  // channel
    privacy_area area[kPrivacyAreas];
};
static_assert(sizeof(privacy_mask_record) == 868);
static_assert(offsetof(privacy_mask_record, area) == 4);

STORE_RECORD_FAMILY(privacy_mask, privacy_masks, privacy_mask_record)

// ---- Schedules ----

// Motion detection: when the event source is armed.
STORE_SCHEDULE_FAMILY(motion_effective, weekly_schedule)
