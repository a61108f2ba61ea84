#include "webcgi/frame/json_input.h"

#include <cstdio>
#include <cstring>

json_object* json_parse_object(const char* argument) {
    if (!argument) return nullptr;
    json_object* object = json_tokener_parse(argument);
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
    if (size > 0) out[0] = '\0';
    json_object* member = nullptr;
    if (!object || !json_object_object_get_ex(object, key, &member) || !member) return 0;
    const char* text = json_object_get_string(member);
    if (!text) return 0;
    if (size > 0) std::snprintf(out, size, "%s", text);
    return std::strlen(text);
}

void json_add_int(json_object* object, const char* key, int64_t value) {
    json_object_object_add(object, key, json_object_new_int64(value));
}

void json_add_text(json_object* object, const char* key, const char* text) {
    json_object_object_add(object, key, json_object_new_string(text ? text : ""));
}

void copy_cut(char* out, size_t size, const char* text) {
    if (size == 0) return;
    size_t length = text ? strnlen(text, size - 1) : 0;
    if (length > 0) std::memcpy(out, text, length);
    out[length] = '\0';
}
