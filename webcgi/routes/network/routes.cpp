// Route table of the OnNetwork module.
#include "webcgi/routes/modules.h"

const route_module kNetworkModule = {"OnNetwork", nullptr, 0};
