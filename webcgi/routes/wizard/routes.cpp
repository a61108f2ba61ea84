// Route table of the OnWizard module.
#include "webcgi/routes/modules.h"

const route_module kWizardModule = {"OnWizard", nullptr, 0};
