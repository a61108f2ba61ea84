// One channel's camera: read ("/2000"), edit ("/2003"), add ("/2004"), clear ("/2005"), login
// ("/2017") and transport ("/2031").
//
// Every change is one store transaction; only when it was committed does the daemon hear of it
// (1201, 1202, 1203, 1206), is the operation logged and "OK" answered. A failed store write
// answers "CGI ERROR" ("/2005": its JSON form) and tells nobody.
#include <cstdio>
#include <cstring>

#include "webcgi/frame/daemon.h"
#include "webcgi/frame/json_input.h"
#include "webcgi/routes/camera/camera.h"

namespace {

// All reads and writes of this file go to the main store.
constexpr const char* kDb = kStoreMainDb;

// Operation-log sub types and parameters of camera changes.
constexpr int kLogSettingsChanged = 204;
// This is the operation-log sub type for a camera added; 210 goes with parameter 901.
constexpr int kLogCameraAdded = 210;
// This is the operation-log sub type for a channel cleared; 211 goes with parameter 902, and no
// camera detail is attached.
constexpr int kLogChannelCleared = 211;
constexpr int kLogParamCameraAdded = 901;
constexpr int kLogParamChannelCleared = 902;
// This parameter is used both for camera edits and for login and transport changes.
constexpr int kLogParamCamera = 903;

// Only this protocol takes the RTSP ports, source paths and URLs from the request.
constexpr int32_t kProtocolRtsp = 1;
constexpr int32_t kProtocolWithoutAddress = 7;  // the only protocol that needs no address
// This is the inclusive upper bound of "camProtocol", which is accepted from 0 to 7.
constexpr int32_t kMaxProtocol = 7;
// This is the inclusive upper bound of "transmitProtocol", which is accepted from 0 to 2.
constexpr int32_t kMaxTransport = 2;

// Members of the "/2000" answer, around "protocol", "model", "userName" and "password".
const json_field kAddressFields[] = {
    CAMERA_JSON_TEXT(camera_record, ipAddr, "ipAddr"),
    CAMERA_JSON_INT(camera_record, managePort, "managePort"),
};
// Several answer keys differ from the record member names. For example, enableSubStream is shown
// as "subRtspEnable" and mainrtspurl as "mainRtspUrl".
const json_field kStreamFields[] = {
    CAMERA_JSON_INT(camera_record, transmitProtocol, "transmitProtocol"),
    CAMERA_JSON_INT(camera_record, mainRtspPort, "mainRtspPort"),
    CAMERA_JSON_TEXT(camera_record, mainSourcePath, "mainSourcePath"),
    CAMERA_JSON_INT(camera_record, enableSubStream, "subRtspEnable"),
    CAMERA_JSON_INT(camera_record, subRtspPort, "subRtspPort"),
    CAMERA_JSON_TEXT(camera_record, subSourcePath, "subSourcePath"),
    CAMERA_JSON_INT(camera_record, syncTime, "syncTime"),
    CAMERA_JSON_TEXT(camera_record, mainrtspurl, "mainRtspUrl"),
    CAMERA_JSON_TEXT(camera_record, subrtspurl, "subRtspUrl"),
    CAMERA_JSON_INT(camera_record, physicalport, "physicalport"),
    CAMERA_JSON_INT(camera_record, poechannel, "poechannel"),
    CAMERA_JSON_TEXT(camera_record, mac_addr, "mac_addr"),
    CAMERA_JSON_INT(camera_record, minorid, "minorid"),
    CAMERA_JSON_TEXT(camera_record, ddns, "ddns"),
};

// The members "/2003" and "/2004" read.
const member_spec kCameraMembers[] = {
    {"id", member_kind::integer},
    {"name", member_kind::text},
    {"type", member_kind::integer},
    {"minorid", member_kind::integer},
    {"enable", member_kind::integer},
    {"ipAddr", member_kind::text},
    {"managePort", member_kind::integer},
    {"camProtocol", member_kind::integer},
    {"userName", member_kind::text},
    {"password", member_kind::text},
    {"transmitProtocol", member_kind::integer},
    {"enableSubStream", member_kind::integer},
    {"syncTime", member_kind::integer},
    {"mainRtspPort", member_kind::integer},
    {"mainSourcePath", member_kind::text},
    {"subRtspPort", member_kind::integer},
    {"subSourcePath", member_kind::text},
    {"mainrtspurl", member_kind::text},
    {"subrtspurl", member_kind::text},
    {"ddns", member_kind::text},
    {"mac_addr", member_kind::text},
    {"poechannel", member_kind::integer},
    {"physicalport", member_kind::integer},
    {"otherPoe", member_kind::integer},
};
// This is the only member "/2000" and "/2005" accept.
const member_spec kChannelMembers[] = {{"chnid", member_kind::integer}};
// All three members must be present, as checked in camera_login_handler.
const member_spec kLoginMembers[] = {
    {"id", member_kind::integer}, {"userName", member_kind::text}, {"password", member_kind::text}};
// Only "id" is required. The other two members are just type-checked.
const member_spec kTransportMembers[] = {
    {"id", member_kind::integer},
    {"transmitProtocol", member_kind::integer},
    {"syncTime", member_kind::integer},
};

bool int_in_range(json_object* request, const char* key, int32_t low, int32_t high,
                  int32_t* value) {
    // Both bounds are inclusive. A missing member or one that is not a strict integer fails. For
    // example, with bounds 0..1, "enable": 2 returns false.
    return json_strict_int(request, key, value) && *value >= low && *value <= high;
}

// The checks of "/2003" and "/2004".
bool camera_input_valid(json_object* request, int32_t* channel) {
    int32_t value = 0;
    int32_t protocol = 0;
    // The types of all known members are checked before any value, so a wrongly typed optional
    // member rejects the request too.
    if (!json_members_well_typed(request, kCameraMembers)) return false;
    if (!json_strict_int(request, "id", channel) || !valid_channel(*channel)) return false;
    if (!json_is_text(request, "name")) return false;
    if (!int_in_range(request, "enable", 0, 1, &value)) return false;
    if (!int_in_range(request, "camProtocol", 0, kMaxProtocol, &protocol)) return false;
    // For protocol 7 no address is needed. Every other protocol needs a text "ipAddr" and a
    // "managePort" of 0 or more.
    if (protocol != kProtocolWithoutAddress) {
        if (!json_has_text(request, "ipAddr")) return false;
        if (!json_strict_int(request, "managePort", &value) || value < 0) return false;
    }
    return int_in_range(request, "transmitProtocol", 0, kMaxTransport, &value);
}

enum class camera_save { edit, add };

// Takes the request's camera members into the stored record, in record order.
void apply_camera_members(json_object* request, camera_save mode, camera_record* camera) {
    camera->minorid = json_int(request, "minorid");
    camera->enable = json_int(request, "enable");
    json_text(request, "ipAddr", camera->ipAddr);
    camera->managePort = json_int(request, "managePort");
    camera->camProtocol = json_int(request, "camProtocol");
    // An edit of another "type" keeps the stored login; an empty password keeps the stored one.
    if (mode == camera_save::add || json_int(request, "type") == 0) {
        json_text(request, "userName", camera->userName);
        if (json_has_text(request, "password")) json_text(request, "password", camera->password);
    }
    camera->transmitProtocol = json_int(request, "transmitProtocol");
    camera->enableSubStream = json_int(request, "enableSubStream");
    camera->syncTime = json_int(request, "syncTime");
    // For non-RTSP protocols the stored RTSP ports, paths and URLs are kept unchanged.
    if (camera->camProtocol == kProtocolRtsp) {
        camera->mainRtspPort = json_int(request, "mainRtspPort");
        json_text(request, "mainSourcePath", camera->mainSourcePath);
        camera->subRtspPort = json_int(request, "subRtspPort");
        json_text(request, "subSourcePath", camera->subSourcePath);
        json_text(request, "mainrtspurl", camera->mainrtspurl);
        json_text(request, "subrtspurl", camera->subrtspurl);
    }
    json_text(request, "ddns", camera->ddns);
    // The MAC address and PoE placement are set only when a camera is added; edits keep the stored
    // values.
    if (mode == camera_save::add) {
        json_text(request, "mac_addr", camera->mac_addr);
        // A MAC given as the text "(null)" is stored as empty.
        if (std::strcmp(camera->mac_addr, "(null)") == 0) camera->mac_addr[0] = '\0';
        camera->poechannel = json_int(request, "poechannel");
        camera->physicalport = json_int(request, "physicalport");
    }
}

// Reads channel's camera record, lets `change` modify it and writes it back.
template <class Change>
int change_camera_record(int32_t channel, camera_record* camera, Change change) {
    // A channel with no stored row starts from an all-zero record. The id is set so the write
    // lands on that channel.
    int status = accept_missing_row(read_camera(kDb, camera, channel));
    if (status != kStoreOk) return status;
    camera->id = channel;
    change(camera);
    return write_camera(kDb, camera);
}

int store_camera_input(json_object* request, camera_save mode, int32_t channel,
                       camera_record* camera) {
    // The channel name (in the OSD record) and the camera record are written in one transaction,
    // so a failed camera write also drops the new name. `camera` ends up holding the record as
    // written, which the announcements use.
    return camera_store_change([&] {
        osd_record osd{};
        int status = accept_missing_row(read_osd(kDb, &osd, channel));
        if (status != kStoreOk) return status;
        osd.id = channel;
        json_text(request, "name", osd.name);
        status = write_osd(kDb, &osd);
        if (status != kStoreOk) return status;
        return change_camera_record(channel, camera, [&](camera_record* record) {
            apply_camera_members(request, mode, record);
        });
    });
}

// After a stored change of a channel's camera: 1203, the operation record, "OK".
int announce_camera_change(const camera_record& camera) {
    // The daemon hears of the change first, then the operation log gets the record with its camera
    // detail. The connection is closed after both.
    camera_notify(kCameraChangeRequest, &camera.id, sizeof camera.id);
    camera_log_detail detail = make_camera_log_detail(kLogParamCamera, camera);
    log_camera_operation(kLogSettingsChanged, kLogParamCamera, camera.id, &detail);
    daemon_disconnect();
    return cgi_answer(kAnswerText, "OK");
}

int announce_camera_added(const camera_record& camera, bool other_poe) {
    camera_notify(kCameraAddRequest, &camera.id, sizeof camera.id);
    // The PoE notice follows the add notice; it carries 1 only when the request's "otherPoe" was
    // 1.
    poe_notice notice{camera.id, other_poe ? 1 : 0};
    camera_notify(kPoeNoticeRequest, &notice, sizeof notice);
    camera_log_detail detail = make_camera_log_detail(kLogParamCameraAdded, camera);
    log_camera_operation(kLogCameraAdded, kLogParamCameraAdded, camera.id, &detail);
    daemon_disconnect();
    return cgi_answer(kAnswerText, "OK");
}

// "/2005": everything but the id, the clearing mark and the recorded stream goes; the privacy
// areas are switched off; the name falls back to "CAM<n>".
int clear_channel(int32_t channel) {
    privacy_mask_record mask{};
    int status = read_privacy_mask(kDb, &mask, channel);
    // The privacy areas are rewritten only when a row for this channel was read. A missing row is
    // not treated as a failure.
    if (status == kStoreOk && mask.id == channel) {
        for (privacy_area& area : mask.area) {
            area.enable = 0;
            area.start_x = 0;
            area.start_y = 0;
            area.area_width = 0;
            area.area_height = 0;
        }
        status = write_privacy_mask(kDb, &mask);
    }
    if (accept_missing_row(status) != kStoreOk) return status;

    camera_record camera{};
    status = change_camera_record(channel, &camera, [channel](camera_record* record) {
        // Only record_stream survives the reset; every other field starts from zero.
        int32_t record_stream = record->record_stream;
        *record = camera_record{};
        record->id = channel;
        record->clear_flag = 1;
        record->enable = 0;
        record->record_stream = record_stream;
    });
    if (status != kStoreOk) return status;

    osd_record osd{};
    status = accept_missing_row(read_osd(kDb, &osd, channel));
    if (status != kStoreOk) return status;
    osd.id = channel;
    // The fallback name is 1-based, so channel 0 becomes "CAM1". Other OSD fields keep their
    // stored values.
    std::snprintf(osd.name, sizeof osd.name, "CAM%d", channel + 1);
    return write_osd(kDb, &osd);
}

int save_camera(char* argument, camera_save mode) {
    json_ptr request(json_parse_object(argument));
    int32_t channel = 0;
    // Invalid input returns 0 without writing any answer and without touching the store.
    if (!request || !camera_input_valid(request.get(), &channel)) return 0;
    camera_record camera{};
    if (store_camera_input(request.get(), mode, channel, &camera) != kStoreOk) {
        return cgi_error(kAnswerText);
    }
    if (mode == camera_save::edit) return announce_camera_change(camera);
    // An add also sends the PoE notice, built from "otherPoe".
    return announce_camera_added(camera, json_int(request.get(), "otherPoe") == 1);
}

// The "chnid" of "/2000" and "/2005": -1 when the text is not JSON or the channel is not valid.
int32_t requested_channel(const char* argument) {
    json_ptr request(json_parse_object(argument));
    // -1 works as the failure value because valid channels start at 0.
    int32_t channel = -1;
    if (!request || !json_members_well_typed(request.get(), kChannelMembers) ||
        !json_strict_int(request.get(), "chnid", &channel) || !valid_channel(channel)) {
        return -1;
    }
    return channel;
}

}  // namespace

