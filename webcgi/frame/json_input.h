// Reading request members: an absent member reads as 0 or "", texts are cut to their field.
//
// Lenient readers (json_has, json_int, json_text) take any JSON type as json-c converts it: use
// them where pages send loose types. Strict readers (json_strict_int, json_is_text,
// json_has_text, json_members_well_typed) count a member of the wrong JSON type as absent: use
// them for checks that must refuse a converted value. Members a json_members_well_typed check has
// accepted read the same either way, so the lenient readers then take their values.
#pragma once

#include <json-c/json.h>

#include <cstddef>
#include <cstdint>
#include <span>

// The parsed object of a handler argument, or null when the argument is null or not a JSON
// object. The caller owns the result (wrap it in json_ptr).
json_object* json_parse_object(const char* argument);

// Lenient: present, of any type.
bool json_has(json_object* object, const char* key);
// Lenient: integer value of the member (json-c conversion of other types), `fallback` when absent.
int32_t json_int(json_object* object, const char* key, int32_t fallback = 0);
// Lenient: copies the member's text (other types as their JSON text) cut to size - 1 characters;
// "" when absent. Returns its full length.
size_t json_text(json_object* object, const char* key, char* out, size_t size);
template <size_t N>
size_t json_text(json_object* object, const char* key, char (&out)[N]) {
    return json_text(object, key, out, N);
}

// Strict: true when present as a JSON integer (or a text holding one; some pages send numbers as
// texts) within the int32 range; `out` is left as it was otherwise.
bool json_strict_int(json_object* object, const char* key, int32_t* out);
// Strict: true when the member is a JSON string / a JSON string that is not empty.
bool json_is_text(json_object* object, const char* key);
bool json_has_text(json_object* object, const char* key);

// The members a route reads and their kinds, for json_members_well_typed.
enum class member_kind : uint8_t {
    integer,  // as json_strict_int accepts it
    text,     // a JSON string
};
struct member_spec {
    const char* key;
    member_kind kind;
};
// Strict: false when a listed member is present with another type; the route then refuses the
// request as a whole, so that nothing is changed from a value json-c would have converted.
bool json_members_well_typed(json_object* request, std::span<const member_spec> members);

void json_add_int(json_object* object, const char* key, int64_t value);
void json_add_text(json_object* object, const char* key, const char* text);

// Copies `text` cut to size - 1 characters (a fixed field of a record or payload).
void copy_cut(char* out, size_t size, const char* text);
template <size_t N>
void copy_cut(char (&out)[N], const char* text) {
    copy_cut(out, N, text);
}
