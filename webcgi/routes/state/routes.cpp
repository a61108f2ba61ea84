// Route table of the OnState module.
#include "webcgi/routes/modules.h"

const route_module kStateModule = {"OnState", nullptr, 0};