int camera_get_handler(char* argument) {
    int32_t channel = requested_channel(argument);
    if (channel < 0) return cgi_error(kAnswerJson);
    camera_record camera{};
    osd_record osd{};
    ipc_model_record model{};
    if (accept_missing_row(read_camera(kDb, &camera, channel)) != kStoreOk ||
        accept_missing_row(read_osd(kDb, &osd, channel)) != kStoreOk ||
        accept_missing_row(read_ipc_model(kDb, &model, camera.camProtocol)) != kStoreOk) {
        return cgi_error(kAnswerJson);
    }
    json_ptr answer(json_object_new_object());
    json_add_int(answer.get(), "id", channel);
    json_object_object_add(answer.get(), "name", json_fixed_text(osd.name, sizeof osd.name));
    add_json_fields(answer.get(), &camera, kAddressFields);
    // "protocol" is the model's protocol id, while "model" carries the camera's camProtocol.
    json_add_int(answer.get(), "protocol", model.protocol_id);
    json_add_int(answer.get(), "model", camera.camProtocol);
    json_object_object_add(answer.get(), "userName",
                           json_fixed_text(camera.userName, sizeof camera.userName));
    json_add_text(answer.get(), "password", "");  // a stored camera password is never sent back
    add_json_fields(answer.get(), &camera, kStreamFields);
    return cgi_answer_json(answer.get());
}

