// JSON forms of the weekly schedule shared by every event source.
//
// Answers carry 8 day arrays of 12 objects {"startTime", "endTime", "actionType"}; requests carry
// 8 day arrays of 12 positional arrays [start, end, actionType]. Only segments 0..11 of a day are
// exchanged; time texts are opaque and kept as sent (cut to 31 characters).
#pragma once

#include <json-c/json.h>

#include "platform/store/schedule.h"

constexpr int kScheduleJsonSegments = 12;

// Conversion results besides 0.
constexpr int kScheduleAbsent = -1;     // an argument is missing or the member is absent
constexpr int kScheduleMalformed = -2;  // the member or one of its days or segments is no array

// A new array of 8 x 12 segment objects (caller owns it).
json_object* schedule_to_json(const weekly_schedule& schedule);
// Same, but a day whose wholeday_enable is 0 shows 12 empty segments.
json_object* flagged_schedule_to_json(const weekly_schedule& schedule);

// Zero-fills `out` and fills segments 0..11 of every day from the member. Missing days or
// segments (short arrays) stay empty; elements past 8 days or 12 segments are ignored. A start
// or end that is no string contributes its JSON text; the action type takes json-c's integer
// conversion. On kScheduleMalformed `out` is zero-filled and must not be stored.
int schedule_from_json(json_object* object, const char* member, weekly_schedule* out);
// Same, and sets wholeday_enable = 1 on all 8 days.
int flagged_schedule_from_json(json_object* object, const char* member, weekly_schedule* out);

// 0 when the member is absent or has the request form's shape (arrays at every level).
int schedule_check_json(json_object* object, const char* member);
