// Route table of the OnRecord module.
#include "webcgi/routes/modules.h"

const route_module kRecordModule = {"OnRecord", nullptr, 0};
