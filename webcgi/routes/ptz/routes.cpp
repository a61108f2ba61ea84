// Route table of the OnPtz module.
#include "webcgi/routes/modules.h"

const route_module kPtzModule = {"OnPtz", nullptr, 0};
