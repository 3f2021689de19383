// Tempo and beat grid of one track: the master BPM with its fraction, the local tempi of 30 s
// windows, a possible tempo transition, the beat-grid confidence and the meter, all read from
// onset envelopes (never from tags). Pure functions; any number of analysis threads at once.
#pragma once

#include "core/analyzer/analyzer_rules.h"
#include "core/models/state_text.h"
#include "core/models/user_messages.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sorvana::core {

inline constexpr const char* NO_TEMPO_MESSAGE = messages::NO_STEADY_BEAT;

// The band a master tempo is normalised into, the tempo the octave preference centres on, and the
// tempi whose lags the peak is looked for in (never narrower than 70-180: a beat without
// subdivisions has no peak at an octave of itself). The default is the 70-180 BPM band centred on
// 120 BPM; bpm_range.h names the other choices.
struct BpmRange {
    double minimum = 70.0;
    double maximum = 180.0;
    double centre = 120.0;
    double search_minimum = 70.0;
    double search_maximum = 180.0;
    bool operator==(const BpmRange&) const = default;
};

struct TempoAnalysis {
    double bpm = 0.0;  // master tempo, unrounded
    BpmType bpm_type = BpmType::None;
    double minimum = 0.0;  // smallest local tempo
    double maximum = 0.0;  // largest local tempo
    double grid_confidence = 0.15;
    Meter time_signature = Meter::None;
    std::optional<double> transition_at;  // seconds; only for "Transition"
    std::string note;
    std::vector<double> local_bpms;  // one per analysed 30 s window, in window order
    // The beat tracker's frames (hop 256) at the master tempo; nothing when it could not run.
    std::optional<std::vector<int>> beats;
    // The master estimate's decision rules after the lag scoring, in order.
    std::vector<RuleStep> rules;
    bool operator==(const TempoAnalysis&) const = default;
};

// Master tempo of an onset envelope at hop 256 and 22 050 Hz. Throws UserError(NO_TEMPO_MESSAGE)
// when the envelope has no usable tempo peak.
double estimate_tempo(std::span<const float> onset_envelope, const BpmRange& range = {});

// The whole tempo analysis of a hop-256 tempo envelope. Throws UserError(NO_TEMPO_MESSAGE) only
// when the master tempo cannot be estimated.
TempoAnalysis analyze_tempo_grid(std::span<const float> tempo_envelope, int sr, const BpmRange& range = {});

}  // namespace sorvana::core
