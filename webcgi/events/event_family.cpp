/*
 * Applies and reads back the settings dialog of one event family, whose event_family describes its
 * schedule kinds, white-LED tables, record layout and PTZ type. event_dialog_check validates a
 * dialog first. event_actions_from_json then writes schedules and white-LED settings to the main
 * store and copies action members into the caller's record by column name. event_actions_copy
 * copies a source channel's stored actions to the channels of a mask, and event_answer builds the
 * reply from a record plus store reads. Columns are found by name through the store_table, so a
 * member the family's table lacks is skipped, not rejected.
 */
#include "webcgi/events/event_family.h"

#include <algorithm>
#include <cstring>

#include "webcgi/events/schedule_json.h"
#include "webcgi/frame/json_input.h"

namespace {

constexpr size_t kChannelTextLength = kChannelTextSize - 1;

// The integer and text action members, in the order they are applied.
constexpr const char* kActionIntMembers[] = {
    "enable",           "triAlarms",    "interval",          "audioId",        "email_interval",
    "email_pic_enable", "ptz_interval", "alarmout_interval", "white_interval",
};
// Record columns holding the two camera alarm-output texts, in entry order.
constexpr const char* kTriChnAlarmColumns[2] = {"triChnAlarms0", "triChnAlarms1"};

bool is_array_member(json_object* object, const char* member) {
    // An absent member passes; only a present non-array fails.
    json_object* value = nullptr;
    return !json_object_object_get_ex(object, member, &value) ||
           json_object_is_type(value, json_type_array);
}

// Sets a text column from a JSON text, cut to the channel-text length and the field width.
void set_channel_text(char* field, size_t size, const char* text) {
    // The copy is cut to the smaller of the field width and the channel-text size. The rest of the
    // field is then zero-filled so no bytes of an older, longer text remain.
    copy_cut(field, std::min(size, kChannelTextLength + 1), text);
    std::memset(field + std::strlen(field), 0, size - std::strlen(field));
}

}  // namespace

int32_t* event_int_column(const store_table& table, void* record, const char* column) {
    const store_field* field = store_find_column(table, column);
    if (!field || field->type != kFieldInt32) return nullptr;
    // The record must have the table's layout, since the pointer is the record address plus the
    // column offset.
    return reinterpret_cast<int32_t*>(static_cast<unsigned char*>(record) + field->offset);
}

char* event_text_column(const store_table& table, void* record, const char* column, size_t* size) {
    const store_field* field = store_find_column(table, column);
    if (!field || field->type != kFieldText) return nullptr;
    // The width is reported only when the caller asks for it.
    if (size) *size = field->width;
    return reinterpret_cast<char*>(static_cast<unsigned char*>(record) + field->offset);
}

int event_dialog_check(json_object* dialog) {
    // An absent dialog is accepted; anything other than an object is refused.
    if (!dialog) return 0;
    if (!json_object_is_type(dialog, json_type_object)) return -1;
    for (const char* member : {"effective", "audible", "email", "ptz", "white"}) {
        if (schedule_check_json(dialog, member) != 0) return -1;
    }
    for (const char* member : {"whiteInfo", "triChnAlarms", "ptzParams"}) {
        if (!is_array_member(dialog, member)) return -1;
    }
    // The PTZ channel and type are range-checked only when ptzParams is present.
    if (json_has(dialog, "ptzParams")) {
        int32_t channel = json_int(dialog, "ptzChnId");
        int32_t type = json_int(dialog, "ptzType");
        if (channel < 0 || channel >= kStoreChannels || type < 0 || type >= kPtzEventTypes)
            return -1;
    }
    return 0;
}

int event_record_from_json(const store_table& table, json_object* dialog, void* record) {
    int applied = 0;
    tri_chn_alarm_entry entries[2] = {};
    // entries start zeroed, so a missing element stores an empty text. The pair counts as a single
    // applied member.
    if (tri_chn_alarms_from_json(0, dialog, "triChnAlarms", entries) == 0) {
        for (int i = 0; i < 2; ++i) {
            size_t size = 0;
            char* text = event_text_column(table, record, kTriChnAlarmColumns[i], &size);
            if (text) set_channel_text(text, size, entries[i].text);
        }
        ++applied;
    }
    for (const char* member : kActionIntMembers) {
        int32_t* field = event_int_column(table, record, member);
        // A member present in the dialog counts as applied even when the table has no such column.
        if (!json_has(dialog, member)) continue;
        if (field) *field = json_int(dialog, member);
        ++applied;
    }
    // Each text member is stored in the column of the same name.
    for (const char* member : {"tri_channels_pic", "triChannels"}) {
        if (!json_has(dialog, member)) continue;
        char received[kChannelTextSize];
        json_text(dialog, member, received, sizeof received);
        size_t size = 0;
        char* text = event_text_column(table, record, member, &size);
        if (text) set_channel_text(text, size, received);
        ++applied;
    }
    // triChannels also fills the derived tri_channels_mask column.
    if (json_has(dialog, "triChannels")) {
        char received[kChannelTextSize];
        json_text(dialog, "triChannels", received, sizeof received);
        if (int32_t* mask = event_int_column(table, record, "tri_channels_mask"))
            *mask = tri_channels_mask(received);
    }
    return applied;
}

