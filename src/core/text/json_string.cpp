#include "core/text/json_string.h"

#include "core/text/utf8.h"

namespace sorvana::core {

namespace {
void append_u(std::string& out, unsigned unit) {
    static const char* HEX = "0123456789abcdef";
    out += "\\u";
    // Highest digit first: 0xe9 gives 00e9.
    for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(unit >> shift) & 0xF];
}
}  // namespace

void append_json_string(std::string& out, std::string_view utf8, JsonEscape escape) {
    out += '"';
    // No increment here: each branch must move i forward itself.
    for (std::size_t i = 0; i < utf8.size();) {
        if (escape == JsonEscape::Utf8 && utf8_sequence_length(utf8, i) == 0) {
            append_u(out, 0xDC00 + static_cast<unsigned char>(utf8[i++]));
            continue;
        }
        const char32_t cp = next_code_point(utf8, i);
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (cp >= 0x20 && (cp < 0x7F || escape == JsonEscape::Utf8)) {
                    append_utf8(out, cp);
                } else if (cp < 0x10000) {
                    append_u(out, static_cast<unsigned>(cp));
                } else {
                    const char32_t v = cp - 0x10000;
                    append_u(out, 0xD800 + static_cast<unsigned>(v >> 10));
                    append_u(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
                }
        }
    }
    out += '"';
}

}  // namespace sorvana::core
