// Motion detection: settings, linked actions and schedules per channel, copy to channels, and
// the settings held by the camera.
//
// Write routes store everything inside one write transaction and tell the core daemon only
// after it committed; a failed store write answers the route's error form (the text "CGI
// ERROR" where the route has none) and sends nothing. Channels outside 0..63 change nothing.
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/store/records_events.h"
#include "webcgi/events/event_family.h"
#include "webcgi/events/schedule_json.h"
#include "webcgi/frame/answer.h"
#include "webcgi/frame/daemon.h"
#include "webcgi/frame/json_input.h"
#include "webcgi/routes/video/video.h"

// Serves the motion-detection routes: read handlers load a channel's motion_record or one weekly
// schedule from the main store and answer JSON, while write handlers parse a JSON body, change the
// record or a schedule, then message the daemon. kMotionEvents ties the motion table to its four
// schedule kinds and to the white-LED and PTZ action tables, so the shared event code can answer,
// apply and copy them. Most writes read the stored record first, overwrite only the members their
// route owns and write it back inside a store_write_transaction; /6012 and the plain schedule
// routes write without one. After the store work, a 1403 change notice and route-specific messages
// go out, and finish_ok ends the route. The camera read /6098 is the only route that waits for a
// daemon reply, which kMotionReplies hands to build_camera_motion.
const event_family kMotionEvents = {
    &motion_table,
    {
        {"effective", read_motion_effective_schedule, write_motion_effective_schedule,
         copy_motion_effective_schedules},
        {"audible", read_motion_audible_schedule, write_motion_audible_schedule,
         copy_motion_audible_schedules},
        {"email", read_motion_email_schedule, write_motion_email_schedule,
         copy_motion_email_schedules},
        {"ptz", read_motion_ptz_schedule, write_motion_ptz_schedule, copy_motion_ptz_schedules},
    },
    kMotionWhiteled,
    kPtzEventMotion,
};

