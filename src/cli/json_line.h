// One JSON value as a line of the commands' JSON-lines output. File names need not be UTF-8 on
// Linux: their bytes are kept as the escapes \udc80…\udcff (which Python's surrogateescape and
// the history reader turn back into the same bytes), where a plain dump would write U+FFFD.
// Any thread.
#pragma once

#include "core/text/json_string.h"

#include <nlohmann/json.hpp>

#include <string>

namespace sorvana::cli {

// Compact, as nlohmann's dump(-1) writes it.
template <class Json>
void append_json(std::string& out, const Json& j) {
    if (j.is_object()) {
        out += '{';
        bool first = true;
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (!first) out += ',';
            first = false;
            core::append_json_string(out, it.key(), core::JsonEscape::Utf8);
            out += ':';
            append_json(out, it.value());
        }
        out += '}';
    } else if (j.is_array()) {
        out += '[';
        for (std::size_t i = 0; i < j.size(); ++i) {
            if (i) out += ',';
            append_json(out, j[i]);
        }
        out += ']';
    } else if (j.is_string()) {
        core::append_json_string(out, j.template get_ref<const std::string&>(), core::JsonEscape::Utf8);
    } else {
        out += j.dump();
    }
}

template <class Json>
std::string json_line(const Json& j) {
    std::string out;
    append_json(out, j);
    return out + '\n';
}

}  // namespace sorvana::cli
