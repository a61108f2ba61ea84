// The recorder's 16 alarm inputs: contact type, name, schedules and linked actions, copy to
// other inputs, and the older short-form routes.
//
// Write routes store inside one write transaction and tell the core daemon only after it
// committed; a failed store write answers the route's error form ("CGI ERROR" where the route
// has none). Inputs outside 0..15 change nothing.
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/store/records_events.h"
#include "webcgi/events/event_family.h"
#include "webcgi/events/schedule_json.h"
#include "webcgi/frame/answer.h"
#include "webcgi/frame/daemon.h"
#include "webcgi/frame/json_input.h"
#include "webcgi/routes/alarm/alarm.h"

namespace {

// Binds the input table to its four schedule kinds, each with read, write and copy functions. The
// shared event routines use it to build the /6026 answer, to apply a dialog and to copy actions to
// other inputs.
const event_family kAlarmInEvents = {
    &alarm_in_table,
    {
        {"effective", read_alarmin_effective_schedule, write_alarmin_effective_schedule,
         copy_alarmin_effective_schedules},
        {"audible", read_alarmin_audible_schedule, write_alarmin_audible_schedule,
         copy_alarmin_audible_schedules},
        {"email", read_alarmin_email_schedule, write_alarmin_email_schedule,
         copy_alarmin_email_schedules},
        {"ptz", read_alarmin_ptz_schedule, write_alarmin_ptz_schedule, copy_alarmin_ptz_schedules},
    },
    kAlarmInWhiteled,
    kPtzEventAlarmIn,
};

// Answer of /6026, in this order.
const event_answer_member kAlarmInAnswer[] = {
    {"alarmId", event_item::column, "id"},
    {"name", event_item::column, "name"},
    {"alarmType", event_item::column, "type"},
    {"enable", event_item::column, "enable"},
    {"triAlarms", event_item::column, "triAlarms"},
    {"interval", event_item::column, "interval"},
    {"email_interval", event_item::column, "email_interval"},
    {"email_pic_enable", event_item::column, "email_pic_enable"},
    {"tri_channels_pic", event_item::column, "tri_channels_pic"},
    {"ptz_interval", event_item::column, "ptz_interval"},
    {"alarmout_interval", event_item::column, "alarmout_interval"},
    {"triChannels", event_item::column, "triChannels"},
    {"triSnapshot", event_item::column, "triSnapshot"},
    {"effective", event_item::schedule, "effective"},
    {"audible", event_item::schedule, "audible"},
    {"email", event_item::schedule, "email"},
    {"ptz", event_item::schedule, "ptz"},
    {"triChnAlarms", event_item::tri_chn_alarms},
    {"white", event_item::white},
    {"whiteInfo", event_item::white_info},
    {"white_interval", event_item::column, "white_interval"},
    {"audioId", event_item::column, "audioId"},
    {"audioIdMask", event_item::audio_id_mask},
    {"ptzParams", event_item::ptz_params},
};

// The edited input's settings that a copy gives to other inputs (not its name, trigger
// channels or picture settings).
void copy_input_settings(const alarm_in_record& from, alarm_in_record* to) {
    // Only these fields cross over to a target; its schedules and linked actions are copied
    // separately, through event_actions_copy in the edit handler.
    to->type = from.type;
    to->enable = from.enable;
    to->interval = from.interval;
    to->audioId = from.audioId;
    to->email_mark = from.email_mark;
    to->email_interval = from.email_interval;
    std::memcpy(to->triSnapshot, from.triSnapshot, sizeof to->triSnapshot);
    to->triAlarms = from.triAlarms;
    to->ptz_interval = from.ptz_interval;
    to->alarmout_interval = from.alarmout_interval;
    to->white_interval = from.white_interval;
    std::memcpy(to->triChnAlarms, from.triChnAlarms, sizeof to->triChnAlarms);
}

// The dialog's members onto the record. Returns the number applied, or a store failure.
int apply_dialog(json_object* dialog, int32_t id, alarm_in_record* input) {
    // The value is saved before the shared routine runs and restored after it, so any change that
    // routine makes to enable is undone before the interval rule below.
    int32_t enable = input->enable;  // not an input member of this dialog
    int applied = event_actions_from_json(kAlarmInEvents, id, dialog, input);
    if (applied < 0) return applied;
    input->enable = enable;
    if (json_has(dialog, "triSnapshot")) {
        char text[kChannelTextSize];
        json_text(dialog, "triSnapshot", text, sizeof text);
        // The array is cleared before the copy, so no bytes of a longer old text remain after the
        // new one.
        std::memset(input->triSnapshot, 0, sizeof input->triSnapshot);
        copy_cut(input->triSnapshot, text);
        ++applied;
    }
    // Presence alone decides here: any "interval" member sets enable to 2, and any
    // "email_interval" member sets email_mark to 2, whatever their values; neither adds to the
    // applied count.
    if (json_has(dialog, "interval")) input->enable = 2;
    if (json_has(dialog, "email_interval")) input->email_mark = 2;
    // The result of event_ptz_from_dialog is added to the count, which the edit handler uses to
    // decide whether the record is written.
    return applied + event_ptz_from_dialog(dialog);
}

bool valid_input(int32_t id) {
    return id >= 0 && id < kAlarmInCount;
}

void notify_input(int32_t id) {
    daemon_notify(kAlarmInChangedRequest, sizeof id, &id);
}

}  // namespace