int camera_edit_handler(char* argument) {
    return save_camera(argument, camera_save::edit);
}

int camera_add_handler(char* argument) {
    return save_camera(argument, camera_save::add);
}

int camera_clear_handler(char* argument) {
    int32_t channel = requested_channel(argument);
    if (channel < 0) return cgi_error(kAnswerJson);
    // The privacy areas, the camera record and the name are all cleared in one transaction.
    // Notices and the log follow only after the commit.
    if (camera_store_change([channel] { return clear_channel(channel); }) != kStoreOk) {
        return cgi_error(kAnswerJson);
    }
    camera_notify(kCameraClearRequest, &channel, sizeof channel);
    // A cleared channel is always announced with PoE flag 0.
    poe_notice notice{channel, 0};
    camera_notify(kPoeNoticeRequest, &notice, sizeof notice);
    log_camera_operation(kLogChannelCleared, kLogParamChannelCleared, channel, nullptr);
    daemon_disconnect();
    return cgi_answer(kAnswerText, "OK");
}

int camera_login_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    int32_t channel = 0;
    if (!request || !json_members_well_typed(request.get(), kLoginMembers) ||
        !json_strict_int(request.get(), "id", &channel) || !valid_channel(channel) ||
        !json_has_text(request.get(), "userName") || !json_has_text(request.get(), "password")) {
        // Invalid input returns 0 without an answer, as in save_camera.
        return 0;
    }
    camera_record camera{};
    int status = camera_store_change([&] {
        // Only the user name and password change; the rest of the stored record is written back as
        // it was read.
        return change_camera_record(channel, &camera, [&](camera_record* record) {
            json_text(request.get(), "userName", record->userName);
            json_text(request.get(), "password", record->password);
        });
    });
    if (status != kStoreOk) return cgi_error(kAnswerText);
    return announce_camera_change(camera);
}

int camera_transport_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    int32_t channel = 0;
    if (!request || !json_members_well_typed(request.get(), kTransportMembers) ||
        !json_strict_int(request.get(), "id", &channel) || !valid_channel(channel)) {
        return 0;
    }
    camera_record camera{};
    int status = camera_store_change([&] {
        return change_camera_record(channel, &camera, [&](camera_record* record) {
            // Only these two fields change. The change is announced like an edit, with parameter
            // 903.
            record->transmitProtocol = json_int(request.get(), "transmitProtocol");
            record->syncTime = json_int(request.get(), "syncTime");
        });
    });
    if (status != kStoreOk) return cgi_error(kAnswerText);
    return announce_camera_change(camera);
}
