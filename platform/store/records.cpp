// Declarations of the store's records, their factory rows and the factory parameters.
#include "platform/store/records.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/store/records_events.h"

// ---- User ----

#define USER_FIELD(member, column, key) STORE_FIELD(user_record, member, column, key, 0)

// Each entry gives a member its column and JSON key, in this order. The two rights arrays become
// one column per element, each bound to its slot by user_right index. password is a secret, hidden
// in JSON unless the options ask for it. channel_masks and flag_text have no JSON key, so they
// exist only in the table.
constexpr store_field user_fields[] = {
    STORE_FIELD(user_record, id, "id", "id", kFieldKey),
    USER_FIELD(enable, "enable", "enable"),
    USER_FIELD(name, "name", "name"),
    STORE_FIELD(user_record, password, "password", "password", kFieldSecret),
    USER_FIELD(type, "type", "type"),
    USER_FIELD(localliveview, "localliveview", "localliveview"),
    USER_FIELD(localplayback, "localplayback", "localplayback"),
    USER_FIELD(remoteliveview, "remoteliveview", "remoteliveview"),
    USER_FIELD(remoteplayback, "remoteplayback", "remoteplayback"),
    USER_FIELD(local_rights[kRightLiveView], "local_live_view", "localLiveView"),
    USER_FIELD(local_rights[kRightPlayback], "local_playback", "localPlayback"),
    USER_FIELD(local_rights[kRightRetrieve], "local_retrieve", "localRetrieve"),
    USER_FIELD(local_rights[kRightSmartAnalysis], "local_smart_analysis", "localSmartAnalysis"),
    USER_FIELD(local_rights[kRightEvent], "local_event", "localEvent"),
    USER_FIELD(local_rights[kRightCamera], "local_camera", "localCamera"),
    USER_FIELD(local_rights[kRightStorage], "local_storage", "localStorage"),
    USER_FIELD(local_rights[kRightSettings], "local_settings", "localSettings"),
    USER_FIELD(local_rights[kRightStatus], "local_status", "localStatus"),
    USER_FIELD(local_rights[kRightShutdown], "local_shutdown", "localShutdown"),
    USER_FIELD(remote_rights[kRightLiveView], "remote_live_view", "remoteLiveView"),
    USER_FIELD(remote_rights[kRightPlayback], "remote_playback", "remotePlayback"),
    USER_FIELD(remote_rights[kRightRetrieve], "remote_retrieve", "remoteRetrieve"),
    USER_FIELD(remote_rights[kRightSmartAnalysis], "remote_smart_analysis", "remoteSmartAnalysis"),
    USER_FIELD(remote_rights[kRightEvent], "remote_event", "remoteEvent"),
    USER_FIELD(remote_rights[kRightCamera], "remote_camera", "remoteCamera"),
    USER_FIELD(remote_rights[kRightStorage], "remote_storage", "remoteStorage"),
    USER_FIELD(remote_rights[kRightSettings], "remote_settings", "remoteSettings"),
    USER_FIELD(remote_rights[kRightStatus], "remote_status", "remoteStatus"),
    USER_FIELD(remote_rights[kRightShutdown], "remote_shutdown", "remoteShutdown"),
    USER_FIELD(permission, "permission", "permission"),
    USER_FIELD(remote_permission, "remote_permission", "remotePermission"),
    USER_FIELD(channel_masks[0], "localliveview_mask", nullptr),
    USER_FIELD(channel_masks[1], "localplayback_mask", nullptr),
    USER_FIELD(channel_masks[2], "remoteliveview_mask", nullptr),
    USER_FIELD(channel_masks[3], "remoteplayback_mask", nullptr),
    USER_FIELD(flag_text, "flag_text", nullptr),
};
// Declared for both the main and the OEM database, with at most kStoreMaxUsers rows and no factory
// function.
const store_table user_table = STORE_TABLE(user_record, "user", user_fields,
                                           kStoreInMain | kStoreInOem, kStoreMaxUsers, nullptr);

int read_user_by_name(const char* db, user_record* out, const char* name) {
    // Deleted rows (enable 0) are all zero with an empty name: they never match.
    return store_find_text(db, user_table, "name", name, "enable", out);
}

