// Handlers and daemon messages of the OnAlarm module.
#pragma once

#include <cstdint>

#include "platform/store/records_events.h"

// The recorder's alarm outputs
int alarm_out_list_handler(char* argument);    // /6020
int alarm_out_read_handler(char* argument);    // /6021
int alarm_out_edit_handler(char* argument);    // /6022
int alarm_out_switch_handler(char* argument);  // /6023
int alarm_out_names_handler(char* argument);   // /6032

// The recorder's alarm inputs
int alarm_in_read_handler(char* argument);           // /6026
int alarm_in_edit_handler(char* argument);           // /6027
int alarm_in_names_handler(char* argument);          // /6034
int alarm_in_list_handler(char* argument);           // /6060
int alarm_in_short_read_handler(char* argument);     // /6061
int alarm_in_short_replace_handler(char* argument);  // /6062
int alarm_in_rename_handler(char* argument);         // /6063
int alarm_in_short_edit_handler(char* argument);     // /6064

constexpr int32_t kAlarmInChangedRequest = 1404;   // payload: input id
constexpr int32_t kAlarmOutChangedRequest = 1405;  // payload: output id
constexpr int32_t kAlarmOutSwitchRequest = 1409;   // payload: output id, on/off value
constexpr int32_t kAlarmInsChangedRequest = 1415;  // payload: 64-bit mask of inputs
constexpr int32_t kOpLogAlarmInParameter = 910;
constexpr int32_t kOpLogAlarmOutParameter = 911;
// Every segment of a schedule stored by "/6062" gets this action type.
constexpr int32_t kAlarmInLegacyActionType = 6;

// Every record of the recorder's inputs or outputs, array index = id (a missing row reads as an
// empty record of that id).
template <class Record, int N>
void read_alarm_records(int (*read_one)(const char* db, Record* out, int id), Record (&out)[N]) {
    for (int id = 0; id < N; ++id) {
        read_one(kStoreMainDb, &out[id], id);
        out[id].id = id;
    }
}
