// Route table of the OnAlarm module.
#include <iterator>

#include "webcgi/routes/alarm/alarm.h"
#include "webcgi/routes/modules.h"

namespace {

// The recorder's alarm inputs and outputs are event settings: their routes need the event
// right, also switching an output by hand. The two name lists only label inputs and outputs on
// other pages (status, search, record settings), so any logged-in user may read them.
const webreq_entry kAlarmRoutes[] = {
    {"/6020", alarm_out_list_handler, route_right::event},
    {"/6021", alarm_out_read_handler, route_right::event},
    {"/6022", alarm_out_edit_handler, route_right::event},
    {"/6023", alarm_out_switch_handler, route_right::event},
    {"/6026", alarm_in_read_handler, route_right::event},
    {"/6027", alarm_in_edit_handler, route_right::event},
    {"/6032", alarm_out_names_handler, route_right::session},
    {"/6034", alarm_in_names_handler, route_right::session},
    {"/6060", alarm_in_list_handler, route_right::event},
    {"/6061", alarm_in_short_read_handler, route_right::event},
    {"/6062", alarm_in_short_replace_handler, route_right::event},
    {"/6063", alarm_in_rename_handler, route_right::event},
    {"/6064", alarm_in_short_edit_handler, route_right::event},
};

}  // namespace

const route_module kAlarmModule = {"OnAlarm", kAlarmRoutes,
                                   static_cast<int>(std::size(kAlarmRoutes))};
