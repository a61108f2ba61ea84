// The channel list with live state ("/2001", "/2007"), channel names ("/2012"), camera protocols
// and models ("/2008") and the PoE settings ("/2016", "/2018").
#include <cstdio>

#include "webcgi/frame/json_input.h"
#include "webcgi/frame/reply_flag.h"
#include "webcgi/routes/camera/camera.h"

namespace {

// Every store call in this file that takes a database name passes the main database.
constexpr const char* kDb = kStoreMainDb;

// What the camera-list builder takes from the store, read before the request goes out: the
// receiving thread never touches the store.
struct camera_list_context {
    // Indexed by channel id and filled by read_channel_names. It is zeroed first, so a channel
    // with no OSD record keeps an empty name.
    channel_name names[kStoreChannels];
    // The configured channel count from channel_count(). It is sent as "maxIPCNums" and is not the
    // number of items the daemon returns.
    int channels;
};
// Written by camera_list_handler just before it calls camera_query, and read by build_camera_list.
// Each list request overwrites what the previous one left here.
camera_list_context g_camera_list;

// Members of a "/2001" item after "id", "enable" and "name".
const json_field kListItemFields[] = {
    CAMERA_JSON_TEXT(camera_list_item, ipAddr, "ipAddr"),
    CAMERA_JSON_INT(camera_list_item, managePort, "managePort"),
    CAMERA_JSON_INT(camera_list_item, camProtocol, "camProtocol"),
    CAMERA_JSON_TEXT(camera_list_item, vendor, "vendor"),
    CAMERA_JSON_TEXT(camera_list_item, sn, "sn"),
    CAMERA_JSON_TEXT(camera_list_item, snReal, "snReal"),
    CAMERA_JSON_TEXT(camera_list_item, mac, "mac"),
    CAMERA_JSON_TEXT(camera_list_item, model, "model"),
    CAMERA_JSON_TEXT(camera_list_item, fwVersion, "fwVersion"),
    CAMERA_JSON_INT(camera_list_item, state, "state"),
    CAMERA_JSON_INT(camera_list_item, mainRtspPort, "mainRtspPort"),
    CAMERA_JSON_INT(camera_list_item, physicalport, "physicalport"),
    CAMERA_JSON_INT(camera_list_item, poechannel, "poechannel"),
    CAMERA_JSON_INT(camera_list_item, alarmin, "alarmin"),
    CAMERA_JSON_INT(camera_list_item, alarmout, "alarmout"),
    CAMERA_JSON_INT(camera_list_item, whiteLed, "whiteLed"),
    CAMERA_JSON_INT(camera_list_item, ledAlarm, "ledAlarm"),
    CAMERA_JSON_INT(camera_list_item, ledManual, "ledManual"),
    CAMERA_JSON_INT(camera_list_item, minorid, "minorid"),
    CAMERA_JSON_INT(camera_list_item, subState, "subState"),
    CAMERA_JSON_INT(camera_list_item, connectState, "connectState"),
    CAMERA_JSON_TEXT(camera_list_item, ddns, "ddns"),
};

// Protocol 2 offers no model choice: a display flag set on it is cleared when it is listed.
constexpr int32_t kProtocolWithoutModelChoice = 2;

// Owns the rows read_ipc_protocols hands back. The destructor releases them on every return from
// camera_protocols_handler, including the early error returns.
struct protocol_list {
    ipc_protocol_record* rows = nullptr;
    int count = 0;
    ~protocol_list() { release_ipc_protocol(&rows); }
};

// Owns the model rows for one protocol. It is declared inside the loop, so each protocol's rows
// are freed before the next protocol is read.
struct model_list {
    ipc_model_record* rows = nullptr;
    int count = 0;
    ~model_list() { ipc_destroy(rows); }
};

// Rereads protocol 2 from the store inside camera_store_change, clears its display flag and writes
// it back. Only when that succeeds is the caller's copy cleared too, so the listed JSON never
// shows a change the store did not take. On a failed read or write the copy is left as it was and
// the store status is returned. The stored row is chosen by the constant, not by protocol->id, so
// callers pass only protocol 2.
int hide_model_choice(ipc_protocol_record* protocol) {
    int status = camera_store_change([] {
        ipc_protocol_record stored{};
        int read = read_ipc_protocol(kDb, &stored, kProtocolWithoutModelChoice);
        if (read != kStoreOk) return read;
        stored.display_model = 0;
        return write_ipc_protocol(kDb, &stored);
    });
    if (status == kStoreOk) protocol->display_model = 0;
    return status;
}

// The models array and each model object are attached to the returned object, which owns them all.
// With no models the "models" member is an empty array.
json_object* protocol_json(const ipc_protocol_record& protocol, const model_list& models) {
    // The store's own JSON form of the records; a model's protocol is the object it is listed in.
    json_object* object = ipc_protocol_to_json(&protocol, kJsonOmitSecrets);
    json_object* list = json_object_new_array();
    for (int i = 0; i < models.count; ++i) {
        json_object* model = ipc_model_to_json(&models.rows[i], kJsonOmitSecrets);
        json_object_object_del(model, "protocol");
        json_object_array_add(list, model);
    }
    json_object_object_add(object, "models", list);
    return object;
}

}  // namespace

