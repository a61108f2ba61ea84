// Route table of the OnVideo module.
#include <iterator>

#include "webcgi/routes/modules.h"
#include "webcgi/routes/video/video.h"

namespace {

// Motion detection settings, schedules and linked actions are event settings: every route,
// reads included, needs the event right (the pages that show them are the event pages).
const webreq_entry kVideoRoutes[] = {
    {"/6010", motion_read_handler, route_right::event},
    {"/6011", motion_audible_read_handler, route_right::event},
    {"/6012", motion_detection_write_handler, route_right::event},
    {"/6013", motion_legacy_schedule_handler, route_right::event},
    {"/6098", motion_camera_read_handler, route_right::event},
    {"/6112", motion_copy_handler, route_right::event},
    {"/6113", motion_settings_schedule_handler, route_right::event},
    {"/6114", motion_settings_write_handler, route_right::event},
    {"/6117", motion_actions_write_handler, route_right::event},
    {"/6118", motion_email_write_handler, route_right::event},
    {"/6119", motion_trigger_write_handler, route_right::event},
    {"/6120", motion_email_read_handler, route_right::event},
    {"/6152", motion_effective_write_handler, route_right::event},
    {"/6153", motion_effective_read_handler, route_right::event},
    {"/6158", motion_ptz_read_handler, route_right::event},
    {"/6159", motion_ptz_write_handler, route_right::event},
};

}  // namespace

const route_module kVideoModule = {"OnVideo", kVideoRoutes,
                                   static_cast<int>(std::size(kVideoRoutes))};
