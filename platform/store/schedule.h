// The weekly schedule: the stored form of every event and recording schedule.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kScheduleDays = 8;  // seven weekdays and the holiday
constexpr int kScheduleSegments = 48;

struct schedule_segment {
    char start_time[32];  // opaque text as the browser sent it
    char end_time[32];
    int32_t action_type;
};
static_assert(sizeof(schedule_segment) == 68);

struct schedule_day {
    schedule_segment segments[kScheduleSegments];
    int32_t wholeday_enable;
    int32_t wholeday_action_type;
};
static_assert(sizeof(schedule_day) == 3272);
static_assert(offsetof(schedule_day, wholeday_enable) == 3264);

struct weekly_schedule {
    schedule_day days[kScheduleDays];
};
static_assert(sizeof(weekly_schedule) == 26176);
