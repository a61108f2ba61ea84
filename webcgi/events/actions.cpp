/*
 * Converts the linked-action settings shared by event sources between json-c values and the main
 * store. It covers channel selection texts as bit masks, the two camera alarm-output texts,
 * white-LED and PTZ action lists, copy masks, the alarm-audio slot mask and operation-log records.
 * The to-JSON functions build new arrays from store reads and yield an empty list when a read
 * fails. The from-JSON functions check the member's presence and type before filling output or
 * writing the store. Two local helpers make index and member lookups return nullptr or false on
 * absent or wrongly typed input, so callers can loop until a lookup fails.
 */
#include "webcgi/events/actions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "webcgi/frame/daemon.h"
#include "webcgi/frame/json_input.h"

namespace {

json_object* element(json_object* array, size_t i) {
    // A non-array or an index at or past the length gives nullptr, which the list loops use as
    // their end.
    if (!json_object_is_type(array, json_type_array) || i >= json_object_array_length(array))
        return nullptr;
    return json_object_array_get_idx(array, i);
}

bool member_of(json_object* object, const char* member, json_object** value) {
    // A null object or member name yields false without calling json-c.
    return object && member && json_object_object_get_ex(object, member, value);
}

}  // namespace

int32_t tri_channels_mask(const char* text) {
    uint32_t mask = 0;
    // Position p maps to bit p, and scanning stops at the terminator or position 32. For example,
    // "0101" sets bits 1 and 3, giving 10. A '1' at position 31 sets the sign bit, so the result
    // is negative.
    for (int p = 0; text && p < 32 && text[p]; ++p) {
        if (text[p] == '1') mask |= uint32_t{1} << p;
    }
    return static_cast<int32_t>(mask);
}

// ---- triChnAlarms ----

json_object* tri_chn_alarms_to_json(const char* text0, const char* text1) {
    json_object* array = json_object_new_array();
    // Null texts become empty strings, so the array always has exactly two elements.
    json_object_array_add(array, json_object_new_string(text0 ? text0 : ""));
    json_object_array_add(array, json_object_new_string(text1 ? text1 : ""));
    return array;
}

int tri_chn_alarms_from_json(int source_chn, json_object* object, const char* member,
                             tri_chn_alarm_entry entries[2]) {
    json_object* array = nullptr;
    if (!entries || !member_of(object, member, &array)) return -1;
    // A present member that is not an array also gives -1, with entries untouched.
    if (!json_object_is_type(array, json_type_array)) return -1;
    for (int i = 0; i < 2; ++i) {
        json_object* text = element(array, static_cast<size_t>(i));
        if (!text) continue;
        entries[i].chnid = source_chn;
        entries[i].index = i;
        copy_cut(entries[i].text, json_object_get_string(text));
    }
    return 0;
}

// ---- White LED ----

int smart_event_whiteled_names(int kind, char* schedule_table, char* params_table) {
    // The kind is range-checked before it indexes kSmartEventWhiteled.
    if (kind < 0 || kind >= kSmartEventKinds) return -1;
    if (schedule_table) copy_cut(schedule_table, 64, kSmartEventWhiteled[kind].schedule);
    if (params_table) copy_cut(params_table, 64, kSmartEventWhiteled[kind].params);
    return 0;
}

whiteled_key make_whiteled_key(int chnid, const char* table) {
    // Value-initialised, so the key's bytes beyond the copied name stay zero.
    whiteled_key key{};
    key.chnid = chnid;
    copy_cut(key.table, table);
    return key;
}

