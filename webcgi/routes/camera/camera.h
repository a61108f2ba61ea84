// The camera route module (OnCamera): handlers, the reply builders of camera_reply_dispatch, the
// payload and reply layouts exchanged with the core daemon, and the small helpers they share.
//
// A handler reads like its route: parse, check, store, notify, answer. Waited requests go out
// through camera_query(), whose reply comes back through camera_reply_dispatch to the builder of
// its reply id (routes.cpp); the builder writes the answer and sets the reply flag.
#pragma once

#include <json-c/json.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/qxsock/qxsock.h"
#include "platform/store/records.h"
#include "webcgi/frame/answer.h"

// ---- Requests of this module ----

enum camera_request_id : int32_t {
    kCameraAddRequest = 1201,       // channel id: a camera was added
    kCameraClearRequest = 1202,     // channel id: a channel was cleared
    kCameraChangeRequest = 1203,    // channel id: a channel's camera settings changed
    kPoeNoticeRequest = 1206,       // poe_notice
    kCameraTypeRequest = 2503,      // channel id -> camera type
    kCameraBriefRequest = 2505,     // -> 64 x camera_brief_item
    kDiscoveryRequest = 3200,       // protocol id -> n x camera_search_item
    kCameraListRequest = 3201,      // -> n x camera_list_item
    kLoginTestRequest = 3202,       // camera_test_request -> result code
    kNetChangeRequest = 3205,       // camera_net_request -> result code
    kLoginTestHttpRequest = 3227,   // camera_test_request_ex -> result code
    kNetBatchRequest = 3229,        // camera_net_batch_request, no reply
    kNetBatchResultRequest = 3230,  // -> camera_net_result
    kMotionStateRequest = 3307,     // -> 64-bit channel mask
    kRecordDaysRequest = 3493,      // record_days_query -> record_days_reply
    kCameraCommandRequest = 4002,   // command text -> result text at 16
    kChipCodeRequest = 4004,        // -> chip code text
};

// ---- Payloads and replies (little-endian, zero-filled before use) ----

// 1206: the PoE notice of a channel.
struct poe_notice {
    int32_t channel;
    int32_t poe;  // 1 when the camera is fed by another PoE source ("otherPoe" 1)
};
static_assert(sizeof(poe_notice) == 8);

// 8201: one listed channel with its live state.
struct camera_list_item {
    int32_t id;
    int32_t managePort;
    int32_t camProtocol;
    int32_t state;
    int32_t mainRtspPort;
    char ipAddr[32];
    char vendor[192];
    char sn[128];
    char fwVersion[64];
    char mac[48];
    char model[324];
    int32_t poechannel;
    int32_t physicalport;
    int32_t alarmin;
    int32_t alarmout;
    int32_t whiteLed;
    int32_t ledAlarm;
    int32_t ledManual;
    int32_t minorid;
    int32_t subState;
    int32_t connectState;
    char snReal[64];
    char ddns[64];
};
static_assert(sizeof(camera_list_item) == 976);
static_assert(offsetof(camera_list_item, ipAddr) == 20);
static_assert(offsetof(camera_list_item, vendor) == 52);
static_assert(offsetof(camera_list_item, sn) == 244);
static_assert(offsetof(camera_list_item, fwVersion) == 372);
static_assert(offsetof(camera_list_item, mac) == 436);
static_assert(offsetof(camera_list_item, model) == 484);
static_assert(offsetof(camera_list_item, poechannel) == 808);
static_assert(offsetof(camera_list_item, alarmin) == 816);
static_assert(offsetof(camera_list_item, alarmout) == 820);
static_assert(offsetof(camera_list_item, minorid) == 836);
static_assert(offsetof(camera_list_item, subState) == 840);
static_assert(offsetof(camera_list_item, connectState) == 844);
static_assert(offsetof(camera_list_item, snReal) == 848);
static_assert(offsetof(camera_list_item, ddns) == 912);

// Detail kind 111 of the operation log: what was set on a channel's camera.
struct camera_log_detail {
    int32_t parameter;  // 901 add, 903 edit
    char ipAddr[64];
    int32_t managePort;
    int32_t channel;  // 1-based
    uint8_t reserved0[64];
    char protocol[16];   // "ONVIF", "RTSP" or "QXSF"
    char transport[16];  // "UDP" or "TCP"
    uint8_t syncTime;
    uint8_t reserved1[3];
};
static_assert(sizeof(camera_log_detail) == 176);
static_assert(offsetof(camera_log_detail, managePort) == 68);
static_assert(offsetof(camera_log_detail, channel) == 72);
static_assert(offsetof(camera_log_detail, protocol) == 140);
static_assert(offsetof(camera_log_detail, transport) == 156);
static_assert(offsetof(camera_log_detail, syncTime) == 172);

constexpr int kCameraLogDetailKind = 111;

