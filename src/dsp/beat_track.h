// Dynamic-programming beat tracker (Ellis) with an optional tempo hint, and the autocorrelation
// tempo estimate it uses without one. Pure functions; any thread.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace sorvana::dsp {

struct BeatTrack {
    double tempo = 0.0;      // the bpm given, or the estimate; 0 when the envelope is all zero
    std::vector<int> beats;  // envelope frames, ascending
    bool operator==(const BeatTrack&) const = default;
};

// bpm: the tempo to hold (must be > 0 when given); none means estimate it. tightness 100.
BeatTrack beat_track(std::span<const float> envelope, int sr, int hop, std::optional<double> bpm,
                     bool trim = false, double tightness = 100.0);

// Tempogram-based estimate (8 s window, log-normal prior at 120 BPM, max 320 BPM): 60 sr / (hop L*).
// Returns 0 for an empty envelope.
double tempo_estimate(std::span<const float> envelope, int sr, int hop, double start_bpm = 120.0);

}  // namespace sorvana::dsp
