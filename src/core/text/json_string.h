// JSON string literals for the files the core writes by hand: the history file keeps UTF-8 text
// as it is; the update hand-off files write everything outside printable ASCII as \u escapes.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace sorvana::core {

enum class JsonEscape {
    // Control characters escaped, other text as it is; a byte that is not UTF-8 (a Latin-1 file
    // name) as the escape \udc80…\udcff of that byte, which the history reader and Python's
    // surrogateescape turn back into the byte.
    Utf8,
    // Also DEL and every non-ASCII character as \u escapes (surrogate pairs beyond the BMP); bytes
    // that are not UTF-8 as U+FFFD.
    Ascii,
};

// Appends one string literal, quotes included.
void append_json_string(std::string& out, std::string_view utf8, JsonEscape escape);

}  // namespace sorvana::core