namespace {

json_object* whiteled_list_to_json(const whiteled_table& list, int count) {
    json_object* array = json_object_new_array();
    // The count is also capped at kWhiteledEntries, so a larger count from the store cannot index
    // past params.
    for (int i = 0; i < count && i < kWhiteledEntries; ++i) {
        json_object* entry = json_object_new_object();
        json_add_int(entry, "chnid", list.params[i].chnid);
        json_add_int(entry, "mode", list.params[i].mode);
        json_add_int(entry, "time", list.params[i].time);
        json_object_array_add(array, entry);
    }
    return array;
}

// Positional entries [chnid, mode, time] or objects {"chnid", "mode", "time"}.
int whiteled_list_from_json(int source, whiteled_table* out, json_object* object,
                            const char* member) {
    json_object* array = nullptr;
    if (!out || !member_of(object, member, &array)) return -1;
    // Cleared before the type check, so a -2 result still leaves out zeroed.
    std::memset(out, 0, sizeof *out);
    if (!json_object_is_type(array, json_type_array)) return -2;
    // The whole array is serialised and searched. A single object entry therefore switches every
    // entry to member lookup.
    bool objects = std::strstr(json_object_to_json_string(array), "chnid") != nullptr;
    for (size_t i = 0; i < kWhiteledEntries; ++i) {
        json_object* entry = element(array, i);
        if (!entry) break;
        whiteled_param& param = out->params[i];
        param.source_chn = source;
        if (objects) {
            param.chnid = json_int(entry, "chnid");
            param.mode = json_int(entry, "mode");
            param.time = json_int(entry, "time");
        } else if (json_object_is_type(entry, json_type_array)) {
            json_object* value = nullptr;
            if ((value = element(entry, 0))) param.chnid = json_object_get_int(value);
            if ((value = element(entry, 1))) param.mode = json_object_get_int(value);
            if ((value = element(entry, 2))) param.time = json_object_get_int(value);
        }
        // count follows the last index reached; three elements give a count of 3.
        out->count = static_cast<int32_t>(i + 1);
    }
    return 0;
}

}  // namespace

json_object* whiteled_params_to_json(int source_chn, const char* params_table) {
    whiteled_key key = make_whiteled_key(source_chn, params_table);
    whiteled_table list{};
    int count = 0;
    // A failed read drops the count to 0; the list is zeroed, so the answer is an empty array.
    if (read_whiteled_params(kStoreMainDb, &list, &key, &count) != 0) count = 0;
    return whiteled_list_to_json(list, count);
}

int whiteled_params_from_json(int source_chn, whiteled_table* out, json_object* object,
                              const char* member) {
    return whiteled_list_from_json(source_chn, out, object, member);
}

json_object* peoplecnt_wled_params_to_json(int group) {
    whiteled_table list{};
    int count = 0;
    if (read_peoplecnt_wled_params(kStoreMainDb, &list, group, &count) != 0) count = 0;
    return whiteled_list_to_json(list, count);
}

int peoplecnt_wled_params_from_json(int group, whiteled_table* out, json_object* object,
                                    const char* member) {
    return whiteled_list_from_json(group, out, object, member);
}

// ---- PTZ ----

json_object* ptz_params_to_json(int type, int channel) {
    ptz_action list[kPtzStoredActions] = {};
    int count = 0;
    // People counting has its own store call without a type; every other type goes to the generic
    // call.
    int status = type == kPtzEventPeopleCounting
                     ? read_peoplecnt_ptz_params(kStoreMainDb, list, channel, &count)
                     : read_ptz_params(kStoreMainDb, list, type, channel, &count);
    if (status != 0) count = 0;
    json_object* array = json_object_new_array();
    for (int i = 0; i < count; ++i) {
        const ptz_action& action = list[i];
        // Entries whose target channel is 0 or negative are skipped, so the array can be shorter
        // than count.
        if (action.acto_ptz_channel <= 0) continue;
        json_object* entry = json_object_new_object();
        json_add_int(entry, "acto_ptz_channel", action.acto_ptz_channel);
        json_add_int(entry, "acto_ptz_type", action.acto_ptz_type);
        json_add_int(entry, "acto_ptz_preset", action.acto_ptz_preset);
        json_add_int(entry, "acto_ptz_patrol", action.acto_ptz_patrol);
        json_object_array_add(array, entry);
    }
    return array;
}

