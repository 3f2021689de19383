// Not part of the analyzer's API: internal steps, declared for the analyzer's own units and tests.
// The steps of the tempo analysis: the shared onset envelopes, the lag scoring, octave matching,
// local windows, the transition split and the beat-grid evidence. Pure functions; any thread.
#pragma once

#include "core/analyzer/analyzer_tempo.h"
#include "dsp/matrix.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sorvana::core::detail {

// 60 * 22050 / 256: converts a lag in hop-256 frames to BPM.
inline constexpr double TEMPO_LAG_TO_BPM = 5167.96875;
// Envelope frames per second at hop 256.
inline constexpr double TEMPO_FRAMES_PER_SECOND = 86.1328125;
inline constexpr int TEMPO_MAX_LAG = 92;  // 93 lags: the largest whole lag above 55 BPM

struct OnsetEnvelopes {
    std::vector<float> tempo;   // hop 256
    std::vector<float> energy;  // hop 512: every second column of the same spectrogram
    bool operator==(const OnsetEnvelopes&) const = default;
};

// Both envelopes from one hop-256 decibel mel spectrogram.
OnsetEnvelopes onset_envelopes(std::span<const float> y, int sr);
// The same from that mel power spectrogram (n_fft 2048, hop 256, 128 bands up to sr/2).
OnsetEnvelopes envelopes_from_mel(dsp::Matrix mel);

// r(L) = sum_n o(n) o(n + L) for L = 0 .. min(92, N - 1), in double.
std::vector<double> tempo_autocorrelation(std::span<const float> envelope);

// Log-normal preference around the band's centre (0.7 octave) times r(L); the formula for any lag >= 1.
double tempo_lag_score(const std::vector<double>& r, int lag, double centre_bpm = 120.0);

// The estimate without the error: nothing when the envelope has no usable peak. A part of a
// track passes the whole track's tempo as `reference_bpm`: its octaves join the candidates
// that may replace the peak (where the part's own pulse is unclear, its bars still may show it).
// With `steps`, the decision rules after the lag scoring record what they did.
std::optional<double> try_estimate_tempo(std::span<const float> envelope, double reference_bpm = 0.0,
                                         const BpmRange& range = {}, std::vector<RuleStep>* steps = nullptr);

// The band, the weighting, the peak and its parabola on an autocorrelation: the peak lag with its
// offset, in frames. Nothing when the peak is lag 0 or the last lag, is not finite, or is not
// positive (no lag of the band correlates: a constant or onset-free envelope).
std::optional<double> tempo_peak_lag(const std::vector<double>& r, const BpmRange& range = {});

// The beat period to a fraction of a frame, from the autocorrelation (per overlapping frame)
// at up to TEMPO_REFINE_MULTIPLES multiples of it, with lags up to half the envelope: first the
// period within TEMPO_REFINE_SEED_REACH frames of `period` whose multiples correlate best
// together, then a line through the origin and the peaks near each multiple (parabola-refined,
// weighted by height). When fewer than three quarters of the multiples show a peak or the line
// moves the period by more than TEMPO_REFINE_MAX_CHANGE frames, the same fit on the multiples of
// the bar (4 or 3 beats, whichever repeats better), then of a pair of bars, divided by its beats,
// within TEMPO_BAR_REFINE_MAX_CHANGE frames of `period` (a bar's many multiples measure the beat
// better than the whole-lag peak, which strong bar accents over soft beats pull off by more than
// a frame; the nearest dotted or triplet reading lies ten frames away); `period` itself when
// those fail too.
inline constexpr int TEMPO_REFINE_MULTIPLES = 64;
inline constexpr int TEMPO_REFINE_MIN_MULTIPLES = 4;
inline constexpr double TEMPO_REFINE_SEED_REACH = 2.0;
inline constexpr double TEMPO_REFINE_MAX_CHANGE = 1.5;
inline constexpr double TEMPO_BAR_REFINE_MAX_CHANGE = 2.0;
double refined_beat_period(std::span<const float> envelope, double period);

// A tempo at 2/3, 3/4, 4/3 or 3/2 of the peak's replaces it only when the envelope repeats one
// and two of its bars apart (4 or 3 beats) by this much more (autocorrelation over variance)
// than at the peak's own bars: syncopated grooves correlate best at a dotted beat, but only
// the true beat's bars repeat.
inline constexpr double TEMPO_RATIO_SWITCH_MARGIN = 0.15;
// ... and only to bars that repeat clearly in themselves (not a blur of two tempi), or where the
// peak's own beat repeats less, at least as clearly as that beat.
inline constexpr double TEMPO_RATIO_MIN_REPETITION = 0.5;
// A bar's repetition is looked for within this share of its lag: a peak that is no exact
// subdivision of the beat puts a candidate's bars slightly off.
inline constexpr double TEMPO_BAR_SEARCH = 0.01;

// Doubles below the band's minimum, then halves above its maximum.
double normalized_tempo(double bpm, const BpmRange& range = {});

// Of value/2, value, 2 value within 55..220, the one nearest to reference on a log scale.
double tempo_harmonic_nearest(double value, double reference);

struct LocalTempi {
    std::vector<double> values;   // octave-matched local tempi
    std::vector<double> centres;  // window centres in seconds
    bool operator==(const LocalTempi&) const = default;
};
LocalTempi local_tempo_sections(std::span<const float> envelope, double master, const BpmRange& range = {});

struct TempoTransition {
    double first = 0.0;
    double second = 0.0;
    double time = 0.0;  // seconds
    bool operator==(const TempoTransition&) const = default;
};
// Split scores this close are a tie, decided by the mean deviation of both sides.
inline constexpr double TRANSITION_SCORE_TIE = 0.05;
std::optional<TempoTransition> tempo_transition(const std::vector<double>& values,
                                                 const std::vector<double>& centres);

struct BeatGridEvidence {
    double confidence = 0.15;
    Meter meter = Meter::Uncertain;
    bool operator==(const BeatGridEvidence&) const = default;
};
BeatGridEvidence beatgrid_evidence(std::span<const float> envelope, double bpm, int sr);
// The beats of the tracker at `bpm` (hop-256 frames), or nothing when bpm is not a tempo or the
// tracker fails; the evidence read from such beats.
std::optional<std::vector<int>> tracked_beats(std::span<const float> envelope, double bpm, int sr);
BeatGridEvidence beatgrid_evidence_of(std::span<const float> envelope, double bpm, int sr,
                                      const std::optional<std::vector<int>>& tracked);

// The meter vote on the accents (envelope values) at the beats; needs >= 12 beats to say more
// than "Chưa chắc chắn" (the caller also requires the confidence).
Meter meter_from_accents(const std::vector<double>& accents);

// "Straight BPM 128.00 · Grid 91% · Meter 4/4" and its Dynamic/Transition forms.
std::string tempo_note(BpmType bpm_type, double master, double minimum, double maximum,
                        const std::optional<TempoTransition>& transition, double grid_confidence, Meter meter);

}  // namespace sorvana::core::detail
