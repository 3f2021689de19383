// Analysis values typed by the user (BPM, Camelot code, energy) applied to a record: ranges
// checked, the code normalised, tempo details that no longer hold cleared. Pure; GUI thread.
#pragma once

#include "core/models/track_result.h"

#include <string>

namespace sorvana::core {

inline constexpr const char* MANUAL_BPM_NOTE = "BPM đã được người dùng sửa thủ công; Grid Confidence không còn áp dụng.";
inline constexpr double MANUAL_BPM_MIN = 40.0, MANUAL_BPM_MAX = 260.0;
inline constexpr int MANUAL_ENERGY_MIN = 1, MANUAL_ENERGY_MAX = 10;

// "08a " → "8A"; throws UserError for a code the key notation cannot read.
std::string normalized_camelot(const std::string& code);

// Throws UserError ("BPM phải nằm trong khoảng 40–260.", "Energy phải nằm trong khoảng 1–10." or
// the key notation's message) and leaves the record unchanged when a value is out of range.
// Key confidence and the ambiguity flag stay as they were; so do the exact BPM and its details
// when `bpm` equals it at two decimals, and the key name when the code is the same.
void apply_manual_tag(TrackResult& result, double bpm, const std::string& camelot, int energy);

}  // namespace sorvana::core
