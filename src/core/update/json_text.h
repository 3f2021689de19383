// One-line JSON in the classic style of the update hand-off files: keys in the given order,
// ", " and ": " as separators, every character outside printable ASCII written as a \u escape
// (UTF-16 surrogate pairs beyond the BMP). Internal to the update module; any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sorvana::core::detail {

// A flat object of text values, in order. Invalid UTF-8 bytes become U+FFFD.
std::string ascii_json_object(const std::vector<std::pair<std::string, std::string>>& fields);
// One JSON string literal, quotes included.
std::string ascii_json_string(const std::string& utf8);

}  // namespace sorvana::core::detail
