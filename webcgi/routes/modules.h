// The eleven route modules, in the order in which they register.
#pragma once

#include "webcgi/frame/routes.h"

// Each module is defined in its own routes.cpp; several of them have no routes and a count of 0.
extern const route_module kWizardModule;
extern const route_module kAlarmModule;
extern const route_module kCameraModule;
extern const route_module kNetworkModule;
extern const route_module kPtzModule;
extern const route_module kRecordModule;
extern const route_module kStateModule;
extern const route_module kStorageModule;
extern const route_module kPlaybackModule;
extern const route_module kSystemModule;
extern const route_module kVideoModule;

// Modules register in this array's order. A new module needs both an extern declaration above and
// a pointer here.
inline const route_module* const kRouteModules[] = {
    &kWizardModule,   &kAlarmModule,  &kCameraModule, &kNetworkModule,
    &kPtzModule,      &kRecordModule, &kStateModule,  &kStorageModule,
    &kPlaybackModule, &kSystemModule, &kVideoModule,
};