int read_user_count(const char* db) {
    int count = 0;
    int status = store_count(db, user_table, "enable", &count);
    // A count is never negative, so callers can tell it from a failure status by its sign.
    return status == 0 ? count : status;
}

int add_user(const char* db, user_record* user) {
    return store_add(db, user_table, user, "enable");
}

// ---- Camera ----

#define CAMERA_FIELD(member) STORE_FIELD(camera_record, member, #member, #member, 0)

// CAMERA_FIELD stringizes the member name, so the column and JSON key both equal it, and renaming
// a member renames both. clear_flag has no JSON key, and id is the key field.
constexpr store_field camera_fields[] = {
    STORE_FIELD(camera_record, id, "id", "id", kFieldKey),
    STORE_FIELD(camera_record, clear_flag, "clear_flag", nullptr, 0),
    CAMERA_FIELD(enable),
    CAMERA_FIELD(userName),
    STORE_FIELD(camera_record, password, "password", "password", kFieldSecret),
    CAMERA_FIELD(ipAddr),
    CAMERA_FIELD(mainRtspPort),
    CAMERA_FIELD(mainSourcePath),
    CAMERA_FIELD(enableSubStream),
    CAMERA_FIELD(subRtspPort),
    CAMERA_FIELD(subSourcePath),
    CAMERA_FIELD(managePort),
    CAMERA_FIELD(camProtocol),
    CAMERA_FIELD(transmitProtocol),
    CAMERA_FIELD(record_stream),
    CAMERA_FIELD(syncTime),
    CAMERA_FIELD(mainrtspurl),
    CAMERA_FIELD(subrtspurl),
    CAMERA_FIELD(poechannel),
    CAMERA_FIELD(mac_addr),
    CAMERA_FIELD(physicalport),
    CAMERA_FIELD(anr),
    CAMERA_FIELD(minorid),
    CAMERA_FIELD(ddns),
};

// Sets only id and accepts every id, so the rest of each channel's factory row is whatever the
// record passed in already holds.
static bool camera_factory(void* record, int id) {
    static_cast<camera_record*>(record)->id = id;
    return true;
}

// Main database only, one row per channel.
const store_table camera_table = STORE_TABLE(camera_record, "camera", camera_fields, kStoreInMain,
                                             kStoreChannels, camera_factory);

// ---- On-screen display ----

#define OSD_FIELD(member, column, key) STORE_FIELD(osd_record, member, column, key, 0)

// The JSON keys differ from the columns here: id is "camId" and name is "camName" in JSON.
constexpr store_field osd_fields[] = {
    STORE_FIELD(osd_record, id, "id", "camId", kFieldKey),
    OSD_FIELD(name, "name", "camName"),
    OSD_FIELD(show_name, "show_name", "showName"),
    OSD_FIELD(show_date, "show_date", "showDate"),
    OSD_FIELD(show_week, "show_week", "showWeek"),
    OSD_FIELD(date_format, "date_format", "dateFormat"),
    OSD_FIELD(time_format, "time_format", "timeFormat"),
    OSD_FIELD(date_pos_x, "date_pos_x", "datePosX"),
    OSD_FIELD(date_pos_y, "date_pos_y", "datePosY"),
    OSD_FIELD(name_pos_x, "name_pos_x", "namePosX"),
    OSD_FIELD(name_pos_y, "name_pos_y", "namePosY"),
    OSD_FIELD(alpha, "alpha", "alpha"),
};

static bool osd_factory(void* record, int id) {
    auto* osd = static_cast<osd_record*>(record);
    osd->id = id;
    // Display names count from 1, so channel 0 is "CAM1" and channel 63 is "CAM64"; snprintf keeps
    // the text within the 64-byte name.
    std::snprintf(osd->name, sizeof osd->name, "CAM%d", id + 1);
    osd->show_name = 1;
    osd->show_date = 1;
    return true;
}

const store_table osd_table =
    STORE_TABLE(osd_record, "osd", osd_fields, kStoreInMain, kStoreChannels, osd_factory);

int read_osd_name(const char* db, char* name, int id) {
    if (!name) return kStoreBadArg;
    // osd starts zeroed, so when read_osd writes nothing the caller gets 64 zero bytes, an empty
    // name. All 64 bytes are copied whatever the status, which is returned as it is.
    osd_record osd{};
    int status = read_osd(db, &osd, id);
    std::memcpy(name, osd.name, sizeof osd.name);
    return status;
}

