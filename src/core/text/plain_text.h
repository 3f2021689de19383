// Trimming and letter case. The ASCII forms are the same in every locale (the C library's
// isspace/tolower follow it, and a Turkish one keeps "I"); the Unicode forms are for texts
// people type or tags carry. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace sorvana::core {

constexpr bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// Without ASCII white space (space, \t \n \v \f \r) at either end.
std::string trimmed_ascii(std::string_view text);
// Without any ASCII white space at all ("AB 12\n" -> "AB12").
std::string without_ascii_space(std::string_view text);
std::string ascii_lower(std::string text);
std::string ascii_upper(std::string text);

// UTF-8 text without Unicode white space at either end (a no-break space goes too).
std::string trimmed(const std::string& utf8);
// UTF-8 text in Unicode lower case.
std::string lowered(const std::string& utf8);

}  // namespace sorvana::core