// No answer is written here. camera_query sends the list request with no payload and waits, and it
// answers a JSON error if no reply builder set g_reply_flag. The handler returns 0 either way.
int camera_list_handler(char* /*argument*/) {
    // If the names cannot be read, an error is answered and the daemon is never asked.
    if (read_channel_names(g_camera_list.names) != kStoreOk) return cgi_error(kAnswerJson);
    g_camera_list.channels = channel_count();
    camera_query(kCameraListRequest, nullptr, 0, kAnswerJson);
    return 0;
}

// The payload holds count consecutive camera_list_item structs. Fields are read through byte
// offsets with memcpy, so the payload needs no particular alignment. "enable" is always 1. Setting
// g_reply_flag to 1 after the answer keeps camera_query from also answering an error.
int build_camera_list(int count, const void* payload) {
    const auto* items = static_cast<const unsigned char*>(payload);
    json_ptr answer(json_object_new_object());
    json_object* list = json_object_new_array();
    for (int i = 0; i < count; ++i) {
        // For example, i = 2 starts 2 * sizeof(camera_list_item) bytes into the payload.
        const unsigned char* item = items + static_cast<size_t>(i) * sizeof(camera_list_item);
        int32_t channel = read_int32(item, offsetof(camera_list_item, id));
        // Guards the index into names. An id of -1 or kStoreChannels gets an empty name instead of
        // reading outside the array.
        bool known = channel >= 0 && channel < kStoreChannels;
        json_object* entry = json_object_new_object();
        json_add_int(entry, "id", channel);
        json_add_int(entry, "enable", 1);
        json_object_object_add(
            entry, "name",
            json_fixed_text(known ? g_camera_list.names[channel] : "", sizeof(channel_name)));
        add_json_fields(entry, item, kListItemFields);
        json_object_array_add(list, entry);
    }
    json_object_object_add(answer.get(), "IPC", list);
    json_add_int(answer.get(), "maxIPCNums", g_camera_list.channels);
    cgi_answer_json(answer.get());
    g_reply_flag.store(1);
    return 0;
}

// The list is attached to answer before the loop, so an error return part way through frees
// everything built so far along with answer.
int camera_protocols_handler(char* /*argument*/) {
    protocol_list protocols;
    if (read_ipc_protocols(kDb, &protocols.rows, &protocols.count) != kStoreOk) {
        return cgi_error(kAnswerJson);
    }
    json_ptr answer(json_object_new_object());
    json_object* list = json_object_new_array();
    json_object_object_add(answer.get(), "protocols", list);
    for (int i = 0; i < protocols.count; ++i) {
        ipc_protocol_record& protocol = protocols.rows[i];
        // The short-circuit means the store is written only for protocol 2 with its flag at 1. If
        // that write fails, the whole answer becomes an error, not a partial list.
        if (protocol.id == kProtocolWithoutModelChoice && protocol.display_model == 1 &&
            hide_model_choice(&protocol) != kStoreOk) {
            return cgi_error(kAnswerJson);
        }
        model_list models;
        // Any status other than kStoreOk after accept_missing_row aborts the whole answer with an
        // error.
        if (accept_missing_row(read_ipc_models_by_protocol(kDb, &models.rows, protocol.id,
                                                           &models.count)) != kStoreOk) {
            return cgi_error(kAnswerJson);
        }
        json_object_array_add(list, protocol_json(protocol, models));
    }
    return cgi_answer_json(answer.get());
}

// Answers from the store alone, with no daemon request. One entry is listed per configured
// channel, in id order.
int channel_names_handler(char* /*argument*/) {
    channel_name names[kStoreChannels];
    if (read_channel_names(names) != kStoreOk) return cgi_error(kAnswerJson);
    json_ptr answer(json_object_new_object());
    json_object* list = json_object_new_array();
    const int channels = channel_count();
    // channel_count() is clamped to at most kStoreChannels, so names[channel] stays in range. With
    // "max_cameras" at 0 the list is empty.
    for (int channel = 0; channel < channels; ++channel) {
        json_object* entry = json_object_new_object();
        json_add_int(entry, "id", channel);
        json_object_object_add(entry, "name",
                               json_fixed_text(names[channel], sizeof names[channel]));
        json_object_array_add(list, entry);
    }
    json_object_object_add(answer.get(), "IPC", list);
    return cgi_answer_json(answer.get());
}

// The PoE password: the recorder's cameras on its PoE ports log in with it.
int poe_password_handler(char* /*argument*/) {
    // Falls back to the store's factory default for "poepsd", or to an empty text when there is
    // none. The value is sent as plain text, not JSON.
    char password[64];
    const char* factory = store_param_default_value("poepsd");
    get_param_value(kDb, "poepsd", password, sizeof password, factory ? factory : "");
    return cgi_answer(kAnswerText, password);
}

int poe_ports_handler(char* /*argument*/) {
    char text[16];
    // Defaults to 0 when "max_poe_num" is unset. 16 bytes hold any int, since "-2147483648" is 11
    // characters plus the terminator.
    std::snprintf(text, sizeof text, "%d", get_param_int(kDb, "max_poe_num", 0));
    return cgi_answer(kAnswerText, text);
}