namespace {

// Answer of /6010, in this order.
const event_answer_member kMotionAnswer[] = {
    {"chnid", event_item::column, "id"},
    {"enable", event_item::column, "enable"},
    {"sensitivity", event_item::column, "sensitivity"},
    {"triChannels", event_item::column, "triChannels"},
    {"triAlarms", event_item::column, "triAlarms"},
    {"interval", event_item::column, "interval"},
    {"enableMS", event_item::column, "enableMS"},
    {"motionTable", event_item::column, "motionTable"},
    {"email_enable", event_item::column, "email_enable"},
    {"email_interval", event_item::column, "email_interval"},
    {"email_pic_enable", event_item::column, "email_pic_enable"},
    {"tri_channels_pic", event_item::column, "tri_channels_pic"},
    {"ptz_interval", event_item::column, "ptz_interval"},
    {"alarmout_interval", event_item::column, "alarmout_interval"},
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

bool valid_channel(int32_t channel) {
    // True only for 0 up to kStoreChannels minus one; a negative camId or chnid fails the first
    // test.
    return channel >= 0 && channel < kStoreChannels;
}

void notify_channel(int32_t request_id, int32_t channel) {
    // The payload is the channel's four raw bytes, as 1403 carries it; nothing is read back.
    daemon_notify(request_id, sizeof channel, &channel);
}

// Channels of the mask in ascending order.
motion_targets targets_of(uint64_t mask) {
    // Value-initialized, so count starts at 0 and unused slots stay 0.
    motion_targets targets{};
    for (int channel = 0; channel < kStoreChannels; ++channel) {
        // The shift uses a 64-bit one so bits above 31 select channels too. Example: mask 0b1010
        // fills channels[0]=1 and channels[1]=3, count 2.
        if (mask & (uint64_t{1} << channel)) targets.channels[targets.count++] = channel;
    }
    return targets;
}

motion_allday_schedule allday_schedule(int32_t channel, const motion_targets& targets) {
    motion_allday_schedule schedule{};
    schedule.channel = channel;
    for (int d = 0; d < 7; ++d) {
        schedule.days[d].day = d;
        schedule.days[d].enabled = 1;
        // Start hour and minute stay 0 from value-initialization, so each of the four segments
        // spans 00:00 to 24:00 and the reserved bytes stay zero.
        for (allday_segment& segment : schedule.days[d].segments) segment.end_hour = 24;
    }
    schedule.targets = targets;
    return schedule;
}

// 3212 with the "enableMS" flag, and with flag 1 the all-day week as 3209 (one channel) or
// 3252 (copy targets).
void send_ms_state(int32_t channel, int32_t enable_ms, const motion_targets& targets,
                   int32_t allday_request) {
    motion_ms_state state{};
    state.channel = channel;
    // Any enableMS other than 1 is sent as 0; for example 2 sends 0, and the check below then
    // sends no all-day week.
    state.enable_ms = enable_ms == 1 ? 1 : 0;
    state.targets = targets;
    daemon_notify(kMotionMsStateRequest, sizeof state, &state);
    if (enable_ms != 1) return;
    motion_allday_schedule schedule =
        allday_schedule(allday_request == kMotionAllDayRequest ? channel : 0, targets);
    daemon_notify(allday_request, sizeof schedule, &schedule);
}

// A write route's end: the store work committed, the requests sent, "OK".
int finish_ok() {
    // Ends the daemon session the route's notices used, then answers the plain text OK.
    daemon_disconnect();
    return cgi_answer(kAnswerText, "OK");
}

// GET routes: the argument is the channel in decimal; the schedule answered as JSON.
int answer_schedule(const char* argument,
                    int (*read)(const char* db, weekly_schedule* out, int id)) {
    // A missing argument answers nothing.
    if (!argument) return -1;
    weekly_schedule schedule{};
    // atoi gives 0 for text that is not a number, so such an argument reads channel 0; the read's
    // result is not checked and the JSON is built from what it left in the zeroed schedule.
    read(kStoreMainDb, &schedule, std::atoi(argument));
    json_ptr answer(schedule_to_json(schedule));
    return cgi_answer_json(answer.get());
}

// POST {"camId", "schedule"} into one schedule kind. A negative or too large camId answers
// "CGI ERROR"; a malformed schedule changes nothing and answers nothing.
int write_schedule_route(const char* argument,
                         int (*write)(const char* db, const weekly_schedule* schedule, int id),
                         bool error_answer) {
    json_ptr request(json_parse_object(argument));
    if (!request) return -1;
    int32_t channel = json_int(request.get(), "camId");
    if (!valid_channel(channel)) return error_answer ? cgi_error(kAnswerText) : -1;
    weekly_schedule schedule;
    int converted = schedule_from_json(request.get(), "schedule", &schedule);
    // Only kScheduleMalformed stops here; any other nonzero result skips the write but still sends
    // 1403 and answers OK.
    if (converted == kScheduleMalformed) return -1;
    if (converted == 0 && write(kStoreMainDb, &schedule, channel) != 0)
        return cgi_error(kAnswerText);
    notify_channel(kMotionChangedRequest, channel);
    return finish_ok();
}

// ---- Camera-side settings (/6098) ----

int build_camera_motion(int count, const void* payload) {
    // count is the number of reply items; only the first is used.
    if (count < 1) return -1;
    camera_motion_message item;
    // Copied out of the payload into a local item of the 332-byte size that kMotionReplies
    // declares.
    std::memcpy(&item, payload, sizeof item);
    char map[sizeof item.map];
    // copy_cut fills a local buffer of the same size as the message's map before the map goes into
    // JSON as text.
    copy_cut(map, item.map);
    json_ptr answer(json_object_new_object());
    json_add_text(answer.get(), "map", map);
    json_add_int(answer.get(), "sensitivity", item.sensitivity);
    json_add_int(answer.get(), "result", item.result);
    json_add_int(answer.get(), "enable", item.enable);
    json_add_int(answer.get(), "modelType", item.model_type);
    json_add_int(answer.get(), "fishdisplay", item.fish_display);
    json_add_int(answer.get(), "fishtransfer", item.fish_transfer);
    json_add_int(answer.get(), "fishinstall", item.fish_install);
    cgi_answer_json(answer.get());
    // Tells motion_camera_read_handler that an answer has already been written.
    g_reply_flag.store(1);
    return 0;
}

// Lets reply_dispatcher route the reply to 3206 to build_camera_motion, with items of
// camera_motion_message size.
const reply_builder kMotionReplies[] = {
    {reply_id_of(kCameraMotionReadRequest), sizeof(camera_motion_message), build_camera_motion},
};

}  // namespace

int motion_camera_read_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    if (!request || !json_has(request.get(), "id")) return -1;
    int32_t channel = json_int(request.get(), "id");
    // Only a negative id is refused here; no upper bound is checked before the daemon request.
    if (channel < 0) return -1;
    // kDaemonWait blocks until the reply is handled, so the flag test below sees what the builder
    // did.
    daemon_request(reply_dispatcher<kMotionReplies>, kCameraMotionReadRequest, sizeof channel,
                   &channel, kDaemonWait);
    daemon_disconnect();
    // A flag still at 0 means no reply item became an answer, so the text error form goes out
    // instead.
    if (g_reply_flag.load() == 0) return cgi_error(kAnswerText);
    return 0;
}

