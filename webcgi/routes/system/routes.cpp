// Route table of the OnSystem module.
#include "webcgi/routes/modules.h"

const route_module kSystemModule = {"OnSystem", nullptr, 0};
