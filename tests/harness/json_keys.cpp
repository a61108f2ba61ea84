/*
 * Parses the text with json-c and collects the member names of a top-level object in iteration
 * order; any other value, or unparsable text, gives an empty list.
 */
#include "tests/harness/json_keys.h"

#include <json-c/json.h>

namespace nvrtest {

std::vector<std::string> json_keys(const std::string& json) {
    std::vector<std::string> keys;
    json_object* object = json_tokener_parse(json.c_str());
    if (object && json_object_is_type(object, json_type_object)) {
        json_object_object_foreach(object, key, value) {
            (void)value;
            keys.push_back(key);
        }
    }
    json_object_put(object);
    return keys;
}

}  // namespace nvrtest
