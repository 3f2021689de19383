// Key notation: note names as pitch classes, key names (A Minor) and Camelot codes (8A).
// Pure functions; any thread.
#pragma once

#include "core/models/user_error.h"

#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sorvana::core {

inline const std::array<std::string, 12> NOTE_NAMES = {"C", "C#", "D", "D#", "E", "F",
                                                       "F#", "G", "G#", "A", "A#", "B"};
const std::map<std::string, std::string>& MAJOR_CAMELOT();
const std::map<std::string, std::string>& MINOR_CAMELOT();

// A mode whose lower-case form begins with "min" is minor; every other mode is major.
bool is_minor_mode(const std::string& mode);
// Throws std::out_of_range for a root that is not one of NOTE_NAMES (flats included).
std::string to_camelot(const std::string& root, const std::string& mode);
std::string display_key(const std::string& root, const std::string& mode);
// (root, "minor"|"major"); throws UserError "Ma Camelot khong hop le: {code}".
std::pair<std::string, std::string> from_camelot(const std::string& code);
// The 24 codes in wheel order: 1A, 1B, 2A, 2B, …, 12A, 12B.
const std::vector<std::string>& camelot_codes();

}  // namespace sorvana::core
