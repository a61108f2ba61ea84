/*
 * Turns a JSON script file into replies for one request, rereading the file each time. The
 * top-level object maps a request id, written in decimal, to an entry that is either "silent":
 * true or has a "reply" array. Each reply object may set id, delay_ms, and either echo or a hex
 * payload. A result of 0 means the script does not handle the request and the caller falls back to
 * the demo answers. to_hex and from_hex encode the journal's payloads and decode scripted
 * payloads.
 */
#include <json-c/json.h>

#include <cstdio>
#include <memory>

#include "tools/coresim/coresim.h"

namespace {

// Drops the reference with json_object_put when the pointer goes out of scope, so the parsed tree
// is freed on every return path.
struct json_releaser {
    void operator()(json_object* object) const { json_object_put(object); }
};
using json_ptr = std::unique_ptr<json_object, json_releaser>;

// Returns -1 for any non-hex character, including the terminating NUL, which is how from_hex
// catches odd lengths.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A missing key is false; a present value is converted by json-c's boolean rules.
bool member_true(json_object* object, const char* key) {
    json_object* value = nullptr;
    return json_object_object_get_ex(object, key, &value) && json_object_get_boolean(value);
}

// One scripted reply; false (logged) when it cannot be used.
bool parse_reply(json_object* entry, const sim_request& request, sim_reply& reply) {
    if (!json_object_is_type(entry, json_type_object)) return false;
    // Default reply id is the request id plus 5000, e.g. 3202 gives 8202; an "id" member overrides
    // it.
    reply.id = request.id + 5000;
    json_object* value = nullptr;
    if (json_object_object_get_ex(entry, "id", &value)) reply.id = json_object_get_int(value);
    if (json_object_object_get_ex(entry, "delay_ms", &value)) {
        reply.delay_ms = json_object_get_int(value);
    }
    // echo wins over payload; with neither, the reply has an empty payload.
    if (member_true(entry, "echo")) {
        reply.payload = request.payload;
    } else if (json_object_object_get_ex(entry, "payload", &value) &&
               !from_hex(json_object_get_string(value), reply.payload)) {
        std::fprintf(stderr, "coresim: script: reply to %d: payload is not hex\n", request.id);
        return false;
    }
    return true;
}

}  // namespace

// Two lower-case digits per byte, high nibble first: 0xAB gives "ab".
std::string to_hex(const uint8_t* data, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(length * 2, '0');
    for (size_t i = 0; i < length; ++i) {
        text[2 * i] = kDigits[data[i] >> 4];
        text[2 * i + 1] = kDigits[data[i] & 15];
    }
    return text;
}

bool from_hex(const char* text, std::vector<uint8_t>& out) {
    if (!text) return false;
    std::vector<uint8_t> bytes;
    // Consumes two characters per byte. Example: "0a1" reads 0x0a, then sees '1' followed by NUL
    // and fails; out is left untouched on failure. An empty string gives zero bytes and true.
    for (const char* p = text; *p; p += 2) {
        int high = hex_digit(p[0]);
        int low = high < 0 ? -1 : hex_digit(p[1]);
        if (low < 0) return false;
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    out = std::move(bytes);
    return true;
}

int script_replies(const std::string& script_file, const sim_request& request,
                   std::vector<sim_reply>& out) {
    if (script_file.empty()) return 0;
    // Read at every request, so a test may change the script while coresim runs.
    std::FILE* file = std::fopen(script_file.c_str(), "rb");
    // A script that cannot be opened counts as no entry, so the demo answers are used.
    if (!file) return 0;
    std::string text;
    char chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, got);
    std::fclose(file);
    json_ptr script(json_tokener_parse(text.c_str()));
    if (!script || !json_object_is_type(script.get(), json_type_object)) {
        std::fprintf(stderr, "coresim: script %s is not a JSON object\n", script_file.c_str());
        return 0;
    }
    json_object* entry = nullptr;
    // Entries are keyed by the decimal id, e.g. "3201".
    if (!json_object_object_get_ex(script.get(), std::to_string(request.id).c_str(), &entry)) {
        return 0;
    }
    // Handled, with no replies: the client waits and gets nothing.
    if (member_true(entry, "silent")) return 1;
    json_object* replies = nullptr;
    if (!json_object_object_get_ex(entry, "reply", &replies) ||
        !json_object_is_type(replies, json_type_array)) {
        std::fprintf(stderr, "coresim: script: entry %d has neither \"reply\" nor \"silent\"\n",
                     request.id);
        // A malformed entry still counts as handled, so the demo answer is not used either.
        return 1;
    }
    // Unusable reply objects are skipped one by one; the rest are still sent in order.
    for (size_t i = 0; i < json_object_array_length(replies); ++i) {
        sim_reply reply;
        if (parse_reply(json_object_array_get_idx(replies, i), request, reply)) {
            out.push_back(std::move(reply));
        }
    }
    return 1;
}
