// Helpers shared by the camera handlers: channel range, daemon calls, operation log and
// fixed-field JSON output.
#include <cstdio>
#include <cstring>

#include "platform/core/log_detail.h"
#include "webcgi/frame/daemon.h"
#include "webcgi/frame/json_input.h"
#include "webcgi/frame/oplog.h"
#include "webcgi/routes/camera/camera.h"

namespace {

// Used when "max_cameras" is not set in the store.
constexpr int kFactoryChannels = 32;  // factory value of "max_cameras"

// Only codes 0 and 1 have their own names; every other value, negatives included, maps to "QXSF".
// The result is written into the log detail.
const char* protocol_name(int32_t protocol) {
    switch (protocol) {
        case 0:
            return "ONVIF";
        case 1:
            return "RTSP";
        default:
            return "QXSF";
    }
}

}  // namespace

// Clamps the stored value to 0..kStoreChannels, so callers can use it to bound arrays of
// kStoreChannels entries. For example, -3 gives 0, and any value above kStoreChannels gives
// kStoreChannels.
int channel_count() {
    int count = get_param_int(kStoreMainDb, "max_cameras", kFactoryChannels);
    if (count < 0) return 0;
    return count > kStoreChannels ? kStoreChannels : count;
}

// The upper bound is the configured count, not kStoreChannels, so a channel beyond the configured
// count is rejected even when it fits the arrays.
bool valid_channel(int32_t channel) {
    return channel >= 0 && channel < channel_count();
}

// All names are zeroed before the store is read. On a read failure the caller gets the status with
// every name empty. OSD records whose id falls outside 0..kStoreChannels-1 are skipped.
int read_channel_names(channel_name (&names)[kStoreChannels]) {
    std::memset(names, 0, sizeof names);
    osd_record osds[kStoreChannels] = {};
    int count = 0;
    int status = read_osds(kStoreMainDb, osds, &count);
    if (status != kStoreOk) return status;
    for (int i = 0; i < count; ++i) {
        if (osds[i].id >= 0 && osds[i].id < kStoreChannels) {
            // Copies the whole name field, bytes after any terminator included. Readers bound it
            // with json_fixed_text.
            std::memcpy(names[osds[i].id], osds[i].name, sizeof osds[i].name);
        }
    }
    return kStoreOk;
}

// The reply builders reached through camera_reply_dispatch set g_reply_flag to 1 or 2, and either
// value suppresses the error answer. The flag is not cleared here, so it must be 0 on entry for a
// missing reply to produce an error. The connection is closed after every query.
void camera_query(int32_t request_id, const void* payload, uint32_t length, int error_kind) {
    daemon_request(camera_reply_dispatch, request_id, length, payload, kDaemonWait);
    daemon_disconnect();
    if (g_reply_flag.load() == 0) cgi_error(error_kind);
}

// Does not wait, disconnect or answer. The caller closes the connection after its last notify, as
// net_batch_handler does.
void camera_notify(int32_t request_id, const void* payload, uint32_t length) {
    daemon_request(camera_reply_dispatch, request_id, length, payload, kDaemonNoWait);
}

// Channels are logged 1-based, so channel 0 is recorded as 1. The detail is optional and is packed
// only when given.
void log_camera_operation(int sub_type, int parameter, int32_t channel,
                          const camera_log_detail* detail) {
    op_log_record record;
    op_log_init(&record);
    record.sub_type = sub_type;
    record.parameter = parameter;
    record.chan_no = channel + 1;
    if (detail) qxfs_log_pack_detail(&record, kCameraLogDetailKind, detail, sizeof *detail);
    op_log_send(record);
}

// The channel is stored 1-based. Transport 0 becomes "UDP" and any other value "TCP". syncTime is
// cut to 8 bits, so 300 would be stored as 44.
camera_log_detail make_camera_log_detail(int parameter, const camera_record& camera) {
    camera_log_detail detail{};
    detail.parameter = parameter;
    copy_cut(detail.ipAddr, sizeof detail.ipAddr, camera.ipAddr);
    detail.managePort = camera.managePort;
    detail.channel = camera.id + 1;
    copy_cut(detail.protocol, sizeof detail.protocol, protocol_name(camera.camProtocol));
    copy_cut(detail.transport, sizeof detail.transport,
             camera.transmitProtocol == 0 ? "UDP" : "TCP");
    detail.syncTime = static_cast<uint8_t>(camera.syncTime);
    return detail;
}

// memcpy makes an unaligned offset harmless. The value keeps the host byte order.
int32_t read_int32(const void* bytes, size_t offset) {
    int32_t value = 0;
    std::memcpy(&value, static_cast<const unsigned char*>(bytes) + offset, sizeof value);
    return value;
}

// The text need not be terminated within width. For example, width 4 over "abcdef" gives "abcd".
json_object* json_fixed_text(const char* text, size_t width) {
    return json_object_new_string_len(text, static_cast<int>(strnlen(text, width)));
}

// A width of 0 marks an int32 at the offset; any other width marks a text field of that size.
// Members are added in table order, which sets their order in the JSON.
void add_json_fields(json_object* object, const void* record, std::span<const json_field> fields) {
    const char* base = static_cast<const char*>(record);
    for (const json_field& field : fields) {
        json_object* value = field.width == 0
                                 ? json_object_new_int(read_int32(record, field.offset))
                                 : json_fixed_text(base + field.offset, field.width);
        json_object_object_add(object, field.key, value);
    }
}
