/*
 * Reads members of a parsed JSON request with json-c, either leniently through json-c's own
 * conversions or strictly by JSON type, and writes reply members. int32_from_text backs the strict
 * integer check for numbers sent as text. json_members_well_typed applies the strict checks to a
 * route's member list before the route reads any values. copy_cut is the shared bounded copy for
 * fixed-size fields.
 */
#include "webcgi/frame/json_input.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Accepts only a whole decimal text within the int32 range: "-5" gives -5, while "", "12x" and
// "3000000000" are refused and out is left as it was.
bool int32_from_text(const char* text, int32_t* out) {
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX) {
        return false;
    }
    *out = static_cast<int32_t>(value);
    return true;
}

}  // namespace

json_object* json_parse_object(const char* argument) {
    if (!argument) return nullptr;
    json_object* object = json_tokener_parse(argument);
    // Valid JSON that is not an object, such as an array or a number, is released and refused, so
    // callers only ever hold an object.
    if (object && !json_object_is_type(object, json_type_object)) {
        json_object_put(object);
        return nullptr;
    }
    return object;
}

bool json_has(json_object* object, const char* key) {
    return object && json_object_object_get_ex(object, key, nullptr);
}

int32_t json_int(json_object* object, const char* key, int32_t fallback) {
    json_object* member = nullptr;
    if (!object || !json_object_object_get_ex(object, key, &member)) return fallback;
    return json_object_get_int(member);
}

size_t json_text(json_object* object, const char* key, char* out, size_t size) {
    // out is emptied first, so an absent member leaves "" behind.
    if (size > 0) out[0] = '\0';
    json_object* member = nullptr;
    if (!object || !json_object_object_get_ex(object, key, &member) || !member) return 0;
    const char* text = json_object_get_string(member);
    if (!text) return 0;
    if (size > 0) std::snprintf(out, size, "%s", text);
    // Returning the full length lets callers detect a cut: "abcdef" with size 4 stores "abc" and
    // returns 6.
    return std::strlen(text);
}

bool json_strict_int(json_object* object, const char* key, int32_t* out) {
    json_object* member = nullptr;
    if (!json_object_object_get_ex(object, key, &member)) return false;
    // A JSON integer outside the int32 range fails instead of wrapping around.
    if (json_object_is_type(member, json_type_int)) {
        int64_t value = json_object_get_int64(member);
        if (value < INT32_MIN || value > INT32_MAX) return false;
        *out = static_cast<int32_t>(value);
        return true;
    }
    if (json_object_is_type(member, json_type_string)) {
        return int32_from_text(json_object_get_string(member), out);
    }
    return false;
}

bool json_is_text(json_object* object, const char* key) {
    json_object* member = nullptr;
    return json_object_object_get_ex(object, key, &member) &&
           json_object_is_type(member, json_type_string);
}

bool json_has_text(json_object* object, const char* key) {
    json_object* member = nullptr;
    return json_object_object_get_ex(object, key, &member) &&
           json_object_is_type(member, json_type_string) && json_object_get_string_len(member) > 0;
}

bool json_members_well_typed(json_object* request, std::span<const member_spec> members) {
    for (const member_spec& member : members) {
        // Absent members pass. Only a present member of the wrong kind fails the whole check.
        if (!json_object_object_get_ex(request, member.key, nullptr)) continue;
        int32_t ignored = 0;
        bool fits = member.kind == member_kind::integer ? json_strict_int(request, member.key, &ignored)
                                                      : json_is_text(request, member.key);
        if (!fits) return false;
    }
    return true;
}

void json_add_int(json_object* object, const char* key, int64_t value) {
    json_object_object_add(object, key, json_object_new_int64(value));
}

void json_add_text(json_object* object, const char* key, const char* text) {
    json_object_object_add(object, key, json_object_new_string(text ? text : ""));
}

void copy_cut(char* out, size_t size, const char* text) {
    if (size == 0) return;
    // At most size - 1 bytes of text are looked at. With size 4, "abcdef" gives "abc", and a null
    // text gives "".
    size_t length = text ? strnlen(text, size - 1) : 0;
    if (length > 0) std::memcpy(out, text, length);
    out[length] = '\0';
}
