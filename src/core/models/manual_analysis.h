// Analysis values a user typed in by hand (the single-track editor, the batch tag editor):
// checked, normalised and taken into the record as a manual correction. Pure; any thread.
#pragma once

#include "core/models/track_result.h"

#include <string>

namespace sorvana::core {

inline constexpr const char* STATUS_MANUAL_TAG = "Đã sửa Tag";
inline constexpr const char* BPM_TYPE_MANUAL = "Manual";
inline constexpr const char* MANUAL_BPM_NOTE = "BPM đã được người dùng sửa thủ công; Grid Confidence không còn áp dụng.";

inline constexpr double MANUAL_BPM_MIN = 40.0;
inline constexpr double MANUAL_BPM_MAX = 260.0;
inline constexpr int MANUAL_ENERGY_MIN = 1;
inline constexpr int MANUAL_ENERGY_MAX = 10;

// Raises UserError for a BPM outside 40–260 (NaN included), an energy outside 1–10 or an
// unreadable Camelot code, before changing anything. The code is stored in its canonical
// form (" 08a" → "8A"); key confidence and the ambiguity flag stay as they were.
void apply_manual_analysis(TrackResult& track, double bpm, const std::string& camelot, int energy);

}  // namespace sorvana::core