int motion_read_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    int32_t channel = json_int(request.get(), "chnid");
    // A bad body or channel answers the JSON error form.
    if (!request || !valid_channel(channel)) return cgi_error(kAnswerJson);
    motion_record motion{};
    read_motion(kStoreMainDb, &motion, channel);
    // Set after the read, so chnid in the answer is always the requested channel.
    motion.id = channel;
    json_ptr answer(
        event_answer(kMotionEvents, channel, &motion, kMotionAnswer, std::size(kMotionAnswer)));
    return cgi_answer_json(answer.get());
}

int motion_audible_read_handler(char* argument) {
    return answer_schedule(argument, read_motion_audible_schedule);
}

int motion_email_read_handler(char* argument) {
    return answer_schedule(argument, read_motion_email_schedule);
}

int motion_effective_read_handler(char* argument) {
    return answer_schedule(argument, read_motion_effective_schedule);
}

int motion_ptz_read_handler(char* argument) {
    return answer_schedule(argument, read_motion_ptz_schedule);
}

int motion_detection_write_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    json_object* in = request.get();
    if (!in) return -1;
    for (const char* member : {"camId", "enable", "sensitivity", "triChannels", "triAlarms",
                               "interval", "motionTable", "enableMS"}) {
        // All eight members must be present; a missing one answers nothing.
        if (!json_has(in, member)) return -1;
    }
    motion_record motion{};  // this route replaces the whole record
    motion.id = json_int(in, "camId");
    motion.enable = json_int(in, "enable");
    motion.sensitivity = json_int(in, "sensitivity");
    motion.triAlarms = json_int(in, "triAlarms");
    motion.interval = json_int(in, "interval");
    // enable must be 0, 1 or 2; the other numbers only have to be non-negative.
    if (!valid_channel(motion.id) || motion.enable < 0 || motion.enable > 2 ||
        motion.sensitivity < 0 || motion.triAlarms < 0 || motion.interval < 0) {
        return -1;
    }
    // enableMS is not range-checked here; send_ms_state sends any value other than 1 as 0.
    motion.enableMS = json_int(in, "enableMS");
    json_text(in, "motionTable", motion.motionTable, sizeof motion.motionTable);
    json_text(in, "triChannels", motion.triChannels, sizeof motion.triChannels);
    // The mask is rebuilt from the text so both stay in step.
    motion.tri_channels_mask = tri_channels_mask(motion.triChannels);
    if (write_motion(kStoreMainDb, &motion) != 0) return cgi_error(kAnswerText);

    notify_channel(kMotionChangedRequest, motion.id);
    // Value-initialized, so enable goes to the camera as 0 and the fields after channel stay 0.
    camera_motion_message camera{};
    copy_cut(camera.map, motion.motionTable);
    camera.sensitivity = motion.sensitivity;
    camera.channel = motion.id;
    daemon_notify(kCameraMotionSetRequest, sizeof camera, &camera);
    // Empty targets: 3212 for this channel and, with enableMS 1, the all-day week as 3209.
    send_ms_state(motion.id, motion.enableMS, motion_targets{}, kMotionAllDayRequest);
    // The operation log numbers channels from 1, so channel 0 is logged as 1.
    op_log_settings_send(kOpLogMotionParameter, motion.id + 1);
    return finish_ok();
}

int motion_legacy_schedule_handler(char* argument) {
    return write_schedule_route(argument, write_motion_schedule, false);
}

int motion_effective_write_handler(char* argument) {
    return write_schedule_route(argument, write_motion_effective_schedule, true);
}

int motion_ptz_write_handler(char* argument) {
    return write_schedule_route(argument, write_motion_ptz_schedule, true);
}