// ---- Camera protocols and models ----

constexpr store_field ipc_protocol_fields[] = {
    STORE_FIELD(ipc_protocol_record, id, "id", "id", kFieldKey),
    STORE_FIELD(ipc_protocol_record, name, "name", "name", 0),
    STORE_FIELD(ipc_protocol_record, protocolFunction, "protocolFunction", "protocolFunction", 0),
    STORE_FIELD(ipc_protocol_record, enable, "enable", "enable", 0),
    STORE_FIELD(ipc_protocol_record, display_model, "display_model", "display_model", 0),
};

// The two protocols every recorder speaks; vendor protocols come with customisation.
constexpr const char* kFactoryProtocols[] = {"ONVIF", "RTSP"};

static bool ipc_protocol_factory(void* record, int id) {
    // Ids from STORE_COUNT(kFactoryProtocols) up are refused with false. Only id 0 ("ONVIF") and
    // id 1 ("RTSP") are filled, out of the table's 8 ids.
    if (id >= STORE_COUNT(kFactoryProtocols)) return false;
    auto* protocol = static_cast<ipc_protocol_record*>(record);
    protocol->id = id;
    std::snprintf(protocol->name, sizeof protocol->name, "%s", kFactoryProtocols[id]);
    protocol->enable = 1;
    return true;
}

const store_table ipc_protocol_table =
    STORE_TABLE(ipc_protocol_record, "ipc_protocol", ipc_protocol_fields, kStoreInMain, 8,
                ipc_protocol_factory);

int read_ipc_protocols(const char* db, ipc_protocol_record** list, int* count) {
    if (!list) return kStoreBadArg;
    void* rows = nullptr;
    // *list is set from rows whatever the status, so it is nullptr unless the call allocated.
    // count is passed through without a check.
    int status = store_read_all_alloc(db, ipc_protocol_table, &rows, count);
    *list = static_cast<ipc_protocol_record*>(rows);
    return status;
}

void release_ipc_protocol(ipc_protocol_record** list) {
    if (!list) return;
    // Frees the block and clears the caller's pointer, so a second call frees nullptr, which does
    // nothing.
    std::free(*list);
    *list = nullptr;
}

constexpr store_field ipc_model_fields[] = {
    STORE_FIELD(ipc_model_record, id, "id", "id", kFieldKey),
    STORE_FIELD(ipc_model_record, protocol_id, "protocol_id", "protocol", 0),
    STORE_FIELD(ipc_model_record, name, "name", "name", 0),
    STORE_FIELD(ipc_model_record, alarm_type, "alarm_type", "alarm_type", 0),
    STORE_FIELD(ipc_model_record, default_model, "default_model", "default_model", 0),
};

static bool ipc_model_factory(void* record, int id) {
    // Creates one default model per factory protocol, with id and protocol_id equal: model 0
    // belongs to protocol 0 and is named "ONVIF". Ids from 2 up are refused, out of the table's
    // 256.
    if (id >= STORE_COUNT(kFactoryProtocols)) return false;
    auto* model = static_cast<ipc_model_record*>(record);
    model->id = id;
    model->protocol_id = id;
    std::snprintf(model->name, sizeof model->name, "%s", kFactoryProtocols[id]);
    model->default_model = 1;
    return true;
}

const store_table ipc_model_table = STORE_TABLE(ipc_model_record, "ipc_model", ipc_model_fields,
                                                kStoreInMain, 256, ipc_model_factory);

int read_ipc_models_by_protocol(const char* db, ipc_model_record** list, int protocol_id,
                                int* count) {
    if (!list) return kStoreBadArg;
    void* rows = nullptr;
    // Selects the rows whose protocol_id column equals protocol_id; the resulting block is
    // released with ipc_destroy.
    int status =
        store_read_where_alloc(db, ipc_model_table, "protocol_id", protocol_id, &rows, count);
    *list = static_cast<ipc_model_record*>(rows);
    return status;
}

void ipc_destroy(void* list) {
    std::free(list);
}

// ---- Privacy masks ----

#define PRIVACY_AREA_FIELD(member) STORE_FIELD(privacy_area, member, #member, #member, 0)

