// Handlers and daemon messages of the OnVideo module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "webcgi/events/event_family.h"

// Motion detection: its schedules, white-LED and PTZ action tables.
extern const event_family kMotionEvents;

int motion_camera_read_handler(char* argument);        // /6098
int motion_read_handler(char* argument);               // /6010
int motion_audible_read_handler(char* argument);       // /6011
int motion_detection_write_handler(char* argument);    // /6012
int motion_legacy_schedule_handler(char* argument);    // /6013
int motion_copy_handler(char* argument);               // /6112
int motion_settings_schedule_handler(char* argument);  // /6113
int motion_settings_write_handler(char* argument);     // /6114
int motion_actions_write_handler(char* argument);      // /6117
int motion_email_write_handler(char* argument);        // /6118
int motion_trigger_write_handler(char* argument);      // /6119
int motion_email_read_handler(char* argument);         // /6120
int motion_effective_write_handler(char* argument);    // /6152
int motion_effective_read_handler(char* argument);     // /6153
int motion_ptz_read_handler(char* argument);           // /6158
int motion_ptz_write_handler(char* argument);          // /6159

constexpr int32_t kMotionChangedRequest = 1403;
constexpr int32_t kMotionCopiedRequest = 1410;      // payload: 64-bit copy mask
constexpr int32_t kCameraMotionReadRequest = 3206;  // waits for reply 8206
constexpr int32_t kCameraMotionSetRequest = 3207;
constexpr int32_t kMotionAllDayRequest = 3209;
constexpr int32_t kMotionMsStateRequest = 3212;
constexpr int32_t kMotionAreaCopyRequest = 3251;
constexpr int32_t kMotionAllDayCopyRequest = 3252;
constexpr int32_t kOpLogMotionParameter = 909;

// Area and sensitivity of one channel (request 3207; reply item of 3206).
struct camera_motion_message {
    int32_t enable;  // 3207: 0
    char map[300];
    int32_t sensitivity;
    int32_t channel;
    int32_t result;
    int32_t model_type;
    int32_t fish_display;
    int32_t fish_transfer;
    int32_t fish_install;
};
static_assert(sizeof(camera_motion_message) == 332);
static_assert(offsetof(camera_motion_message, sensitivity) == 304);
static_assert(offsetof(camera_motion_message, fish_install) == 328);

// The target channels of a copy, ascending, as the copy messages carry them.
struct motion_targets {
    int32_t channels[64];
    int32_t count;
};
static_assert(sizeof(motion_targets) == 260);

// Request 3212: the "enableMS" state of a channel (and of its copy targets).
struct motion_ms_state {
    int32_t channel;
    int32_t enable_ms;  // 1 when "enableMS" is 1
    motion_targets targets;
};
static_assert(sizeof(motion_ms_state) == 268);

struct allday_segment {
    int32_t start_hour;
    int32_t start_minute;
    int32_t end_hour;
    int32_t end_minute;
};

struct allday_day {
    uint8_t reserved[64];
    int32_t day;
    int32_t enabled;
    allday_segment segments[4];
};
static_assert(sizeof(allday_day) == 136);

// Requests 3209 (one channel) and 3252 (copy targets): every weekday armed all day.
struct motion_allday_schedule {
    int32_t channel;  // 3252: 0
    allday_day days[7];
    motion_targets targets;  // 3209: zero
};
static_assert(sizeof(motion_allday_schedule) == 1216);
static_assert(offsetof(motion_allday_schedule, targets) == 956);

// Request 3251: the motion area and sensitivity copied to the targets.
struct motion_area_copy {
    char motion_table[300];
    int32_t sensitivity;
    int32_t source;
    int32_t enable_ms;
    motion_targets targets;
};
static_assert(sizeof(motion_area_copy) == 572);
static_assert(offsetof(motion_area_copy, targets) == 312);
