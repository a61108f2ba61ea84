// Small camera queries: days with recordings ("/2013"), camera type ("/2025"), a camera command
// ("/2026"), the chip code ("/2027"), motion state ("/2028"), address, model and firmware of all
// channels ("/2029") and whether the recorder has IPv6 ("/2034").
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/core/nvr_root.h"
#include "webcgi/frame/json_input.h"
#include "webcgi/frame/reply_flag.h"
#include "webcgi/routes/camera/camera.h"

namespace {

// Member names and kinds passed to json_members_well_typed for the /2013 request; the handler then
// checks time, chnid and streamType one by one as well.
const member_spec kRecordDaysMembers[] = {
    {"time", member_kind::text},
    {"chnid", member_kind::integer},
    {"streamType", member_kind::integer},
};
const member_spec kCameraTypeMembers[] = {{"id", member_kind::integer}};
const member_spec kCommandMembers[] = {{"cmd", member_kind::text}};

// The fields of camera_brief_item that add_json_fields turns into JSON members, one object for
// each channel entry of the /2029 answer.
const json_field kBriefFields[] = {
    CAMERA_JSON_INT(camera_brief_item, chnid, "chnid"),
    CAMERA_JSON_TEXT(camera_brief_item, ipaddr, "ipaddr"),
    CAMERA_JSON_TEXT(camera_brief_item, model, "model"),
    CAMERA_JSON_TEXT(camera_brief_item, fwversion, "fwversion"),
};

// The kernel lists one line per IPv6 address: "<address> <index> <prefix> <scope> <flags> <name>".
constexpr const char* kIpv6AddressList = "/proc/net/if_inet6";

// 1 when an interface other than the loopback has an IPv6 address.
int net_is_haveipv6() {
    // A list that cannot be opened counts as no IPv6, so the route answers "0".
    FILE* file = nvr::fopen_dev(kIpv6AddressList, "r");
    if (!file) return 0;
    char line[256];
    int found = 0;
    // The loop stops at the first matching line, so the rest of the list is not read.
    while (!found && std::fgets(line, sizeof line, file)) {
        char name[32] = "";
        // The five leading fields are skipped and the sixth, the interface name, is read into the
        // 32-byte buffer, at most 31 characters. A line with fewer fields makes sscanf return less
        // than 1 and is skipped. A name of "lo" is passed over, while "eth0" sets found.
        if (std::sscanf(line, "%*s %*s %*s %*s %*s %31s", name) == 1 &&
            std::strcmp(name, "lo") != 0) {
            found = 1;
        }
    }
    std::fclose(file);
    return found;
}

int answer_one_text(const char* key, const void* payload, size_t offset, size_t size) {
    // The text starts offset bytes into the payload. size - offset is the number of received bytes
    // from there to the end of the reply, so json_fixed_text never reads past the reply.
    const char* text = static_cast<const char*>(payload) + offset;
    json_ptr answer(json_object_new_object());
    json_object_object_add(answer.get(), key, json_fixed_text(text, size - offset));
    cgi_answer_json(answer.get());
    // Setting the flag marks that an answer was written. login.cpp reads g_reply_flag after a
    // daemon request and answers with cgi_error when it is 0.
    g_reply_flag.store(1);
    return 0;
}

}  // namespace

// ---- Handlers ----

int record_days_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    char time_text[32];
    int32_t channel = 0;
    int32_t stream = 0;
    // Bad input returns 0 without writing an answer. valid_channel matters because channel is used
    // below as an index into query.channels.
    if (!request || !json_members_well_typed(request.get(), kRecordDaysMembers) ||
        !json_is_text(request.get(), "time") ||
        !json_strict_int(request.get(), "chnid", &channel) ||
        !json_strict_int(request.get(), "streamType", &stream) || !valid_channel(channel)) {
        return 0;
    }
    json_text(request.get(), "time", time_text);
    struct tm when {};
    // Only the full "%Y-%m-%d %H:%M:%S" form parses. struct tm counts years from 1900 and months
    // from 0, hence the + 1900 and + 1 below.
    if (!strptime(time_text, "%Y-%m-%d %H:%M:%S", &when)) return 0;
    record_days_query query{};
    // A streamType of 1 selects the main stream; any other value gives 0.
    query.main_stream = stream == 1 ? 1 : 0;
    query.year = when.tm_year + 1900;
    query.month = when.tm_mon + 1;
    // The channels field becomes a row of '0' characters with a single '1' at the asked channel.
    // For example, chnid 2 gives "001000...".
    std::memset(query.channels, '0', sizeof query.channels);
    query.channels[channel] = '1';
    // The daemon's reply comes back through kCameraReplies in routes.cpp to build_record_days.
    camera_query(kRecordDaysRequest, &query, sizeof query, kAnswerJson);
    return 0;
}

