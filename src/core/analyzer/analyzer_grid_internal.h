// Not part of the analyzer's API: the beat grid of one track and its waveform peaks, read from the
// decoded signal and the tempo analysis. Each step of the grid says in `steps` what it decided.
// Pure functions; any number of analysis threads at once.
#pragma once

#include "core/analyzer/analyzer_tempo.h"
#include "core/models/beat_grid.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sorvana::core::detail {

// The fine onset envelope: hop GRID_HOP samples, each value the rise of the log energy of a
// GRID_WINDOW-sample window over the window just before it, at the window's start. Short
// windows place an attack to about a millisecond, where the tempo envelope's 93 ms frames cannot.
inline constexpr int GRID_HOP = 32;
inline constexpr int GRID_WINDOW = 128;
// The period is searched within this share of the tempo analysis' period, in this many steps.
inline constexpr double GRID_PERIOD_SEARCH = 0.004;
inline constexpr int GRID_PERIOD_STEPS = 80;
// A beat counts as music (for the first downbeat) when its onset reaches this share of the
// median onset of the grid's beats.
inline constexpr double GRID_FIRST_BEAT_SHARE = 0.25;
// Weight of the low band's attack beside the change of harmony in a beat's bar accent.
inline constexpr double GRID_LOW_ACCENT_WEIGHT = 0.25;

struct GridPartFit {
    double start = 0.0;          // seconds: where the part begins
    double end = 0.0;
    double seed_bpm = 0.0;       // the tempo analysis' tempo of the part
    double period = 0.0;         // seconds, the best fit before rounding
    double bpm = 0.0;            // two decimals
    double phase = 0.0;          // seconds after `start` of the first grid beat
    double first_beat = 0.0;     // seconds: the first beat the music plays
    int beats_per_bar = 4;
    int bar_phase = 0;           // which beat of the bar the first beat is (0 = downbeat)
    std::vector<double> phase_scores;  // mean accent per bar phase
    double first_downbeat = 0.0;
};

struct GridAnalysis {
    std::vector<GridPartFit> parts;
    std::vector<GridSegment> segments;
    std::optional<double> first_downbeat;
    std::optional<double> bpm;
    std::vector<std::string> steps;
};

std::vector<float> fine_onset_envelope(std::span<const float> y);

// The beat period and phase of one part, searched around `seed_bpm` on the fine envelope, and the
// phase again for the period rounded to two decimals (the grid a DJ program keeps).
GridPartFit fit_grid_part(std::span<const float> fine, int sr, double start, double end, double seed_bpm);

// Accent of each beat at `beat_times`: the change of the harmony (pitch-class spectrum between
// the middle of a beat and the middle of the one before) and the low band's attack, each as a
// z-score over the beats.
std::vector<double> beat_accents(std::span<const float> y, int sr, const std::vector<double>& beat_times);

// The bar phase whose beats carry the most accent on average, with the mean of each phase.
int strongest_bar_phase(const std::vector<double>& accents, int beats_per_bar, std::vector<double>* scores);

// The whole grid. `tempo_envelope` is the tempo analysis' hop-256 envelope (for the tempo of the
// part after a transition); `duration` the signal's length in seconds.
GridAnalysis analyze_beat_grid(std::span<const float> y, int sr, const TempoAnalysis& tempo,
                               std::span<const float> tempo_envelope);

nlohmann::ordered_json grid_diagnostics_json(const GridAnalysis& grid);

// WAVEFORM_PEAK_COUNT peaks of |y| (full scale 255, at least 1) over the whole track of
// `duration` seconds; a slice beyond the decoded signal (only the first minutes are analysed) is
// 0. None for an empty signal.
std::vector<std::uint8_t> waveform_peaks(std::span<const float> y, int sr, double duration);

}  // namespace sorvana::core::detail