namespace {

// /6113 and /6114: the request's members onto the stored record of a channel below the
// number of stored records. No answer for another channel or a malformed schedule.
int write_onto_stored(char* argument, bool with_schedule) {
    json_ptr request(json_parse_object(argument));
    json_object* in = request.get();
    if (!in) return -1;
    int32_t channel = json_int(in, "camId");
    // The schedule is checked before the transaction opens, so a malformed one leaves the store
    // untouched.
    if (with_schedule && schedule_check_json(in, "schedule") != 0) return -1;

    store_write_transaction transaction(kStoreMainDb);
    static motion_record stored[kStoreChannels];
    int count = 0;
    // Only count is used: it bounds the channel, so only channels 0 up to count minus one are
    // accepted.
    read_motions(kStoreMainDb, stored, &count);
    // Returns without commit and without an answer.
    if (channel < 0 || channel >= count) return -1;
    motion_record motion{};
    read_motion(kStoreMainDb, &motion, channel);
    motion.id = channel;
    // These four members come from the request on both routes.
    motion.sensitivity = json_int(in, "sensitivity");
    motion.enableMS = json_int(in, "enableMS");
    motion.triAlarms = json_int(in, "triAlarms");
    motion.interval = json_int(in, "interval");
    // /6113 sets enable; /6114 sets the trigger channels and rebuilds their mask.
    if (with_schedule) {
        motion.enable = json_int(in, "enable");
    } else {
        json_text(in, "triChannels", motion.triChannels, sizeof motion.triChannels);
        motion.tri_channels_mask = tri_channels_mask(motion.triChannels);
    }
    int status = write_motion(kStoreMainDb, &motion);
    weekly_schedule schedule;
    // The schedule is written only after the record write succeeded; a conversion result other
    // than 0 leaves the stored schedule as it was while the record is still committed.
    if (status == 0 && with_schedule && schedule_from_json(in, "schedule", &schedule) == 0)
        status = write_motion_schedule(kStoreMainDb, &schedule, channel);
    if (status != 0 || transaction.commit() != 0) return cgi_error(kAnswerText);

    notify_channel(kMotionChangedRequest, channel);
    if (with_schedule) {
        // With a schedule, 1403 goes out a second time, followed by the enableMS state and, for
        // enableMS 1, the 3209 all-day week.
        notify_channel(kMotionChangedRequest, channel);
        send_ms_state(channel, motion.enableMS, motion_targets{}, kMotionAllDayRequest);
    } else {
        // Only /6114 writes the operation log.
        op_log_settings_send(kOpLogMotionParameter, channel + 1);
    }
    return finish_ok();
}

}  // namespace

int motion_settings_schedule_handler(char* argument) {
    return write_onto_stored(argument, true);
}

int motion_settings_write_handler(char* argument) {
    return write_onto_stored(argument, false);
}

int motion_actions_write_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    int32_t channel = json_int(request.get(), "chnid");
    // event_dialog_check vets the body before any store work.
    if (!request || !valid_channel(channel) || event_dialog_check(request.get()) != 0)
        return cgi_error(kAnswerJson);
    store_write_transaction transaction(kStoreMainDb);
    motion_record motion{};
    read_motion(kStoreMainDb, &motion, channel);
    motion.id = channel;
    // applied above 0 means the record changed and must be written; 0 writes nothing yet still
    // commits, sends 1403 and answers OK; a negative value answers the JSON error.
    int applied = event_actions_from_json(kMotionEvents, channel, request.get(), &motion);
    if (applied > 0 && write_motion(kStoreMainDb, &motion) != 0) applied = kStoreError;
    if (applied < 0 || transaction.commit() != 0) return cgi_error(kAnswerJson);
    notify_channel(kMotionChangedRequest, channel);
    return finish_ok();
}

int motion_email_write_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    json_object* in = request.get();
    if (!in) return -1;
    int32_t channel = json_int(in, "camId");
    if (!valid_channel(channel)) return cgi_error(kAnswerText);
    // Checked before the transaction; a malformed schedule answers nothing.
    if (schedule_check_json(in, "schedule") != 0) return -1;
    store_write_transaction transaction(kStoreMainDb);
    motion_record motion{};
    read_motion(kStoreMainDb, &motion, channel);
    motion.id = channel;
    // The body's enable and interval set the email members, not the detection ones.
    motion.email_enable = json_int(in, "enable");
    motion.email_interval = json_int(in, "interval");
    int status = write_motion(kStoreMainDb, &motion);
    weekly_schedule schedule;
    if (status == 0 && schedule_from_json(in, "schedule", &schedule) == 0)
        status = write_motion_email_schedule(kStoreMainDb, &schedule, channel);
    if (status != 0 || transaction.commit() != 0) return cgi_error(kAnswerText);
    notify_channel(kMotionChangedRequest, channel);
    return finish_ok();
}

