// Camera discovery ("/2006"), login tests ("/2014", "/2015") and changes of a camera's own
// network address ("/2011"; in a batch "/2032", whose outcome "/2033" fetches). These talk to
// cameras through the daemon only; the store is not touched.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "webcgi/frame/daemon.h"
#include "webcgi/frame/json_input.h"
#include "webcgi/frame/reply_flag.h"
#include "webcgi/routes/camera/camera.h"

namespace {

// Protocol codes 0 through 7 are accepted; the bound includes 7.
constexpr int32_t kMaxProtocol = 7;
// Ports from 0 through 65536 inclusive pass net_change_valid.
constexpr int32_t kMaxNetPort = 65536;
// The HTTP login test raises a lower port to this value. For example, 0 becomes 80, while 8080
// stays.
constexpr int32_t kLowestHttpPort = 80;

// ---- Daemon result codes to answer words ----

struct code_word {
    int32_t code;
    const char* word;
};

// A linear search where the first matching row wins. A code with no row gets other.
const char* word_of(std::span<const code_word> words, int32_t code, const char* other) {
    for (const code_word& row : words) {
        if (row.code == code) return row.word;
    }
    return other;
}

// Codes 0 and 4 both map to "OK", and build_login_test counts any "OK" as passed. Code 3 has no
// row, so it gives kLoginTestOther.
const code_word kLoginTestWords[] = {
    {0, "OK"}, {4, "OK"}, {1, "NETWORKERROR"}, {2, "USERERROR"}, {5, "BANDWIDTHERROR"},
};
constexpr const char* kLoginTestOther = "UNKOWNERROR";  // the pages expect this spelling

// Any unlisted code, such as 5 or -1, gives kNetChangeOther.
const code_word kNetChangeWords[] = {
    {0, "OK"},          {1, "NETWORK_ERR"},       {2, "INVALID_USER"},
    {3, "UNKNOWN_ERR"}, {4, "PROTO_NOT_SUPPORT"},
};
constexpr const char* kNetChangeOther = "ERROR";

// ---- Discovery ----

const member_spec kDiscoveryMembers[] = {{"protocol", member_kind::integer}};

// Members of a "/2006" item around "name".
const json_field kSearchItemFields[] = {
    CAMERA_JSON_TEXT(camera_search_item, ipAddr, "ipAddr"),
    CAMERA_JSON_TEXT(camera_search_item, macAddr, "macAddr"),
    CAMERA_JSON_INT(camera_search_item, managePort, "managePort"),
    CAMERA_JSON_INT(camera_search_item, protocol, "protocol"),
    CAMERA_JSON_TEXT(camera_search_item, vendor, "vendor"),
    CAMERA_JSON_TEXT(camera_search_item, sn, "sn"),
    CAMERA_JSON_TEXT(camera_search_item, fwVersion, "fwVersion"),
    CAMERA_JSON_TEXT(camera_search_item, model, "model"),
    CAMERA_JSON_INT(camera_search_item, modelId, "modelId"),
    CAMERA_JSON_TEXT(camera_search_item, netmask, "netmask"),
    CAMERA_JSON_TEXT(camera_search_item, dns, "dns"),
    CAMERA_JSON_TEXT(camera_search_item, gateway, "gateway"),
    CAMERA_JSON_TEXT(camera_search_item, netif, "netif"),
    CAMERA_JSON_INT(camera_search_item, active_status, "active_status"),
};
// Added after "name", so each item's keys run: the main fields, then "name", then "snReal".
const json_field kSearchItemTail[] = {
    CAMERA_JSON_TEXT(camera_search_item, snReal, "snReal"),
};

// A camera's name is shown only when it is plain ASCII.
bool plain_ascii(const char* text, size_t width) {
    // One byte of 0x80 or above before the terminator hides the whole name. For example, a UTF-8
    // name with accents is listed as "".
    size_t length = strnlen(text, width);
    return std::all_of(text, text + length,
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ---- Login tests ----

const member_spec kLoginTestMembers[] = {
    {"ipAddr", member_kind::text},         {"managePort", member_kind::integer},
    {"userName", member_kind::text},       {"password", member_kind::text},
    {"camProtocol", member_kind::integer},
};

// Beyond the type table, only "ipAddr" must be present. "userName" and "password" are only
// type-checked. "managePort" must be at least 0 with no upper bound, and "camProtocol" must lie in
// 0..7. value is reused for both integer checks.
bool login_test_valid(json_object* request) {
    int32_t value = 0;
    return json_members_well_typed(request, kLoginTestMembers) &&
           json_has_text(request, "ipAddr") && json_strict_int(request, "managePort", &value) &&
           value >= 0 && json_strict_int(request, "camProtocol", &value) && value >= 0 &&
           value <= kMaxProtocol;
}

// ---- Address changes ----

struct net_text_member {
    const char* key;
    size_t offset;
    size_t size;  // copied cut to size - 1
};
// Builds a table row whose key is the member's own spelling, with its offset and size. The
// password row is written out by hand because its copy size is kCameraRequestPasswordSize rather
// than the member's sizeof.
#define NET_TEXT(member)                                                                  \
    net_text_member {                                                                     \
#member, offsetof(camera_net_request, member), sizeof(camera_net_request::member) \
    }

// The texts of camera_net_request; all but "netif" must be present in "/2011".
const net_text_member kNetTexts[] = {
    NET_TEXT(macAddr),
    NET_TEXT(oldIpcAddr),
    NET_TEXT(newIpcAddr),
    NET_TEXT(netmask),
    NET_TEXT(gateway),
    NET_TEXT(primaryDNS),
    NET_TEXT(username),
    {"password", offsetof(camera_net_request, password), kCameraRequestPasswordSize},
};
// Kept out of kNetTexts so net_change_valid does not require it, while fill_net_request still
// copies it.
const net_text_member kNetInterface = NET_TEXT(netif);

// One table serves both the single request and the batch entries, so it also lists the batch-only
// "channelId" and "modifynum".
const member_spec kNetMembers[] = {
    {"macAddr", member_kind::text},      {"oldIpcAddr", member_kind::text},
    {"newIpcAddr", member_kind::text},   {"netmask", member_kind::text},
    {"gateway", member_kind::text},      {"primaryDNS", member_kind::text},
    {"username", member_kind::text},     {"password", member_kind::text},
    {"netif", member_kind::text},        {"port", member_kind::integer},
    {"protocol", member_kind::integer},  {"channelId", member_kind::integer},
    {"modifynum", member_kind::integer},
};

// Copies each text into the struct at its offset, cut to the row's size, then sets port and
// protocol. channelId and modifynum are left for net_batch_handler to set.
void fill_net_request(json_object* entry, camera_net_request* net) {
    auto* bytes = reinterpret_cast<char*>(net);
    for (const net_text_member& text : kNetTexts) {
        json_text(entry, text.key, bytes + text.offset, text.size);
    }
    json_text(entry, kNetInterface.key, bytes + kNetInterface.offset, kNetInterface.size);
    net->port = json_int(entry, "port");
    net->protocol = json_int(entry, "protocol");
}

// Every kNetTexts member must be present as text. Port must lie in 0..65536 and protocol in 0..7.
bool net_change_valid(json_object* request) {
    if (!json_members_well_typed(request, kNetMembers)) return false;
    for (const net_text_member& text : kNetTexts) {
        if (!json_is_text(request, text.key)) return false;
    }
    int32_t value = 0;
    return json_strict_int(request, "port", &value) && value >= 0 && value <= kMaxNetPort &&
           json_strict_int(request, "protocol", &value) && value >= 0 && value <= kMaxProtocol;
}

// The entries "/2032" sends: the first "cnt" of "oIPCAddr" (fewer when the list is shorter).
// False when the list is missing or one of those entries is not a well-typed object.
bool batch_entries(json_object* request, json_object** list, size_t* count) {
    if (!json_object_object_get_ex(request, "oIPCAddr", list) ||
        !json_object_is_type(*list, json_type_array) ||
        !json_members_well_typed(request, std::array{member_spec{"cnt", member_kind::integer}})) {
        return false;
    }
    // A negative "cnt" counts as 0. For example, cnt 5 over 3 entries sends 3, and cnt 2 over 3
    // entries sends 2.
    int32_t wanted = std::max(json_int(request, "cnt"), 0);
    *count = std::min(static_cast<size_t>(wanted), json_object_array_length(*list));
    // Only the entries that will be sent are checked, and only against the type table. The
    // required-text and range checks of net_change_valid are not applied here.
    for (size_t i = 0; i < *count; ++i) {
        json_object* entry = json_object_array_get_idx(*list, i);
        if (!json_object_is_type(entry, json_type_object) ||
            !json_members_well_typed(entry, kNetMembers)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// ---- Handlers ----

int discovery_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    // On a parse or type failure the handler returns 0 without calling camera_query, so nothing is
    // answered here.
    if (!request || !json_members_well_typed(request.get(), kDiscoveryMembers)) return 0;
    int32_t protocol = json_int(request.get(), "protocol");
    if (protocol < 0 || protocol > kMaxProtocol) return 0;
    // The payload is the single int32 protocol code.
    camera_query(kDiscoveryRequest, &protocol, sizeof protocol, kAnswerJson);
    return 0;
}

int login_test_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    if (!request || !login_test_valid(request.get())) return 0;
    camera_test_request test{};
    json_text(request.get(), "ipAddr", test.ipAddr);
    test.managePort = json_int(request.get(), "managePort");
    json_text(request.get(), "userName", test.userName);
    // The password copy is bounded by the request's password size rather than by the field it is
    // read into.
    json_text(request.get(), "password", test.password, kCameraRequestPasswordSize);
    test.camProtocol = json_int(request.get(), "camProtocol");
    camera_query(kLoginTestRequest, &test, sizeof test, kAnswerText);
    return 0;
}

int login_test_http_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    if (!request || !login_test_valid(request.get())) return 0;
    camera_test_request_ex test{};
    json_text(request.get(), "ipAddr", test.ipAddr);
    // Differs from the plain test only in its struct and in this port floor.
    test.port = std::max(json_int(request.get(), "managePort"), kLowestHttpPort);
    json_text(request.get(), "userName", test.userName);
    json_text(request.get(), "password", test.password, kCameraRequestPasswordSize);
    test.camProtocol = json_int(request.get(), "camProtocol");
    camera_query(kLoginTestHttpRequest, &test, sizeof test, kAnswerText);
    return 0;
}

int net_change_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    if (!request || !net_change_valid(request.get())) return 0;
    camera_net_request net{};
    fill_net_request(request.get(), &net);
    // The daemon's result comes back through build_net_change as JSON.
    camera_query(kNetChangeRequest, &net, sizeof net, kAnswerJson);
    return 0;
}

int net_batch_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    json_object* list = nullptr;
    size_t count = 0;
    // With a count of 0 no request is sent, yet the answer is still "OK".
    if (!request || !batch_entries(request.get(), &list, &count)) return 0;
    for (size_t i = 0; i < count; ++i) {
        json_object* entry = json_object_array_get_idx(list, i);
        camera_net_batch_request batch{};
        fill_net_request(entry, &batch.net);
        batch.channelId = json_int(entry, "channelId");
        batch.modifynum = json_int(entry, "modifynum");
        // Each entry goes out without waiting. The answer below is "OK" whatever the cameras later
        // report.
        camera_notify(kNetBatchRequest, &batch, sizeof batch);
    }
    // Closes the connection once after all the notifies, since camera_notify leaves it open.
    daemon_disconnect();
    return cgi_answer(kAnswerText, "OK");
}

int net_batch_result_handler(char* /*argument*/) {
    camera_query(kNetBatchResultRequest, nullptr, 0, kAnswerJson);
    return 0;
}

// ---- Reply builders ----

int build_discovery(int count, const void* payload) {
    const auto* items = static_cast<const unsigned char*>(payload);
    json_ptr answer(json_object_new_object());
    json_object* list = json_object_new_array();
    for (int i = 0; i < count; ++i) {
        camera_search_item item;
        // Copies each item into an aligned local before its fields and name are read.
        std::memcpy(&item, items + static_cast<size_t>(i) * sizeof item, sizeof item);
        json_object* entry = json_object_new_object();
        add_json_fields(entry, &item, kSearchItemFields);
        bool shown = plain_ascii(item.name, sizeof item.name);
        json_object_object_add(entry, "name",
                               json_fixed_text(shown ? item.name : "", sizeof item.name));
        add_json_fields(entry, &item, kSearchItemTail);
        json_object_array_add(list, entry);
    }
    // A count of 0 gives "NO" with an empty "IPC" array.
    json_add_text(answer.get(), "resultString", count > 0 ? "OK" : "NO");
    json_object_object_add(answer.get(), "IPC", list);
    cgi_answer_json(answer.get());
    g_reply_flag.store(1);
    return 0;
}

// The flag tells the handler which way the test went: 2 for "OK", 1 otherwise.
int build_login_test(int count, const void* payload) {
    // With no result code, neither the answer nor the flag is set, so camera_query answers the
    // error.
    if (count < 1) return -1;
    const char* word = word_of(kLoginTestWords, read_int32(payload, 0), kLoginTestOther);
    bool passed = std::string_view(word) == "OK";
    cgi_answer(kAnswerText, word);
    // Both values are non-zero, so either one keeps camera_query from adding an error answer.
    g_reply_flag.store(passed ? 2 : 1);
    return 0;
}

int build_net_change(int count, const void* payload) {
    if (count < 1) return -1;
    json_ptr answer(json_object_new_object());
    json_add_text(answer.get(), "resultString",
                  word_of(kNetChangeWords, read_int32(payload, 0), kNetChangeOther));
    cgi_answer_json(answer.get());
    g_reply_flag.store(1);
    return 0;
}

int build_net_batch_result(int count, const void* payload) {
    if (count < 1) return -1;
    camera_net_result result;
    // The payload is a single camera_net_result copied into an aligned local.
    std::memcpy(&result, payload, sizeof result);
    // Keeps the loop inside the entries array. For example, a count of -1 lists nothing, and a
    // count above kNetResultEntries lists kNetResultEntries rows.
    int entries = std::clamp(result.count, 0, kNetResultEntries);
    json_ptr answer(json_object_new_object());
    json_object* list = json_object_new_array();
    for (int i = 0; i < entries; ++i) {
        const camera_net_result::entry& row = result.entries[i];
        json_object* entry = json_object_new_object();
        // The mac field is read only up to its width, so it needs no terminator.
        json_object_object_add(entry, "mac", json_fixed_text(row.mac, sizeof row.mac));
        json_add_int(entry, "result", row.result);
        json_object_array_add(list, entry);
    }
    json_object_object_add(answer.get(), "IPC", list);
    cgi_answer_json(answer.get());
    g_reply_flag.store(1);
    return 0;
}
