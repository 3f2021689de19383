// Key notation: note names as pitch classes, key names (A Minor) and Camelot codes (8A).
// Pure functions; any thread.
#pragma once

#include "core/models/state_text.h"
#include "core/models/user_error.h"

#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvana::core {

inline const std::array<std::string, 12> NOTE_NAMES = {"C", "C#", "D", "D#", "E", "F",
                                                       "F#", "G", "G#", "A", "A#", "B"};
const std::map<std::string, std::string>& MAJOR_CAMELOT();
const std::map<std::string, std::string>& MINOR_CAMELOT();

// Throws std::out_of_range for a root that is not one of NOTE_NAMES (flats included).
std::string to_camelot(const std::string& root, KeyMode mode);
// "A Minor", "C# Major"; the root is not checked.
std::string display_key(const std::string& root, KeyMode mode);
// Mode texts count as minor when they begin with "min" in any letter case (key_mode_from_text).
std::string to_camelot(const std::string& root, std::string_view mode);
std::string display_key(const std::string& root, std::string_view mode);
// (root, mode); throws UserError "Ma Camelot khong hop le: {code}".
std::pair<std::string, KeyMode> from_camelot(const std::string& code);
// The key of a Camelot code as the key tag spells it: the code itself, the Open Key code (8A is
// 1m, 8B is 1d) or the ID3 key frame's convention (Am, F#, C#m; sharps only). Throws UserError
// like from_camelot.
std::string key_tag_text(const std::string& camelot, TagKeyNotation notation);
// The 24 codes in wheel order: 1A, 1B, 2A, 2B, …, 12A, 12B.
const std::vector<std::string>& camelot_codes();

}  // namespace sorvana::core