// These fields have no key field because they describe the elements of a blob, not a table of
// their own.
constexpr store_field privacy_area_fields[] = {
    PRIVACY_AREA_FIELD(area_id), PRIVACY_AREA_FIELD(enable),     PRIVACY_AREA_FIELD(start_x),
    PRIVACY_AREA_FIELD(start_y), PRIVACY_AREA_FIELD(area_width), PRIVACY_AREA_FIELD(area_height),
    PRIVACY_AREA_FIELD(width),   PRIVACY_AREA_FIELD(height),     PRIVACY_AREA_FIELD(fill_color),
};
// Nested declaration that field_to_json and field_from_json apply to each element of the area
// blob.
constexpr store_record_decl privacy_area_decl = STORE_DECL(privacy_area, privacy_area_fields);

// area is a blob of kPrivacyAreas elements declared by privacy_area_decl, so in JSON it is an
// array of 24 objects. A short array leaves the remaining areas as they were unless
// kJsonZeroAbsent is set.
constexpr store_field privacy_mask_fields[] = {
    STORE_FIELD(privacy_mask_record, id, "id", "id", kFieldKey),
    STORE_BLOB(privacy_mask_record, area, "area", "area", &privacy_area_decl, kPrivacyAreas),
};

// Every channel has its row, with no area in use.
static bool privacy_mask_factory(void* record, int id) {
    // Only id is set; the 24 areas keep the bytes of the record passed in.
    static_cast<privacy_mask_record*>(record)->id = id;
    return true;
}

// One row per channel, main database only.
const store_table privacy_mask_table =
    STORE_TABLE(privacy_mask_record, "privacy_mask", privacy_mask_fields, kStoreInMain,
                kStoreChannels, privacy_mask_factory);

// ---- Schedules ----
// The weekly schedule tables and the event records are declared in records_events.cpp.

// ---- Registry ----

const store_table* const kStoreTables[] = {&user_table,         &camera_table,
                                           &osd_table,          &ipc_protocol_table,
                                           &ipc_model_table,    &motion_effective_schedule_table,
                                           &privacy_mask_table, STORE_EVENT_TABLES};
// Counts every registry entry, including the event tables that STORE_EVENT_TABLES expands to;
// store_find_table walks the same array.
const int kStoreTableCount = STORE_COUNT(kStoreTables);

const store_table* store_find_table(const char* name) {
    // Linear search by table name, in which a null or unknown name gives nullptr.
    for (const store_table* table : kStoreTables) {
        if (name && std::strcmp(table->name, name) == 0) return table;
    }
    return nullptr;
}

const store_field* store_find_column(const store_table& table, const char* column) {
    // Matches the column name, not the JSON key. The result points into the table's static field
    // array, and a null or unknown column gives nullptr.
    for (int i = 0; column && i < table.record.field_count; ++i) {
        if (std::strcmp(table.record.fields[i].column, column) == 0) return &table.record.fields[i];
    }
    return nullptr;
}

// ---- Factory parameters ----

const store_param_default kStoreParamDefaults[] = {
    // login and device identity
    {"failover_mode", "0"},
    {"same_channel_exist", "0"},
    {"hardware_version", "V1.1"},
    {"software_version", "7x.7.0.9"},
    {"model", ""},
    {"deviceid", "255"},
    {"company", "Quenrix"},
    {"plugin_version", "1.0"},
    {"mplugin_version", "1.0"},
    {"qxfs_dbup", "0"},
    {"permission_update", "0"},
    {"transport_protocol", "0"},
    {"oemupdateonline", "0"},
    // display and quick setup
    {"wizard_enable", "0"},
    {"display_mode", "0"},
    {"homologous", "1"},
    {"hdmihotplug", "1"},
    // cameras and PoE
    {"max_cameras", "32"},
    {"max_poe_num", "0"},
    {"poepsd", "qv5860"},
    // access, push messages, HTTPS
    {"access_filter_enable", "0"},
    {"access_filter_type", "1"},
    {"ch_access", "0"},
    {"pushmsg_alarmin_type", "65535"},
    {"enable_push_msg", "0"},
    {"video_push_stream", "0"},
    {"httpsenable", "0"},
    // storage
    {"raidmode", "0"},
    {"group_mode", "0"},
};
// Bounds the search in store_param_default_value, which returns the first entry with a given key.
const int kStoreParamDefaultCount = STORE_COUNT(kStoreParamDefaults);
