// The recorder's 4 alarm outputs: list, edit with copy to other outputs, live switching, and
// the output names of the recorder and its cameras.
//
// Write routes store inside one write transaction and tell the core daemon only after it
// committed; a failed store write answers the route's error form.
#include <cstring>

#include "platform/store/records_events.h"
#include "webcgi/events/actions.h"
#include "webcgi/events/schedule_json.h"
#include "webcgi/frame/answer.h"
#include "webcgi/frame/daemon.h"
#include "webcgi/frame/json_input.h"
#include "webcgi/routes/alarm/alarm.h"

namespace {

// Output ids are 0-based, so with the four outputs only 0 to 3 pass.
bool valid_output(int32_t id) {
    return id >= 0 && id < kAlarmOutCount;
}

// Builds a fresh JSON object that the caller owns: it is either added to an array or held by a
// json_ptr.
json_object* output_to_json(const alarm_out_record& output) {
    json_object* object = json_object_new_object();
    json_add_int(object, "id", output.id);
    json_add_text(object, "name", output.name);
    json_add_int(object, "type", output.type);
    json_add_int(object, "enable", output.enable);
    json_add_int(object, "durationTime", output.durationTime);
    return object;
}

// Applies "name", "enable", "type", "durationTime" when present; true when any was.
bool apply_output_members(json_object* in, alarm_out_record* output) {
    // The name is taken first. The three integer members then go through a table of pointers to
    // members, so each key is handled by the same check-and-assign step.
    bool changed = false;
    if (json_has(in, "name")) {
        json_text(in, "name", output->name, sizeof output->name);
        changed = true;
    }
    struct {
        const char* key;
        int32_t alarm_out_record::*field;
    } const kMembers[] = {
        {"enable", &alarm_out_record::enable},
        {"type", &alarm_out_record::type},
        {"durationTime", &alarm_out_record::durationTime},
    };
    for (const auto& member : kMembers) {
        if (!json_has(in, member.key)) continue;
        // The member pointer picks the record field that matches the key. For example, "type"
        // writes output->type.
        output->*member.field = json_int(in, member.key);
        changed = true;
    }
    return changed;
}

}  // namespace

// The zeroed array means any entry the read does not fill is answered as all zeros. The answer has
// one JSON object per output, in id order.
int alarm_out_list_handler(char*) {
    alarm_out_record outputs[kAlarmOutCount] = {};
    read_alarm_records(read_alarm_out, outputs);
    json_ptr list(json_object_new_array());
    for (const alarm_out_record& output : outputs)
        json_object_array_add(list.get(), output_to_json(output));
    return cgi_answer_json(list.get());
}

int alarm_out_read_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    int32_t id = json_int(request.get(), "alarmId");
    // A missing or out-of-range "alarmId" answers the JSON error form before any store read.
    if (!request || !json_has(request.get(), "alarmId") || !valid_output(id))
        return cgi_error(kAnswerJson);
    alarm_out_record output{};
    read_alarm_out(kStoreMainDb, &output, id);
    // The requested id is set after the read, so the answer carries it even when no stored row
    // filled the record.
    output.id = id;
    weekly_schedule schedule{};
    read_alarm_out_schedule(kStoreMainDb, &schedule, id);
    json_ptr answer(output_to_json(output));
    // The output's weekly schedule is attached as "effective". The answer object takes ownership
    // of it.
    json_object_object_add(answer.get(), "effective", schedule_to_json(schedule));
    return cgi_answer_json(answer.get());
}

