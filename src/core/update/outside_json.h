// JSON that comes from outside the program (the service's answers, the protected records on
// disk) is parsed only after an iterative scan has bounded its nesting, so that no later step
// that recurses over a value (serialising, copying, comparing) can exhaust the stack, whatever
// the input. Any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace sorvana::core {

// Far beyond any policy, record or error answer; far below what recursion can bear.
inline constexpr int MAX_OUTSIDE_JSON_DEPTH = 64;

// The deepest nesting of arrays and objects in a JSON text (brackets inside strings ignored),
// scanning no further than max_depth + 1 levels.
int json_text_depth(std::string_view text, int max_depth = MAX_OUTSIDE_JSON_DEPTH);
// The nesting of a value, found without recursion.
int json_value_depth(const nlohmann::json& value);

// The parsed value; a discarded value (is_discarded()) for text that is not JSON or nests
// deeper than MAX_OUTSIDE_JSON_DEPTH.
nlohmann::json parse_outside_json(std::string_view text);

}  // namespace sorvana::core
