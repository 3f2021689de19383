// Analysis values typed by the user (BPM, Camelot code, energy) applied to a record: ranges
// checked, the code normalised, tempo details that no longer hold cleared. Pure; GUI thread.
#pragma once

#include "core/models/state_text.h"
#include "core/models/track_result.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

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

// The tempo corrections a DJ applies to an analysed BPM: the octave or the dotted reading.
enum class BpmFactor { Double, Half, ThreeHalves, TwoThirds };

template <>
struct StateTexts<BpmFactor> {
    static constexpr std::array<std::pair<BpmFactor, std::string_view>, 4> rows = {{
        {BpmFactor::Double, "×2"},
        {BpmFactor::Half, "÷2"},
        {BpmFactor::ThreeHalves, "×3/2"},
        {BpmFactor::TwoThirds, "×2/3"},
    }};
};
inline constexpr auto BPM_FACTORS = all_states<BpmFactor>();

double bpm_factor_value(BpmFactor factor);

// The record's BPM times the factor, rounded to 2 decimals, taken as a manual BPM (as typed BPMs
// are: type "Manual", tempo details cleared, status "Đã sửa Tag"); key and energy stay. Throws
// UserError and leaves the record unchanged when it has no BPM or the result leaves 40-260.
void apply_bpm_factor(TrackResult& result, BpmFactor factor);

}  // namespace sorvana::core
