// Route table of the OnCamera module.
#include "webcgi/routes/modules.h"

const route_module kCameraModule = {"OnCamera", nullptr, 0};
