// Route table of the OnAlarm module.
#include "webcgi/routes/modules.h"

const route_module kAlarmModule = {"OnAlarm", nullptr, 0};
