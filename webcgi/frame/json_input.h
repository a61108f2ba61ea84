// Reading request members: an absent member reads as 0 or "", texts are cut to their field.
#pragma once

#include <json-c/json.h>

#include <cstddef>
#include <cstdint>

// The parsed object of a handler argument, or null when the argument is null or not a JSON
// object. The caller owns the result (wrap it in json_ptr).
json_object* json_parse_object(const char* argument);

bool json_has(json_object* object, const char* key);
// Integer value of the member (json-c conversion of other types), `fallback` when absent.
int32_t json_int(json_object* object, const char* key, int32_t fallback = 0);
// Copies the member's text cut to size - 1 characters; "" when absent. Returns its full length.
size_t json_text(json_object* object, const char* key, char* out, size_t size);

void json_add_int(json_object* object, const char* key, int64_t value);
void json_add_text(json_object* object, const char* key, const char* text);

// Copies `text` cut to size - 1 characters (a fixed field of a record or payload).
void copy_cut(char* out, size_t size, const char* text);
template <size_t N>
void copy_cut(char (&out)[N], const char* text) {
    copy_cut(out, N, text);
}
