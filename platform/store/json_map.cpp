// JSON form of declared records: one member per field with a JSON key, in declaration order.
#include <cstring>

#include "platform/store/store_decl.h"

namespace {

// Turns the field's bytes at source into a new JSON value chosen by field.type. Numbers are read
// with memcpy, so the field needs no particular alignment inside the record buffer. A blob becomes
// an array of element_count nested records. Element i starts at source + i * field.element->size
// and is converted by store_record_to_json with the same options. A type outside the switch yields
// nullptr.
json_object* field_to_json(const store_field& field, const unsigned char* source,
                           unsigned options) {
    switch (field.type) {
        case kFieldInt32: {
            int32_t value;
            std::memcpy(&value, source, sizeof value);
            return json_object_new_int(value);
        }
        case kFieldInt64: {
            int64_t value;
            std::memcpy(&value, source, sizeof value);
            return json_object_new_int64(value);
        }
        case kFieldDouble: {
            double value;
            std::memcpy(&value, source, sizeof value);
            return json_object_new_double(value);
        }
        case kFieldText: {
            const char* text = reinterpret_cast<const char*>(source);
            // The length stops at the first NUL but never passes width - 1 bytes, so a text
            // without a terminator is still read only inside its field; a 64-byte field gives at
            // most 63 characters.
            return json_object_new_string_len(text,
                                              static_cast<int>(strnlen(text, field.width - 1)));
        }
        case kFieldBlob: {
            json_object* array = json_object_new_array_ext(static_cast<int>(field.element_count));
            for (uint32_t i = 0; i < field.element_count; ++i) {
                json_object_array_add(
                    array, store_record_to_json(*field.element, source + i * field.element->size,
                                                options));
            }
            return array;
        }
    }
    return nullptr;
}

// Integer and double members both count as numbers, so 2.0 sent for an int32 field is read through
// json_object_get_int. A string such as "2" is not a number and reads as 0.
bool is_number(json_object* value) {
    return json_object_is_type(value, json_type_int) ||
           json_object_is_type(value, json_type_double);
}

// Sets one field from a present member; a member of the wrong type reads as 0 / "".
void field_from_json(const store_field& field, json_object* value, unsigned char* target,
                     unsigned options) {
    switch (field.type) {
        case kFieldInt32: {
            int32_t number = is_number(value) ? json_object_get_int(value) : 0;
            std::memcpy(target, &number, sizeof number);
            break;
        }
        case kFieldInt64: {
            int64_t number = is_number(value) ? json_object_get_int64(value) : 0;
            std::memcpy(target, &number, sizeof number);
            break;
        }
        case kFieldDouble: {
            double number = is_number(value) ? json_object_get_double(value) : 0.0;
            std::memcpy(target, &number, sizeof number);
            break;
        }
        case kFieldText: {
            bool is_text = json_object_is_type(value, json_type_string);
            size_t length = is_text ? static_cast<size_t>(json_object_get_string_len(value)) : 0;
            // A secret field with kJsonKeepEmptySecret keeps its stored bytes when the member is
            // empty or not a string. A record written out with kJsonBlankSecrets, whose secret is
            // then "", can therefore come back without wiping the secret.
            if ((field.flags & kFieldSecret) && (options & kJsonKeepEmptySecret) && length == 0)
                break;
            // Clamping to width - 1 and zeroing the whole field first keeps the text
            // NUL-terminated and zero-padded; a 40-character string into a 33-byte field stores 32
            // characters and a NUL.
            if (length > field.width - 1) length = field.width - 1;
            std::memset(target, 0, field.width);
            if (length) std::memcpy(target, json_object_get_string(value), length);
            break;
        }
        case kFieldBlob: {
            bool is_array = json_object_is_type(value, json_type_array);
            size_t present = is_array ? json_object_array_length(value) : 0;
            for (uint32_t i = 0; i < field.element_count; ++i) {
                unsigned char* element = target + i * field.element->size;
                json_object* item = i < present ? json_object_array_get_idx(value, i) : nullptr;
                if (json_object_is_type(item, json_type_object)) {
                    store_record_from_json(*field.element, item, element, options);
                } else if (item || !is_array || (options & kJsonZeroAbsent)) {
                    std::memset(element, 0, field.element->size);
                }
            }
            break;
        }
    }
}

}  // namespace

json_object* store_record_to_json(const store_record_decl& decl, const void* record,
                                  unsigned options) {
    json_object* object = json_object_new_object();
    const auto* base = static_cast<const unsigned char*>(record);
    for (int i = 0; i < decl.field_count; ++i) {
        const store_field& field = decl.fields[i];
        // Fields without a JSON key, and blobs without an element declaration, never appear in the
        // JSON; store_record_from_json skips the same fields.
        if (!field.json_key || (field.type == kFieldBlob && !field.element)) continue;
        json_object* value;
        // Secrets are written as they are with kJsonShowSecrets, which wins over
        // kJsonBlankSecrets. With only kJsonBlankSecrets the member is the string "" whatever the
        // field's type. With neither flag the member is left out.
        if (field.flags & kFieldSecret) {
            if (options & kJsonShowSecrets) {
                value = field_to_json(field, base + field.offset, options);
            } else if (options & kJsonBlankSecrets) {
                value = json_object_new_string("");
            } else {
                continue;
            }
        } else {
            value = field_to_json(field, base + field.offset, options);
        }
        json_object_object_add(object, field.json_key, value);
    }
    return object;
}

int store_record_from_json(const store_record_decl& decl, json_object* object, void* record,
                           unsigned options) {
    // A null record or a non-object JSON value fails with kStoreBadArg before any byte is written.
    if (!record || !json_object_is_type(object, json_type_object)) return kStoreBadArg;
    auto* base = static_cast<unsigned char*>(record);
    for (int i = 0; i < decl.field_count; ++i) {
        const store_field& field = decl.fields[i];
        if (!field.json_key || (field.type == kFieldBlob && !field.element)) continue;
        json_object* value = nullptr;
        // A missing member leaves the field unchanged unless kJsonZeroAbsent is set, which zeroes
        // field.width bytes; JSON members that match no field are ignored.
        if (json_object_object_get_ex(object, field.json_key, &value)) {
            field_from_json(field, value, base + field.offset, options);
        } else if (options & kJsonZeroAbsent) {
            std::memset(base + field.offset, 0, field.width);
        }
    }
    return kStoreOk;
}