int alarm_in_read_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    int32_t id = json_int(request.get(), "alarmId");
    // A parse failure or an id outside 0..15 answers the JSON error form before any store read.
    if (!request || !valid_input(id)) return cgi_error(kAnswerJson);
    alarm_in_record input{};
    read_alarm_in(kStoreMainDb, &input, id);
    // The id is set after the read, so the answer carries the requested id even when no row
    // exists.
    input.id = id;
    json_ptr answer(
        event_answer(kAlarmInEvents, id, &input, kAlarmInAnswer, std::size(kAlarmInAnswer)));
    return cgi_answer_json(answer.get());
}

int alarm_in_edit_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    json_object* in = request.get();
    int32_t id = json_int(in, "alarmId");
    json_object* dialog = nullptr;
    json_object_object_get_ex(in, "dialog", &dialog);
    // Everything is checked before the transaction opens, so a bad request stores nothing.
    if (!in || !valid_input(id) || event_dialog_check(dialog) != 0) return cgi_error(kAnswerJson);
    // Copy targets: other inputs only.
    uint64_t mask = copy_mask_from_json(in, "copyChn", "copyCnt") &
                    ((uint64_t{1} << kAlarmInCount) - 1) & ~(uint64_t{1} << id);

    store_write_transaction transaction(kStoreMainDb);
    // All 16 records are read, so that each copy starts from the target's stored values; edited
    // refers into this array.
    alarm_in_record inputs[kAlarmInCount] = {};
    read_alarm_records(read_alarm_in, inputs);
    alarm_in_record& edited = inputs[id];
    int changed = 0;
    if (json_has(in, "alarmType")) {
        edited.type = json_int(in, "alarmType");
        ++changed;
    }
    if (json_has(in, "name")) {
        json_text(in, "name", edited.name, sizeof edited.name);
        ++changed;
    }
    int applied = dialog ? apply_dialog(dialog, id, &edited) : 0;
    int status = applied < 0 ? applied : 0;
    // The edited record is written only when something changed; a negative applied count is kept
    // as the failure status.
    if (status == 0 && changed + applied > 0) status = write_alarm_in(kStoreMainDb, &edited);
    // Example: editing input 3 with copy targets 1, 3 and 20 leaves only bit 1 in the mask, since
    // bit 20 is beyond the 16 inputs and bit 3 is the edited input.
    if (status == 0 && mask != 0) {
        for (int target = 0; target < kAlarmInCount; ++target) {
            if (mask & (uint64_t{1} << target)) copy_input_settings(edited, &inputs[target]);
        }
        // The whole array is passed with the mask, so the targets get the fields set by
        // copy_input_settings; schedules and actions then follow through event_actions_copy.
        status = write_alarm_ins(kStoreMainDb, inputs, kAlarmInCount, mask);
        if (status == 0) status = event_actions_copy(kAlarmInEvents, id, mask);
    }
    // A failed write or commit answers the error form, and the daemon is not told.
    if (status != 0 || transaction.commit() != 0) return cgi_error(kAnswerJson);

    // One message covers the edited input and every copy target; for the example above it carries
    // bits 1 and 3.
    uint64_t changed_inputs = mask | (uint64_t{1} << id);
    daemon_notify(kAlarmInsChangedRequest, sizeof changed_inputs, &changed_inputs);
    daemon_disconnect();
    return cgi_answer(kAnswerText, "OK");
}

