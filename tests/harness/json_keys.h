// The member names of a JSON object text, in their order ("" when it is not an object).
#pragma once

#include <string>
#include <vector>

namespace nvrtest {

std::vector<std::string> json_keys(const std::string& json);

}  // namespace nvrtest
