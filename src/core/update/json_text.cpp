#include "core/update/json_text.h"

#include "core/text/json_string.h"

namespace sorvana::core::detail {

std::string ascii_json_string(const std::string& utf8) {
    std::string out;
    append_json_string(out, utf8, JsonEscape::Ascii);
    return out;
}

std::string ascii_json_object(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out = "{";
    for (size_t k = 0; k < fields.size(); ++k) {
        if (k) out += ", ";
        out += ascii_json_string(fields[k].first) + ": " + ascii_json_string(fields[k].second);
    }
    return out + "}";
}

}  // namespace sorvana::core::detail
