// Energy rating 1 .. 10 of one track with the 23 features that explain it, and the per-30 s
// energy curve kept for diagnostics. Pure functions; any number of analysis threads at once.
#pragma once

#include <array>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace sorvana::core {

// The feature names in the order the rating reports them.
inline constexpr std::array<const char*, 23> ENERGY_FEATURE_KEYS = {
    "energy_score",     "rms_db",          "rms_p90_db",       "spectral_centroid", "onset_activity",
    "onset_p95",        "bass_ratio",      "high_ratio",       "spectral_flatness", "dynamic_range_db",
    "onset_density",    "spectral_flux",   "rhythm_density",   "transient",         "bass_activity",
    "section_peak",     "section_contrast", "speed_drive",     "sustained_lift",    "quiet_low_drive",
    "arrangement_lift", "motion_gate",     "low_motion_penalty"};

using EnergyFeatures = std::vector<std::pair<std::string, double>>;  // ENERGY_FEATURE_KEYS order

struct EnergyRating {
    int energy = 1;
    EnergyFeatures features;
    bool operator==(const EnergyRating&) const = default;
};

struct EnergyTimelineEntry {
    double start_seconds = 0.0;
    double end_seconds = 0.0;
    int energy = 1;
    double rms_db = 0.0;
    double onset = 0.0;
    double low_transient = 0.0;
    double high_density = 0.0;
    bool operator==(const EnergyTimelineEntry&) const = default;
};

// y: the decoded mono signal; bpm: 0 when the track has no tempo; onset_envelope: the hop-512
// energy envelope of the tempo analysis.
EnergyRating calculate_energy(std::span<const float> y, int sr, double bpm, std::span<const float> onset_envelope);

}  // namespace sorvana::core
