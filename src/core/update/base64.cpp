#include "core/update/base64.h"

namespace sorvana::core {

namespace {
const char* chars(Base64Alphabet alphabet) {
    return alphabet == Base64Alphabet::Standard
               ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
               : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

int value_of(char c, Base64Alphabet alphabet) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    const char* table = chars(alphabet);
    if (c == table[62]) return 62;
    if (c == table[63]) return 63;
    return -1;
}
}  // namespace

std::string encode_base64(std::string_view bytes, Base64Alphabet alphabet) {
    const char* table = chars(alphabet);
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest == 1) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> decode_base64_strict(std::string_view text, Base64Alphabet alphabet) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const size_t pad_here = last ? padding : 0;
        unsigned v = 0;
        for (size_t k = 0; k < 4; ++k) {
            int d = 0;
            if (k >= 4 - pad_here) {
                if (text[i + k] != '=') return std::nullopt;
            } else {
                d = value_of(text[i + k], alphabet);
                if (d < 0) return std::nullopt;
            }
            v = (v << 6) | static_cast<unsigned>(d);
        }
        out += static_cast<char>((v >> 16) & 0xff);
        if (pad_here < 2) out += static_cast<char>((v >> 8) & 0xff);
        if (pad_here < 1) out += static_cast<char>(v & 0xff);
        // The bits below the last whole byte must be zero in a canonical encoding.
        if ((pad_here == 2 && (v & 0xffff) != 0) || (pad_here == 1 && (v & 0xff) != 0)) return std::nullopt;
    }
    return out;
}

}  // namespace sorvana::core
