// Route table of the OnStorage module.
#include "webcgi/routes/modules.h"

const route_module kStorageModule = {"OnStorage", nullptr, 0};