// 8200: one camera found by discovery.
struct camera_search_item {
    char ipAddr[32];
    char macAddr[32];
    int32_t managePort;
    int32_t protocol;
    char vendor[192];
    char sn[128];
    char fwVersion[64];
    char model[64];
    int32_t modelId;
    char netmask[32];
    char dns[32];
    char gateway[32];
    char netif[8];
    int32_t active_status;
    char name[64];
    char snReal[64];
};
static_assert(sizeof(camera_search_item) == 760);
static_assert(offsetof(camera_search_item, managePort) == 64);
static_assert(offsetof(camera_search_item, vendor) == 72);
static_assert(offsetof(camera_search_item, sn) == 264);
static_assert(offsetof(camera_search_item, fwVersion) == 392);
static_assert(offsetof(camera_search_item, modelId) == 520);
static_assert(offsetof(camera_search_item, netif) == 620);
static_assert(offsetof(camera_search_item, active_status) == 628);
static_assert(offsetof(camera_search_item, name) == 632);
static_assert(offsetof(camera_search_item, snReal) == 696);

// Camera passwords sent for a test or an address change: at most 32 characters.
constexpr size_t kCameraRequestPasswordSize = 33;

// 3202: test a login on a camera.
struct camera_test_request {
    char ipAddr[32];
    int32_t managePort;
    char userName[64];
    char password[36];
    int32_t camProtocol;
    uint8_t reserved[68];
};
static_assert(sizeof(camera_test_request) == 208);
static_assert(offsetof(camera_test_request, userName) == 36);
static_assert(offsetof(camera_test_request, password) == 100);
static_assert(offsetof(camera_test_request, camProtocol) == 136);

// 3227: test a login on a camera's HTTP port.
struct camera_test_request_ex {
    int32_t reserved0;
    char ipAddr[32];
    int32_t port;  // at least 80
    char userName[64];
    char password[36];
    int32_t camProtocol;
    int32_t reserved1;
};
static_assert(sizeof(camera_test_request_ex) == 148);
static_assert(offsetof(camera_test_request_ex, port) == 36);
static_assert(offsetof(camera_test_request_ex, password) == 104);
static_assert(offsetof(camera_test_request_ex, camProtocol) == 140);

// 3205: change a camera's own network address.
struct camera_net_request {
    char macAddr[48];
    char oldIpcAddr[32];
    char newIpcAddr[32];
    char netmask[32];
    char gateway[32];
    char primaryDNS[32];
    int32_t port;
    char username[64];
    char password[36];
    int32_t protocol;
    uint8_t reserved0[64];
    char netif[6];
    uint8_t reserved1[2];
};
static_assert(sizeof(camera_net_request) == 388);
static_assert(offsetof(camera_net_request, oldIpcAddr) == 48);
static_assert(offsetof(camera_net_request, primaryDNS) == 176);
static_assert(offsetof(camera_net_request, port) == 208);
static_assert(offsetof(camera_net_request, username) == 212);
static_assert(offsetof(camera_net_request, password) == 276);
static_assert(offsetof(camera_net_request, protocol) == 312);
static_assert(offsetof(camera_net_request, netif) == 380);

// 3229: one entry of a batch address change.
struct camera_net_batch_request {
    camera_net_request net;
    int32_t channelId;
    int32_t modifynum;
};
static_assert(sizeof(camera_net_batch_request) == 396);
static_assert(offsetof(camera_net_batch_request, channelId) == 388);

// 8230: outcome of the last batch address change.
constexpr int kNetResultEntries = 64;
struct camera_net_result {
    int32_t reserved0;
    int32_t count;
    uint8_t reserved1[8];
    struct entry {
        char mac[48];
        int32_t result;
    } entries[kNetResultEntries];
};
static_assert(sizeof(camera_net_result::entry) == 52);
static_assert(sizeof(camera_net_result) == 3344);
static_assert(offsetof(camera_net_result, entries) == 16);

// 7505: address, model and firmware of one channel.
struct camera_brief_item {
    int32_t chnid;
    char ipaddr[32];
    char model[64];
    char fwversion[64];
};
static_assert(sizeof(camera_brief_item) == 164);
constexpr int kBriefItems = 64;

// 3493: days of a month with recordings of one channel.
struct record_days_query {
    int32_t main_stream;  // 1 when "streamType" is 1
    int32_t year;
    int32_t month;      // 1..12
    char channels[64];  // '1' at the channel's index, '0' elsewhere; no terminator
    uint8_t reserved[4];
};
static_assert(sizeof(record_days_query) == 80);
static_assert(offsetof(record_days_query, channels) == 12);

// 8493: one flag per day of the month.
constexpr int kMonthDays = 31;
struct record_days_reply {
    int32_t reserved0;
    int32_t day[kMonthDays];
    int32_t reserved1;
};
static_assert(sizeof(record_days_reply) == 132);

// 4002: a command for the camera; 9002 carries the result text from offset 16.
constexpr size_t kCameraCommandSize = 100;
constexpr size_t kCommandResultOffset = 16;

