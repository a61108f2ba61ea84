// Route table and reply dispatcher of the OnCamera module.
//
// Rights: `camera` for every change, discovery, login test, address change and camera command;
// `session` for what every logged-in page reads (channel list, names, PoE port count, IPv6);
// the live status queries use the right of the page that shows them.
#include "webcgi/frame/daemon.h"
#include "webcgi/routes/camera/camera.h"
#include "webcgi/routes/modules.h"

namespace {

const webreq_entry kCameraRoutes[] = {
    // One channel's camera settings for the edit dialog; never carries the password.
    {"/2000", camera_get_handler, route_right::session},
    // The channel list with live state: live view and playback pages need it.
    {"/2001", camera_list_handler, route_right::session},
    {"/2003", camera_edit_handler, route_right::camera},
    {"/2004", camera_add_handler, route_right::camera},
    {"/2005", camera_clear_handler, route_right::camera},
    {"/2006", discovery_handler, route_right::camera},
    {"/2007", camera_list_handler, route_right::session},
    // Protocols and models of the add dialog; may rewrite a protocol's display flag.
    {"/2008", camera_protocols_handler, route_right::camera},
    {"/2011", net_change_handler, route_right::camera},
    {"/2012", channel_names_handler, route_right::session},
    // The playback calendar.
    {"/2013", record_days_handler, route_right::playback},
    {"/2014", login_test_handler, route_right::camera},
    {"/2015", login_test_http_handler, route_right::camera},
    // A credential: only for those who may set up cameras.
    {"/2016", poe_password_handler, route_right::camera},
    {"/2017", camera_login_handler, route_right::camera},
    {"/2018", poe_ports_handler, route_right::session},
    {"/2025", camera_type_handler, route_right::camera},
    {"/2026", camera_command_handler, route_right::camera},
    {"/2027", chip_code_handler, route_right::camera},
    // Motion indicators of the live view.
    {"/2028", motion_state_handler, route_right::live_view},
    // The camera page of the device information.
    {"/2029", camera_briefs_handler, route_right::status},
    {"/2031", camera_transport_handler, route_right::camera},
    {"/2032", net_batch_handler, route_right::camera},
    {"/2033", net_batch_result_handler, route_right::camera},
    {"/2034", ipv6_handler, route_right::session},
};

// The daemon answers request N with reply N + 5000; item sizes in bytes (4: int32 arrays).
const reply_builder kCameraReplies[] = {
    {reply_id_of(kCameraTypeRequest), 4, build_camera_type},
    {reply_id_of(kCameraBriefRequest), sizeof(camera_brief_item), build_camera_briefs},
    {reply_id_of(kDiscoveryRequest), sizeof(camera_search_item), build_discovery},
    {reply_id_of(kCameraListRequest), sizeof(camera_list_item), build_camera_list},
    {reply_id_of(kLoginTestRequest), 4, build_login_test},
    {reply_id_of(kNetChangeRequest), 4, build_net_change},
    {reply_id_of(kLoginTestHttpRequest), 4, build_login_test},
    {reply_id_of(kNetBatchResultRequest), sizeof(camera_net_result), build_net_batch_result},
    {reply_id_of(kMotionStateRequest), sizeof(channel_mask_reply), build_motion_state},
    {reply_id_of(kRecordDaysRequest), sizeof(record_days_reply), build_record_days},
    {reply_id_of(kCameraCommandRequest), 4, build_command_result},
    {reply_id_of(kChipCodeRequest), 4, build_chip_code},
};

}  // namespace

void camera_reply_dispatch(int ignored, const qx_msg_header* header, const void* payload) {
    reply_dispatcher<kCameraReplies>(ignored, header, payload);
}

const route_module kCameraModule = {"OnCamera", kCameraRoutes,
                                    static_cast<int>(std::size(kCameraRoutes))};