int alarm_in_list_handler(char*) {
    // read_alarm_records sets every id, so all 16 entries are listed, a missing row as an empty
    // record.
    static alarm_in_record inputs[kAlarmInCount];
    read_alarm_records(read_alarm_in, inputs);
    json_ptr list(json_object_new_array());
    for (const alarm_in_record& input : inputs) {
        json_object* item = json_object_new_object();
        json_add_int(item, "id", input.id);
        json_add_int(item, "enable", input.enable);
        json_add_text(item, "name", input.name);
        json_add_int(item, "type", input.type);
        json_add_text(item, "triChannels", input.triChannels);
        json_add_int(item, "triAlarms", input.triAlarms);
        json_object_array_add(list.get(), item);
    }
    return cgi_answer_json(list.get());
}

int alarm_in_short_read_handler(char* argument) {
    if (!argument) return -1;
    // atoi gives 0 for text that is not a number, so "abc" reads input 0. An id outside 0..15 is
    // answered with an empty record and schedule that carry that id.
    int32_t id = std::atoi(argument);
    alarm_in_record input{};
    weekly_schedule schedule{};
    if (valid_input(id)) {
        read_alarm_in(kStoreMainDb, &input, id);
        read_alarm_in_schedule(kStoreMainDb, &schedule, id);
    }
    input.id = id;
    json_ptr answer(json_object_new_object());
    json_object* alarm = json_object_new_object();
    json_add_int(alarm, "id", input.id);
    json_add_int(alarm, "enable", input.enable);
    json_add_text(alarm, "name", input.name);
    json_add_int(alarm, "type", input.type);
    json_add_text(alarm, "triChannels", input.triChannels);
    json_add_int(alarm, "triAlarms", input.triAlarms);
    json_add_int(alarm, "interval", input.interval);
    json_add_text(alarm, "triSnapshot", input.triSnapshot);
    json_object_object_add(answer.get(), "alarm", alarm);
    json_object_object_add(answer.get(), "schedule", schedule_to_json(schedule));
    return cgi_answer_json(answer.get());
}

namespace {

// The "alarm" object of /6062 and /6064, or null when it fails the checks.
json_object* checked_short_form(json_object* request) {
    json_object* alarm = nullptr;
    if (!json_object_object_get_ex(request, "alarm", &alarm) ||
        !json_object_is_type(alarm, json_type_object))
        return nullptr;
    // All six members must be present and in range: enable 0..2, type 0 or 1, triAlarms and
    // interval not negative.
    for (const char* member : {"id", "enable", "type", "triChannels", "triAlarms", "interval"}) {
        if (!json_has(alarm, member)) return nullptr;
    }
    int32_t enable = json_int(alarm, "enable");
    int32_t type = json_int(alarm, "type");
    if (!valid_input(json_int(alarm, "id")) || enable < 0 || enable > 2 || type < 0 || type > 1 ||
        json_int(alarm, "triAlarms") < 0 || json_int(alarm, "interval") < 0)
        return nullptr;
    return alarm;
}

// Name, type, trigger mask, outputs and interval of the short form (the channel text is not
// kept by these routes).
void apply_short_form(json_object* alarm, alarm_in_record* input) {
    json_text(alarm, "name", input->name, sizeof input->name);
    input->type = json_int(alarm, "type");
    char channels[kChannelTextSize];
    json_text(alarm, "triChannels", channels, sizeof channels);
    input->tri_channels_mask = tri_channels_mask(channels);
    input->triAlarms = json_int(alarm, "triAlarms");
    input->interval = json_int(alarm, "interval");
}

int finish_input_change(int32_t id) {
    notify_input(id);
    // The operation log gets the input number counted from 1, so input 0 is logged as 1.
    op_log_settings_send(kOpLogAlarmInParameter, id + 1);
    daemon_disconnect();
    return cgi_answer(kAnswerText, "OK");
}

}  // namespace