int ptz_params_from_json(int channel, int type, json_object* array) {
    // An absent or non-array value returns 0 before anything is written.
    if (!array || !json_object_is_type(array, json_type_array)) return 0;
    ptz_action list[kPtzWrittenActions] = {};
    int count = 0;
    // Parsing stops at the first missing element or at kPtzWrittenActions. An empty array still
    // reaches the write, with count 0. acto_ptz_pattern is read here although the answer never
    // includes it.
    for (; count < kPtzWrittenActions; ++count) {
        json_object* entry = element(array, static_cast<size_t>(count));
        if (!entry) break;
        ptz_action& action = list[count];
        action.chn_id = channel;
        action.acto_ptz_channel = json_int(entry, "acto_ptz_channel");
        action.acto_ptz_type = json_int(entry, "acto_ptz_type");
        action.acto_ptz_preset = json_int(entry, "acto_ptz_preset");
        action.acto_ptz_patrol = json_int(entry, "acto_ptz_patrol");
        action.acto_ptz_pattern = json_int(entry, "acto_ptz_pattern");
    }
    int status = type == kPtzEventPeopleCounting
                     ? write_peoplecnt_ptz_params_ex(kStoreMainDb, list, count, channel)
                     : write_ptz_params_all(kStoreMainDb, list, count, type, channel);
    // A store status of 0 maps to 1, and any failure maps to 0.
    return status == 0 ? 1 : 0;
}

// ---- Copy masks and audio slots ----

uint64_t copy_mask_from_json(json_object* object, const char* array_member,
                             const char* count_member) {
    json_object* count_value = nullptr;
    json_object* array = nullptr;
    if (!member_of(object, count_member, &count_value) || !member_of(object, array_member, &array))
        return 0;
    int count = json_object_get_int(count_value);
    if (count <= 0 || !json_object_is_type(array, json_type_array)) return 0;
    // The count never reaches past the list: a huge count must not keep the request busy.
    size_t listed = std::min(static_cast<size_t>(count), json_object_array_length(array));
    uint64_t mask = 0;
    for (size_t i = 0; i < listed; ++i) {
        json_object* value = element(array, i);
        if (!value) continue;
        int64_t channel = json_object_get_int64(value);
        // Values outside 0..kStoreChannels-1 are dropped, and the shift is done in 64 bits. For
        // example, [0, 5, -1] with count 3 gives bits 0 and 5, mask 33.
        if (channel >= 0 && channel < kStoreChannels) mask |= uint64_t{1} << channel;
    }
    return mask;
}

int32_t audio_id_mask() {
    alarm_audio_file_record slots[kAlarmAudioSlots];
    read_alarm_audio_file(kStoreMainDb, slots);
    int32_t mask = 0;
    for (int i = 0; i < kAlarmAudioSlots; ++i) {
        // Only slots whose enable is exactly 1 set their bit.
        if (slots[i].enable == 1) mask |= 1 << i;
    }
    return mask;
}

// ---- Operation log ----

int op_log_mask_send(int32_t sub_type, int32_t parameter, int32_t chan_no, uint64_t mask) {
    // Zero-initialised before op_log_init so the mask fields start at 0.
    op_log_mask_record logged{};
    op_log_init(&logged.record);
    logged.record.sub_type = sub_type;
    logged.record.parameter = parameter;
    logged.record.chan_no = chan_no;
    // The 64-bit mask is split into halves; a mask with only bit 33 set gives mask_low 0 and
    // mask_high 2.
    logged.mask_low = static_cast<uint32_t>(mask);
    logged.mask_high = static_cast<uint32_t>(mask >> 32);
    // Sent through daemon_notify with the packed record size rather than through op_log_send.
    return daemon_notify(kOpLogMaskRequestId, sizeof logged, &logged);
}

int op_log_settings_send(int32_t parameter, int32_t chan_no) {
    op_log_record record;
    op_log_init(&record);
    // The sub type is fixed to kOpLogSettingsChanged; only parameter and channel come from the
    // caller.
    record.sub_type = kOpLogSettingsChanged;
    record.parameter = parameter;
    record.chan_no = chan_no;
    return op_log_send(record);
}
