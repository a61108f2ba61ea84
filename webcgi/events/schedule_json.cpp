/*
 * Converts the store's weekly_schedule to and from the two JSON forms: answers get one object per
 * segment, requests supply positional arrays per segment. to_json and from_json do the work for
 * both public variants, and the `flagged` switch selects the wholeday_enable handling.
 * checked_member validates the member's shape first, and both from_json and schedule_check_json
 * rely on it, so they accept and reject the same inputs. Only the array nesting is checked; the
 * values inside a segment array are never type-checked.
 */
#include "webcgi/events/schedule_json.h"

#include <cstring>

#include "webcgi/frame/json_input.h"

namespace {

json_object* segment_to_json(const schedule_segment& segment) {
    json_object* object = json_object_new_object();
    json_add_text(object, "startTime", segment.start_time);
    json_add_text(object, "endTime", segment.end_time);
    json_add_int(object, "actionType", segment.action_type);
    return object;
}

json_object* to_json(const weekly_schedule& schedule, bool flagged) {
    // With `flagged` set, a day whose wholeday_enable is 0 prints kEmpty in all 12 slots: empty
    // times and action type 0.
    static const schedule_segment kEmpty{};
    json_object* days = json_object_new_array();
    for (const schedule_day& day : schedule.days) {
        json_object* segments = json_object_new_array();
        bool shown = !flagged || day.wholeday_enable != 0;
        // Only the first kScheduleJsonSegments segments of each day are shown, whatever the day
        // struct holds beyond them.
        for (int s = 0; s < kScheduleJsonSegments; ++s) {
            json_object_array_add(segments, segment_to_json(shown ? day.segments[s] : kEmpty));
        }
        json_object_array_add(days, segments);
    }
    return days;
}

bool is_array(json_object* value) {
    return json_object_is_type(value, json_type_array);
}

// Element i of an array, or null past its end.
json_object* element(json_object* array, size_t i) {
    if (!json_object_is_type(array, json_type_array) || i >= json_object_array_length(array))
        return nullptr;
    return json_object_array_get_idx(array, i);
}

// Text of a segment element: a string as it is, other values as their JSON text.
void copy_time(char (&out)[32], json_object* value) {
    copy_cut(out, value ? json_object_get_string(value) : "");
}

// The member's value when it has the request form's shape; null otherwise (`*status` says why).
json_object* checked_member(json_object* object, const char* member, int* status) {
    json_object* days = nullptr;
    if (!object || !member || !json_object_object_get_ex(object, member, &days)) {
        *status = kScheduleAbsent;
        return nullptr;
    }
    *status = kScheduleMalformed;
    if (!is_array(days)) return nullptr;
    // The walk stops at the first missing day or segment, so short arrays pass, and elements past
    // 8 days or 12 segments are never looked at. For example, [[["08:00","09:00",1]]] passes with
    // status 0.
    for (size_t d = 0; d < kScheduleDays; ++d) {
        json_object* day = element(days, d);
        if (!day) break;
        if (!is_array(day)) return nullptr;
        for (size_t s = 0; s < kScheduleJsonSegments; ++s) {
            json_object* segment = element(day, s);
            if (!segment) break;
            if (!is_array(segment)) return nullptr;
        }
    }
    *status = 0;
    return days;
}

int from_json(json_object* object, const char* member, weekly_schedule* out, bool flagged) {
    if (!out) return kScheduleAbsent;
    int status = 0;
    json_object* days = checked_member(object, member, &status);
    // An absent member returns before the memset, so `out` keeps its old contents. A malformed one
    // returns after it, so `out` is all zeros.
    if (status == kScheduleAbsent) return status;
    std::memset(out, 0, sizeof *out);
    if (status != 0) return status;
    for (size_t d = 0; d < kScheduleDays; ++d) {
        schedule_day& day = out->days[d];
        // This is set on each day, including days the request left out.
        if (flagged) day.wholeday_enable = 1;
        json_object* segments = element(days, d);
        // A missing day leaves `segments` null, so the loop does not run and the day stays zero
        // apart from the flag.
        for (size_t s = 0; segments && s < kScheduleJsonSegments; ++s) {
            json_object* segment = element(segments, s);
            if (!segment) break;
            // A shorter inner array gives null here, and copy_time then stores an empty text. For
            // example, ["08:00"] gives an empty end time and action type 0.
            copy_time(day.segments[s].start_time, element(segment, 0));
            copy_time(day.segments[s].end_time, element(segment, 1));
            json_object* action = element(segment, 2);
            day.segments[s].action_type = action ? json_object_get_int(action) : 0;
        }
    }
    return 0;
}

}  // namespace

json_object* schedule_to_json(const weekly_schedule& schedule) {
    return to_json(schedule, false);
}

json_object* flagged_schedule_to_json(const weekly_schedule& schedule) {
    return to_json(schedule, true);
}

int schedule_from_json(json_object* object, const char* member, weekly_schedule* out) {
    return from_json(object, member, out, false);
}

int flagged_schedule_from_json(json_object* object, const char* member, weekly_schedule* out) {
    return from_json(object, member, out, true);
}

int schedule_check_json(json_object* object, const char* member) {
    int status = 0;
    checked_member(object, member, &status);
    // An absent member counts as valid, so optional members pass the check.
    return status == kScheduleMalformed ? status : 0;
}