// 8307: a channel mask as two words, low word first.
struct channel_mask_reply {
    uint32_t word[2];
};
static_assert(sizeof(channel_mask_reply) == 8);

// ---- Reply dispatcher ----

// The reply callback of every waited request of this module (routes.cpp).
void camera_reply_dispatch(int ignored, const qx_msg_header* header, const void* payload);

// Reply builders: (item count, payload); each writes its route's answer and sets the flag.
int build_camera_list(int count, const void* payload);       // 8201
int build_camera_type(int count, const void* payload);       // 7503
int build_camera_briefs(int count, const void* payload);     // 7505
int build_discovery(int count, const void* payload);         // 8200
int build_login_test(int count, const void* payload);        // 8202, 8227
int build_net_change(int count, const void* payload);        // 8205
int build_net_batch_result(int count, const void* payload);  // 8230
int build_motion_state(int count, const void* payload);      // 8307
int build_record_days(int count, const void* payload);       // 8493
int build_command_result(int count, const void* payload);    // 9002
int build_chip_code(int count, const void* payload);         // 9004

// ---- Handlers ----

// cameras.cpp: one channel's camera record
int camera_get_handler(char* argument);        // /2000
int camera_edit_handler(char* argument);       // /2003
int camera_add_handler(char* argument);        // /2004
int camera_clear_handler(char* argument);      // /2005
int camera_login_handler(char* argument);      // /2017
int camera_transport_handler(char* argument);  // /2031

// channels.cpp: the channel list, names, protocols and PoE settings
int camera_list_handler(char* argument);       // /2001, /2007
int camera_protocols_handler(char* argument);  // /2008
int channel_names_handler(char* argument);     // /2012
int poe_password_handler(char* argument);      // /2016
int poe_ports_handler(char* argument);         // /2018

// discovery.cpp: discovery, login tests and camera address changes
int discovery_handler(char* argument);         // /2006
int net_change_handler(char* argument);        // /2011
int login_test_handler(char* argument);        // /2014
int login_test_http_handler(char* argument);   // /2015
int net_batch_handler(char* argument);         // /2032
int net_batch_result_handler(char* argument);  // /2033

// queries.cpp: small camera queries
int record_days_handler(char* argument);     // /2013
int camera_type_handler(char* argument);     // /2025
int camera_command_handler(char* argument);  // /2026
int chip_code_handler(char* argument);       // /2027
int motion_state_handler(char* argument);    // /2028
int camera_briefs_handler(char* argument);   // /2029
int ipv6_handler(char* argument);            // /2034

// ---- Shared helpers (common.cpp) ----

// Number of channels of the recorder ("max_cameras", at most 64).
int channel_count();
// 0 <= channel < channel_count().
bool valid_channel(int32_t channel);

// A read that found no row leaves the record all zero: that is no failure here.
inline int accept_missing_row(int status) {
    return status == kStoreNotFound ? kStoreOk : status;
}

// Runs a read-modify-write of the main store as one write transaction. `change` returns 0 or a
// store status; the result is 0 when everything was committed, else the failure (nothing kept).
template <class Change>
int camera_store_change(Change change) {
    store_write_transaction transaction(kStoreMainDb);
    int status = transaction.status();
    if (status == kStoreOk) status = change();
    if (status == kStoreOk) status = transaction.commit();
    return status;
}

// Display names of all channels, by channel ("" where the store has no row). 0 or a store status.
using channel_name = char[sizeof(osd_record::name)];
int read_channel_names(channel_name (&names)[kStoreChannels]);

// Sends a waited request; when no reply was handled, writes the error answer of `error_kind`
// (kAnswerText or kAnswerJson).
void camera_query(int32_t request_id, const void* payload, uint32_t length, int error_kind);
// Sends a notice without waiting (the caller disconnects after its last request).
void camera_notify(int32_t request_id, const void* payload, uint32_t length);

// Operation-log record of a camera change (main type 4), with a camera detail when given.
void log_camera_operation(int sub_type, int parameter, int32_t channel,
                          const camera_log_detail* detail);
camera_log_detail make_camera_log_detail(int parameter, const camera_record& camera);

// A fixed-size field of a record or reply shown as a JSON member: an int32 or a text field
// (NUL-terminated within its width, or using all of it).
struct json_field {
    const char* key;
    uint32_t offset;
    uint32_t width;  // 0: int32
};
#define CAMERA_JSON_INT(rec, member, key) \
    json_field {                          \
        key, offsetof(rec, member), 0     \
    }
#define CAMERA_JSON_TEXT(rec, member, key)                                 \
    json_field {                                                           \
        key, offsetof(rec, member), sizeof(STORE_MEMBER_TYPE(rec, member)) \
    }

// Adds the fields of `record` to `object`, in table order.
void add_json_fields(json_object* object, const void* record, std::span<const json_field> fields);
// A JSON string of a fixed text field: up to its NUL or its whole width.
json_object* json_fixed_text(const char* text, size_t width);
int32_t read_int32(const void* bytes, size_t offset);