int event_actions_from_json(const event_family& family, int id, json_object* dialog, void* record) {
    weekly_schedule schedule;  // one buffer for every kind, zeroed by each conversion
    int status = 0;
    for (const event_schedule_calls& kind : family.schedules) {
        // A missing member or failed conversion skips that kind. After the first write failure,
        // later kinds are converted but not written, and the first failing status is kept.
        if (!kind.member || schedule_from_json(dialog, kind.member, &schedule) != 0) continue;
        if (status == 0) status = kind.write(kStoreMainDb, &schedule, id);
    }
    if (family.whiteled.schedule && schedule_from_json(dialog, "white", &schedule) == 0) {
        whiteled_key key = make_whiteled_key(id, family.whiteled.schedule);
        if (status == 0) status = write_whiteled_effective_schedule(kStoreMainDb, &schedule, &key);
    }
    whiteled_table list{};
    if (family.whiteled.params && whiteled_params_from_json(id, &list, dialog, "whiteInfo") == 0) {
        if (status == 0)
            status = write_whiteled_params_all(kStoreMainDb, &list, family.whiteled.params, id);
    }
    // The record is filled even when a store write failed. The result is that failure status, or
    // else the count of applied members.
    int applied = record ? event_record_from_json(*family.record, dialog, record) : 0;
    return status != 0 ? status : applied;
}

int event_ptz_from_dialog(json_object* dialog) {
    json_object* array = nullptr;
    // An absent dialog or ptzParams member returns 0 without touching the store.
    if (!dialog || !json_object_object_get_ex(dialog, "ptzParams", &array)) return 0;
    return ptz_params_from_json(json_int(dialog, "ptzChnId"), json_int(dialog, "ptzType"), array);
}

int event_actions_copy(const event_family& family, int source, uint64_t mask) {
    weekly_schedule schedule;
    int status = 0;
    for (const event_schedule_calls& kind : family.schedules) {
        // Kinds without a member or copy call are skipped, and nothing more is copied after the
        // first failure.
        if (!kind.member || !kind.copy || status != 0) continue;
        // Zeroed before each read; the read's status is not checked.
        std::memset(&schedule, 0, sizeof schedule);
        kind.read(kStoreMainDb, &schedule, source);
        status = kind.copy(kStoreMainDb, &schedule, mask);
    }
    if (family.whiteled.schedule && status == 0) {
        whiteled_key key = make_whiteled_key(source, family.whiteled.schedule);
        read_whiteled_effective_schedule(kStoreMainDb, &schedule, &key);
        status = copy_whiteled_effective_schedules(kStoreMainDb, &schedule, &key, mask);
    }
    if (family.whiteled.params && status == 0) {
        whiteled_key key = make_whiteled_key(source, family.whiteled.params);
        whiteled_table list{};
        int count = 0;
        read_whiteled_params(kStoreMainDb, &list, &key, &count);
        status = copy_whiteled_params(kStoreMainDb, family.whiteled.params, &list, mask);
    }
    // The PTZ list is copied in every family, using the family's ptz_type.
    if (status == 0) {
        ptz_action list[kPtzStoredActions] = {};
        int count = 0;
        read_ptz_params(kStoreMainDb, list, family.ptz_type, source, &count);
        status = copy_ptz_params_all(kStoreMainDb, list, count, family.ptz_type, mask);
    }
    return status;
}

namespace {

json_object* column_value(const store_table& table, const void* record, const char* column) {
    // The const is dropped only because the column accessors take a non-const pointer; nothing is
    // written.
    auto* bytes = const_cast<void*>(record);
    if (int32_t* value = event_int_column(table, bytes, column)) return json_object_new_int(*value);
    if (char* text = event_text_column(table, bytes, column, nullptr))
        return json_object_new_string(text);
    // A column absent from the table, or of another type, answers 0.
    return json_object_new_int(0);
}

json_object* schedule_of(const event_family& family, const char* member, int id,
                         weekly_schedule* schedule) {
    // Zeroed first, so a member matching no kind answers an empty schedule; when several kinds
    // share a member, the last read wins.
    std::memset(schedule, 0, sizeof *schedule);
    for (const event_schedule_calls& kind : family.schedules) {
        if (kind.member && std::strcmp(kind.member, member) == 0)
            kind.read(kStoreMainDb, schedule, id);
    }
    return schedule_to_json(*schedule);
}

}  // namespace

json_object* event_answer(const event_family& family, int id, const void* record,
                          const event_answer_member* members, size_t count) {
    json_object* answer = json_object_new_object();
    weekly_schedule schedule;
    const store_table& table = *family.record;
    auto* bytes = const_cast<void*>(record);
    for (size_t i = 0; i < count; ++i) {
        const event_answer_member& member = members[i];
        json_object* value = nullptr;
        switch (member.item) {
            case event_item::column:
                value = column_value(table, record, member.name);
                break;
            case event_item::schedule:
                value = schedule_of(family, member.name, id, &schedule);
                break;
            case event_item::white: {
                std::memset(&schedule, 0, sizeof schedule);
                // Without a white-LED schedule table the schedule stays zeroed and is still
                // answered.
                whiteled_key key = make_whiteled_key(id, family.whiteled.schedule);
                if (family.whiteled.schedule)
                    read_whiteled_effective_schedule(kStoreMainDb, &schedule, &key);
                value = schedule_to_json(schedule);
                break;
            }
            case event_item::white_info:
                value = whiteled_params_to_json(id, family.whiteled.params);
                break;
            case event_item::tri_chn_alarms:
                value = tri_chn_alarms_to_json(
                    event_text_column(table, bytes, kTriChnAlarmColumns[0], nullptr),
                    event_text_column(table, bytes, kTriChnAlarmColumns[1], nullptr));
                break;
            case event_item::audio_id_mask:
                value = json_object_new_int(audio_id_mask());
                break;
            case event_item::ptz_params:
                value = ptz_params_to_json(family.ptz_type, id);
                break;
        }
        // member.key names the reply member, while member.name selects the column or schedule.
        json_object_object_add(answer, member.key, value);
    }
    return answer;
}