int alarm_in_short_replace_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    json_object* alarm = checked_short_form(request.get());
    // Failed checks return -1 with no answer written and nothing stored.
    if (!alarm || schedule_check_json(request.get(), "schedule") != 0) return -1;
    alarm_in_record input{};  // this route replaces the whole record
    input.id = json_int(alarm, "id");
    input.enable = json_int(alarm, "enable");
    apply_short_form(alarm, &input);
    weekly_schedule schedule;
    // A missing or invalid schedule leaves with_schedule false, and then only the record is
    // written.
    bool with_schedule = schedule_from_json(request.get(), "schedule", &schedule) == 0;
    // Every segment of every day gets the legacy action type before storing; without a schedule
    // the day loop still runs, but its inner guard stops at once.
    for (schedule_day& day : schedule.days) {
        for (int s = 0; with_schedule && s < kScheduleJsonSegments; ++s)
            day.segments[s].action_type = kAlarmInLegacyActionType;
    }

    store_write_transaction transaction(kStoreMainDb);
    // The record started zeroed, so fields that the short form does not carry are stored as zero.
    int status = write_alarm_in(kStoreMainDb, &input);
    if (status == 0 && with_schedule)
        status = write_alarm_in_schedule(kStoreMainDb, &schedule, input.id);
    if (status != 0 || transaction.commit() != 0) return cgi_error(kAnswerText);
    return finish_input_change(input.id);
}

int alarm_in_rename_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    json_object* alarm = nullptr;
    if (!request || !json_object_object_get_ex(request.get(), "alarm", &alarm)) return -1;
    // Here the input id comes from "camId", not "id"; an id outside 0..15 returns -1 before the
    // transaction opens.
    int32_t id = json_int(alarm, "camId");
    if (!valid_input(id)) return -1;
    store_write_transaction transaction(kStoreMainDb);
    alarm_in_record input{};
    // The stored record is read first, so fields other than name, type and enable keep their
    // values.
    read_alarm_in(kStoreMainDb, &input, id);
    input.id = id;
    json_text(alarm, "name", input.name, sizeof input.name);
    input.type = json_int(alarm, "type");
    input.enable = json_int(alarm, "enable");
    if (write_alarm_in(kStoreMainDb, &input) != 0 || transaction.commit() != 0)
        return cgi_error(kAnswerText);
    return finish_input_change(id);
}

int alarm_in_short_edit_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    json_object* alarm = checked_short_form(request.get());
    if (!alarm) return -1;
    // checked_short_form has already range-checked this id, so the read below targets an existing
    // input.
    int32_t id = json_int(alarm, "id");
    store_write_transaction transaction(kStoreMainDb);
    alarm_in_record input{};
    // Unlike /6062, the stored record is the base here, so enable and the other fields that
    // apply_short_form does not set keep their stored values.
    read_alarm_in(kStoreMainDb, &input, id);
    input.id = id;
    apply_short_form(alarm, &input);
    if (write_alarm_in(kStoreMainDb, &input) != 0 || transaction.commit() != 0)
        return cgi_error(kAnswerText);
    return finish_input_change(id);
}
