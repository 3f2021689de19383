// JSON string literals for the files the core writes by hand: the history file keeps UTF-8 text
// as it is; the update hand-off files write everything outside printable ASCII as \u escapes.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace sorvana::core {

enum class JsonEscape {
    Utf8,   // control characters escaped, other text as it is
    Ascii,  // also DEL and every non-ASCII character as \u escapes (surrogate pairs beyond the BMP)
};

// Appends one string literal, quotes included. Bytes that are not UTF-8 are written as U+FFFD.
void append_json_string(std::string& out, std::string_view utf8, JsonEscape escape);

}  // namespace sorvana::core
