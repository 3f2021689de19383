/*
 * Trims and changes case, byte by byte for the ASCII forms and through QString for the Unicode
 * ones.
 */
#include "core/text/plain_text.h"

#include <QString>

namespace sorvana::core {

std::string trimmed_ascii(std::string_view text) {
    // [b, e) is what remains; all-space text ends with b == e and gives an empty string.
    std::size_t b = 0, e = text.size();
    while (b < e && is_ascii_space(text[b])) ++b;
    while (e > b && is_ascii_space(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

std::string without_ascii_space(std::string_view text) {
    std::string out;
    for (char c : text)
        if (!is_ascii_space(c)) out += c;
    return out;
}

std::string ascii_lower(std::string text) {
    for (char& c : text) c = ascii_lower(c);
    return text;
}

std::string ascii_upper(std::string text) {
    for (char& c : text) c = ascii_upper(c);
    return text;
}

// Bytes that are not UTF-8 come back as replacement characters, not unchanged.
std::string trimmed(const std::string& utf8) { return QString::fromUtf8(utf8).trimmed().toStdString(); }

std::string lowered(const std::string& utf8) { return QString::fromUtf8(utf8).toLower().toStdString(); }

}  // namespace sorvana::core