int alarm_out_edit_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    json_object* in = request.get();
    int32_t id = json_int(in, "alarmId");
    // Edit errors use the text form, while the read route above uses the JSON form.
    if (!in || !json_has(in, "alarmId") || !valid_output(id)) return cgi_error(kAnswerText);
    json_object* dialog = nullptr;
    json_object_object_get_ex(in, "dialog", &dialog);
    // The schedule is checked before the transaction opens, so a malformed "effective" never
    // starts a store write.
    if (schedule_check_json(dialog, "effective") != 0) return cgi_error(kAnswerText);
    // Copy targets: other outputs only.
    uint64_t mask = copy_mask_from_json(in, "copyChn", "copyCnt") &
                    ((uint64_t{1} << kAlarmOutCount) - 1) & ~(uint64_t{1} << id);

    // Every store write below shares this one transaction. Nothing is kept unless the commit
    // further down succeeds.
    store_write_transaction transaction(kStoreMainDb);
    int status = transaction.status();
    // The schedule is only written when schedule_from_json reports success, so it is never used
    // while unset.
    weekly_schedule schedule;
    if (status == 0 && schedule_from_json(dialog, "effective", &schedule) == 0)
        status = write_alarm_out_schedule(kStoreMainDb, &schedule, id);
    alarm_out_record outputs[kAlarmOutCount] = {};
    read_alarm_records(read_alarm_out, outputs);
    // The edited output is changed in place inside the array. Its updated values are then the
    // source for copying to the other outputs.
    alarm_out_record& edited = outputs[id];
    // Nothing is written when the request carries none of the four members. Any earlier failure
    // also skips this write.
    if (status == 0 && apply_output_members(in, &edited))
        status = write_alarm_out(kStoreMainDb, &edited);
    if (status == 0 && mask != 0) {
        for (int target = 0; target < kAlarmOutCount; ++target) {
            // Only bits set in the mask are targets. The edited output's own bit was cleared when
            // the mask was built, so it is never overwritten here.
            if (!(mask & (uint64_t{1} << target))) continue;
            outputs[target].enable = edited.enable;
            outputs[target].type = edited.type;
            outputs[target].durationTime = edited.durationTime;
        }
        // The full array is passed together with the mask, which selects the targets.
        status = write_alarm_outs(kStoreMainDb, outputs, kAlarmOutCount, mask);
        std::memset(&schedule, 0, sizeof schedule);
        // The edited output's schedule is read back from the store, so the schedule copied is the
        // stored one even when the request carried no "effective".
        read_alarm_out_schedule(kStoreMainDb, &schedule, id);
        if (status == 0) status = copy_alarm_out_schedules(kStoreMainDb, &schedule, mask);
    }
    // The commit is tried only when every step succeeded. On any failure the daemon hears nothing
    // and the text error is answered.
    if (status != 0 || transaction.commit() != 0) return cgi_error(kAnswerText);

    // The edited output is notified first, then each copy target with its own id.
    daemon_notify(kAlarmOutChangedRequest, sizeof id, &id);
    for (int32_t target = 0; target < kAlarmOutCount; ++target) {
        if (mask & (uint64_t{1} << target))
            daemon_notify(kAlarmOutChangedRequest, sizeof target, &target);
    }
    // The operation log records the 1-based output number and a mask holding only the edited
    // output.
    op_log_mask_send(kOpLogSettingsChanged, kOpLogAlarmOutParameter, id + 1, uint64_t{1} << id);
    // The daemon connection is closed after the last notice.
    daemon_disconnect();
    return cgi_answer(kAnswerText, "OK");
}

int alarm_out_switch_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    // A request that does not parse returns -1 without an answer. The switch is only sent to the
    // daemon and never stored.
    if (!request) return -1;
    // The payload is two int32 values in this order: output id, then the requested state.
    int32_t payload[2] = {json_int(request.get(), "id"), json_int(request.get(), "enable")};
    if (!valid_output(payload[0])) return -1;
    daemon_notify(kAlarmOutSwitchRequest, sizeof payload, payload);
    op_log_settings_send(kOpLogAlarmOutParameter, payload[0] + 1);
    daemon_disconnect();
    return cgi_answer(kAnswerText, "OK");
}

namespace {

// {"nvr": [recorder names], "camera": [64 x [name of alarm 0, name of alarm 1]]}.
template <class Record>
json_object* names_answer(json_object* nvr,
                          int (*read_names)(const char* db, Record* out, int count, int index)) {
    // The array is static, so the large table stays off the stack; each call overwrites it
    // completely. The first index is the camera alarm index and the second is the channel.
    static Record names[kCameraAlarmIndexes][kStoreChannels];
    for (int index = 0; index < kCameraAlarmIndexes; ++index)
        read_names(kStoreMainDb, names[index], kStoreChannels, index);
    json_object* answer = json_object_new_object();
    // The answer takes ownership of the recorder name array passed in.
    json_object_object_add(answer, "nvr", nvr);
    json_object* cameras = json_object_new_array();
    for (int channel = 0; channel < kStoreChannels; ++channel) {
        // Each channel gets one inner array with one name per alarm index, in index order.
        json_object* pair = json_object_new_array();
        for (int index = 0; index < kCameraAlarmIndexes; ++index)
            json_object_array_add(pair, json_object_new_string(names[index][channel].name));
        json_object_array_add(cameras, pair);
    }
    json_object_object_add(answer, "camera", cameras);
    return answer;
}

}  // namespace

int alarm_out_names_handler(char*) {
    alarm_out_record outputs[kAlarmOutCount] = {};
    // The recorder's own output names go under "nvr". The cameras' output names come from the
    // per-channel name records.
    read_alarm_records(read_alarm_out, outputs);
    json_object* nvr = json_object_new_array();
    for (const alarm_out_record& output : outputs)
        json_object_array_add(nvr, json_object_new_string(output.name));
    json_ptr answer(names_answer(nvr, read_alarm_chnOut_event_names));
    return cgi_answer_json(answer.get());
}

int alarm_in_names_handler(char*) {
    // The array is static, which keeps the input records off the stack.
    static alarm_in_record inputs[kAlarmInCount];
    read_alarm_records(read_alarm_in, inputs);
    json_object* nvr = json_object_new_array();
    for (const alarm_in_record& input : inputs)
        json_object_array_add(nvr, json_object_new_string(input.name));
    json_ptr answer(names_answer(nvr, read_alarm_chnIn_event_names));
    return cgi_answer_json(answer.get());
}