int camera_type_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    int32_t channel = 0;
    if (!request || !json_members_well_typed(request.get(), kCameraTypeMembers) ||
        !json_strict_int(request.get(), "id", &channel) || !valid_channel(channel)) {
        return 0;
    }
    // The channel is sent as a 4-byte int32 payload; the reply goes to build_camera_type.
    camera_query(kCameraTypeRequest, &channel, sizeof channel, kAnswerText);
    return 0;
}

int camera_command_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    if (!request || !json_members_well_typed(request.get(), kCommandMembers)) return 0;
    // The buffer is zero-filled first, so the fixed kCameraCommandSize-byte payload carries zeros
    // after the command text.
    char command[kCameraCommandSize] = {};
    json_text(request.get(), "cmd", command);
    camera_query(kCameraCommandRequest, command, sizeof command, kAnswerText);
    return 0;
}

int chip_code_handler(char* /*argument*/) {
    // These three queries send no payload. Their replies go to build_chip_code, build_motion_state
    // and build_camera_briefs.
    camera_query(kChipCodeRequest, nullptr, 0, kAnswerText);
    return 0;
}

int motion_state_handler(char* /*argument*/) {
    camera_query(kMotionStateRequest, nullptr, 0, kAnswerText);
    return 0;
}

int camera_briefs_handler(char* /*argument*/) {
    camera_query(kCameraBriefRequest, nullptr, 0, kAnswerJson);
    return 0;
}

int ipv6_handler(char* /*argument*/) {
    // Answered directly from the kernel's list, without a daemon request.
    return cgi_answer(kAnswerText, net_is_haveipv6() ? "1" : "0");
}

// ---- Reply builders ----

int build_record_days(int count, const void* payload) {
    // count is the number of items of sizeof(record_days_reply) bytes, set in kCameraReplies. A
    // reply without one whole item gives -1 and no answer.
    if (count < 1) return -1;
    record_days_reply reply;
    // The reply is copied into a local struct before it is read, so the payload's alignment does
    // not matter.
    std::memcpy(&reply, payload, sizeof reply);
    json_ptr days(json_object_new_array());
    // Each day flag becomes 0 or 1 whatever its value; for example, a flag of 5 is sent as 1.
    for (int32_t flag : reply.day)
        json_object_array_add(days.get(), json_object_new_int(flag != 0));
    cgi_answer_json(days.get());
    g_reply_flag.store(1);
    return 0;
}

int build_camera_type(int count, const void* payload) {
    if (count < 1) return -1;
    json_ptr answer(json_object_new_object());
    json_add_int(answer.get(), "type", read_int32(payload, 0));
    cgi_answer_json(answer.get());
    g_reply_flag.store(1);
    return 0;
}

// The result text starts at offset 16 and ends at its NUL or the end of the reply.
int build_command_result(int count, const void* payload) {
    // Items are 4 bytes each, so count 10 means 40 bytes, of which the 40 - kCommandResultOffset
    // bytes after the offset may hold the text. A reply shorter than the offset gives -1.
    size_t size = static_cast<size_t>(count) * 4;
    if (size < kCommandResultOffset) return -1;
    return answer_one_text("result", payload, kCommandResultOffset, size);
}

int build_chip_code(int count, const void* payload) {
    // There is no count check here: count 0 gives a size of 0, so the text is bounded to no bytes.
    return answer_one_text("chip_code", payload, 0, static_cast<size_t>(count) * 4);
}

int build_motion_state(int count, const void* payload) {
    if (count < 1) return -1;
    channel_mask_reply mask;
    std::memcpy(&mask, payload, sizeof mask);
    char motion[kStoreChannels + 1];
    for (int channel = 0; channel < kStoreChannels; ++channel) {
        // Channel n is bit n % 32 of word n / 32; for example, channel 37 is bit 5 of word 1.
        bool set = (mask.word[channel / 32] >> (channel % 32)) & 1u;
        motion[channel] = set ? '1' : '0';
    }
    motion[kStoreChannels] = '\0';
    json_ptr answer(json_object_new_object());
    json_add_text(answer.get(), "Motion", motion);
    cgi_answer_json(answer.get());
    g_reply_flag.store(1);
    return 0;
}

// The daemon lists the 64 channels; only whole items that arrived are shown.
int build_camera_briefs(int count, const void* payload) {
    const auto* items = static_cast<const unsigned char*>(payload);
    json_ptr answer(json_object_new_object());
    json_object* list = json_object_new_array();
    // Taking the smaller of count and kBriefItems means a short reply shows only the items that
    // arrived, and a longer one is never read past kBriefItems.
    for (int i = 0; i < std::min(count, kBriefItems); ++i) {
        json_object* entry = json_object_new_object();
        add_json_fields(entry, items + static_cast<size_t>(i) * sizeof(camera_brief_item),
                        kBriefFields);
        json_object_array_add(list, entry);
    }
    // json_object_object_add hands list to answer, which frees it with the rest of the answer.
    json_object_object_add(answer.get(), "IPC", list);
    cgi_answer_json(answer.get());
    g_reply_flag.store(1);
    return 0;
}
