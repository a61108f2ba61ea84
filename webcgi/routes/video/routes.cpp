// Route table of the OnVideo module.
#include "webcgi/routes/modules.h"

const route_module kVideoModule = {"OnVideo", nullptr, 0};
