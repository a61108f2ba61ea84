// Route table of the OnSystem module.
#include "webcgi/routes/modules.h"
#include "webcgi/routes/system/system.h"

namespace {

const webreq_entry kSystemRoutes[] = {
    // Login page: the only routes without a session (see webcgi/frame/admission.cpp).
    {"/1000", login_handler, route_right::open},
    {"/1018", session_check_handler, route_right::open},
    {"/1014", operation_record_handler, route_right::session},
    // Change markers the pages clear after reading.
    {"/1023", clear_db_update_flag, route_right::session},
    {"/1024", clear_permission_update_flag, route_right::session},
    // User management: administrators only.
    {"/6070", user_list_handler, route_right::admin},
    {"/6071", user_add_handler, route_right::admin},
    {"/6072", user_edit_handler, route_right::admin},
    {"/6073", user_delete_handler, route_right::admin},
    {"/6074", user_defaults_handler, route_right::admin},
    {"/6077", user_notify_handler, route_right::admin},
};

}  // namespace

const route_module kSystemModule = {
    "OnSystem", kSystemRoutes, static_cast<int>(sizeof kSystemRoutes / sizeof kSystemRoutes[0])};