int motion_trigger_write_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    json_object* in = request.get();
    if (!in) return -1;
    int32_t channel = json_int(in, "camId");
    if (!valid_channel(channel)) return cgi_error(kAnswerText);
    store_write_transaction transaction(kStoreMainDb);
    motion_record motion{};
    read_motion(kStoreMainDb, &motion, channel);
    motion.id = channel;
    // Type 1 replaces the trigger channels and their mask, type 2 the trigger alarms.
    switch (json_int(in, "type")) {
        case 1:
            json_text(in, "triChannels", motion.triChannels, sizeof motion.triChannels);
            motion.tri_channels_mask = tri_channels_mask(motion.triChannels);
            break;
        case 2:
            motion.triAlarms = json_int(in, "triAlarms");
            break;
        default:  // nothing changes, the record is still written
            break;
    }
    if (write_motion(kStoreMainDb, &motion) != 0 || transaction.commit() != 0)
        return cgi_error(kAnswerText);
    notify_channel(kMotionChangedRequest, channel);
    // Logged for every type, including those that changed nothing.
    op_log_settings_send(kOpLogMotionParameter, channel + 1);
    return finish_ok();
}

int motion_copy_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    json_object* in = request.get();
    if (!in) return -1;
    int32_t source = json_int(in, "chnid");
    json_object* dialog = nullptr;
    // dialog stays null when the member is absent; then the source record is not changed before
    // the copy.
    json_object_object_get_ex(in, "dialog", &dialog);
    // A source outside 0..63 would copy an empty record over the targets.
    if (!valid_channel(source) || event_dialog_check(dialog) != 0) return -1;
    int32_t enable_ms = json_int(in, "enableMS");
    int32_t sensitivity = json_int(in, "sensitivity");
    // targets_of later reads bit n of this mask as channel n.
    uint64_t mask = copy_mask_from_json(in, "copyChn", "copyCnt");

    store_write_transaction transaction(kStoreMainDb);
    motion_record motion{};
    int status = 0;
    if (dialog) {
        read_motion(kStoreMainDb, &motion, source);
        motion.id = source;
        // Dialog actions are applied to the source first, so the copy below spreads them.
        int applied = event_actions_from_json(kMotionEvents, source, dialog, &motion);
        int ptz_stored = event_ptz_from_dialog(dialog);
        if (applied < 0) status = applied;
        // The record is written when actions changed it or event_ptz_from_dialog returned nonzero.
        if (status == 0 && (applied > 0 || ptz_stored))
            status = write_motion(kStoreMainDb, &motion);
    }
    if (status == 0) {
        // Re-read inside the transaction, so the copy starts from the record just written; the
        // body's sensitivity and enableMS are set on this copy only, not written back to the
        // source here.
        read_motion(kStoreMainDb, &motion, source);
        motion.sensitivity = sensitivity;
        motion.enableMS = enable_ms;
        status = copy_motions(kStoreMainDb, &motion, mask);
    }
    // Schedules and action tables of the source follow to the same mask.
    if (status == 0) status = event_actions_copy(kMotionEvents, source, mask);
    if (status != 0 || transaction.commit() != 0) return cgi_error(kAnswerText);

    // Only a source changed through a dialog gets 1403; the targets are announced by 1410 with the
    // mask.
    if (dialog) notify_channel(kMotionChangedRequest, source);
    op_log_mask_send(kOpLogSettingsChanged, kOpLogMotionParameter, 0, mask);
    motion_targets targets = targets_of(mask);
    motion_area_copy area{};
    // The motion area sent to the daemon comes from the body, not from the stored record.
    json_text(in, "motionTable", area.motion_table, sizeof area.motion_table);
    area.sensitivity = sensitivity;
    area.source = source;
    area.enable_ms = enable_ms;
    area.targets = targets;
    daemon_notify(kMotionAreaCopyRequest, sizeof area, &area);
    daemon_notify(kMotionCopiedRequest, sizeof mask, &mask);
    // Sends 3212 for the source with the targets and, with enableMS 1, the all-day week as 3252.
    send_ms_state(source, enable_ms, targets, kMotionAllDayCopyRequest);
    return finish_ok();
}
