// UTF-8 byte sequences: the one reading of the rules (no overlong forms, no surrogates,
// nothing above U+10FFFF) for tag values, the history file and the update hand-off files.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sorvana::core {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Length (1…4) of the valid sequence that starts at byte `i`, or 0 when the byte there starts
// none (a stray continuation byte, a forbidden lead byte, a cut or overlong sequence).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

// The code point at byte `i`, moving `i` past it; U+FFFD, one byte on, where no valid sequence
// starts.
char32_t next_code_point(std::string_view text, std::size_t& i);

// Appends the code point's UTF-8 bytes (`code_point` at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// The text with every byte that starts no valid sequence dropped.
std::string valid_utf8(std::string_view bytes);

// The text with every byte that starts no valid sequence read as the Latin-1 character of that
// byte, for showing names that older systems wrote in Latin-1 ("Caf\xe9" reads "Café").
std::string readable_utf8(std::string_view bytes);

}  // namespace sorvana::core
