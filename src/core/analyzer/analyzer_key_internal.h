// Not part of the analyzer's API: internal steps, declared for the analyzer's own units and tests.
// The key decision: downbeat phases, bar chords, cadences, the relative-mode vote between a minor
// key and its relative major, the root-signal fusion and the confidence rules. Pure functions.
#pragma once

#include "core/analyzer/analyzer_key_candidates_internal.h"
#include "core/analyzer/analyzer_rules.h"

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace sorvana::core::detail {

using Pair = ModeShares;

struct Chord {
    int root = 0;
    KeyMode mode = KeyMode::Major;
    double clarity = 0.0;
    bool operator==(const Chord&) const = default;
};

struct BarObservation {
    int root = 0;
    KeyMode mode = KeyMode::Major;
    double clarity = 0.0;
    PitchVector bass{};  // the downbeat's bass vector, sums to 1
    bool operator==(const BarObservation&) const = default;
};

struct EvidenceComponent {
    double weight = 0.0;
    double minor = 0.0;
    double major = 0.0;
};

struct PairVote {
    double minor = 0.5;
    double major = 0.5;
    double agreement = 0.0;
    bool operator==(const PairVote&) const = default;
};

struct ModeEvidence {
    double minor_evidence = 0.5;
    double major_evidence = 0.5;
    double agreement = 0.0;
    double reliability = 0.25;
    bool conflict = false;
    int phase = 0;
    int bars = 0;
    Pair downbeat, cadence, section, triad, profile;
    std::optional<Pair> consensus;
};

struct ConfidenceInputs {
    double number_margin = 0.0;
    double method_agreement = 0.0;
    double section_agreement = 0.0;
    double root_signal_agreement = 0.0;
    double mode_agreement = 0.0;
    double mode_reliability = 0.0;
    double mode_margin = 0.0;
    double harmonic_quality = 0.0;
    bool conflict = false;
    bool parallel_switch = false;  // the tonic's chords overruled the profiles' mode
    bool home_switch = false;      // the opening or the final chord overruled the profiles' key
};

struct Confidence {
    double value = 0.0;
    bool ambiguous = false;
    bool operator==(const Confidence&) const = default;
};

Pair pair_probabilities(double a, double b);
int select_downbeat_phase(std::span<const PitchVector> beat_vectors, int minor_root, int major_root);
int generic_downbeat_phase(std::span<const PitchVector> beat_vectors);
std::vector<BarObservation> bar_observations(const dsp::Matrix& chroma, const dsp::Matrix& bass_chroma,
                                              std::span<const int> beat_positions, int phase);
std::vector<Chord> chords_of(std::span<const BarObservation> observations);
double cadence_score(std::span<const Chord> chords, int tonic, KeyMode mode);
// Totals (not shares) of the 8-bar groups.
Pair section_mode_scores(std::span<const BarObservation> observations, int minor_root, int major_root);
PairVote weighted_pair_vote(std::span<const EvidenceComponent> components);
std::optional<Pair> resolution_consensus_vote(Pair cadence, Pair triad, Pair profile);
ModeEvidence relative_mode_evidence(const dsp::Matrix& chroma, const dsp::Matrix& bass_chroma,
                                     std::span<const int> beat_positions, int minor_index, int major_index,
                                     const KeyScores& candidate_scores);
// The minor candidate when its evidence is at least the major's (minor wins a tie).
int chosen_candidate(const ModeEvidence& evidence, int minor_index, int major_index);

// Bars rooted on the tonic and share of their clarity whose triad has the other mode.
struct TonicBars {
    int count = 0;
    double other_mode_share = 0.0;
    bool operator==(const TonicBars&) const = default;
};
inline constexpr int PARALLEL_MIN_TONIC_BARS = 4;
inline constexpr double PARALLEL_MIN_SHARE = 0.6;
TonicBars tonic_bars(std::span<const BarObservation> observations, int tonic, KeyMode mode);
// The profiles weigh a piece's whole scale and can settle on the parallel key's (borrowed bVI and
// bVII chords, a bass's partials on the major third); the tonic's own chords decide the mode.
// True when at least PARALLEL_MIN_TONIC_BARS bars rooted on the tonic, and PARALLEL_MIN_SHARE
// of their clarity, hold the other mode's triad, in the cleaned and in the plain chroma alike.
bool tonic_bars_favour_parallel(std::span<const BarObservation> cleaned, std::span<const BarObservation> plain,
                                int tonic, KeyMode mode);
// The opening tonic check: the bass root the music opens on, over OPENING_BEATS beats from the
// first frame at OPENING_LEVEL of the RMS reference, may name the home of a key whose chords fit
// the bars as well as the chosen key's, when it lies within OPENING_MAX_WHEEL_STEPS on the wheel
// and the bars rest on that root often enough.
inline constexpr double OPENING_LEVEL = 0.1;
inline constexpr double OPENING_BEATS = 2.0;
inline constexpr double OPENING_FALLBACK_BPM = 120.0;  // beat length when no tempo was found
inline constexpr double OPENING_FIT_TOLERANCE = 0.15;
inline constexpr double OPENING_MIN_BAR_SHARE = 0.1;  // of the bars' clarity rooted on the opening root
inline constexpr int OPENING_MAX_WHEEL_STEPS = 2;
inline constexpr double OPENING_FINAL_CHORD_CLARITY = 0.5;
// (root - tonic) mod 12.
int interval_above(int root, int tonic);
// Whether a triad (interval above the tonic, mode) is a chord of the key: the diatonic triads,
// the major key's borrowed iv and bVII, the minor key's dorian IV and raised V.
bool chord_belongs_to_key(KeyMode key_mode, int interval, KeyMode chord_mode);
// A chord's weight in a key's chord score; a chord that is no chord of the key weighs this, and
// so does a borrowed one in the relative-mode and fusion scores.
inline constexpr double UNLISTED_CHORD_WEIGHT = -0.1;
double chord_weight(KeyMode key_mode, int interval, KeyMode chord_mode);

// Clarity-weighted share of the bars whose chord belongs to the key.
double key_chord_fit(std::span<const BarObservation> observations, int index);
// -1 when the signal never becomes audible or carries no bass.
int opening_bass_root(const dsp::Matrix& bass_chroma, std::span<const float> rms, double bpm, int sr);
// What a rule of the key chain made of the current key: the key it leaves, whether it had anything
// to judge, and the guard that refused a change (nullptr when it changed the key or had nothing).
struct KeyRuleOutcome {
    int index = 0;
    bool ran = false;
    const char* refused = nullptr;
};
// Nothing when `candidate` may stand in for `current` (its chords fit as well and it lies near on
// the wheel), else the guard that refuses it.
const char* stand_in_refusal(std::span<const BarObservation> observations, int candidate, int current);
// The key to report: the opening root's key when the check above allows it, else `chosen`.
KeyRuleOutcome opening_key_rule(std::span<const BarObservation> observations, int opening_root, int chosen);
int opening_key(std::span<const BarObservation> observations, int opening_root, int chosen);

// A held final chord: the audible signal ends with FINAL_MIN_TAIL_BEATS or more beats free of
// onsets at FINAL_ONSET_LEVEL of the onset envelope's 90th percentile; its chord is the triad of
// the chroma's median over that tail, with a bar's clarity.
inline constexpr double FINAL_ONSET_LEVEL = 0.5;
inline constexpr double FINAL_MIN_TAIL_BEATS = 2.0;
inline constexpr double FINAL_MIN_CLARITY = 0.3;
inline constexpr double FINAL_PARALLEL_CLARITY = 0.7;
struct FinalChord {
    int index = 0;  // candidate index of the chord's own key
    double clarity = 0.0;
    bool operator==(const FinalChord&) const = default;
};
std::optional<FinalChord> final_chord(const dsp::Matrix& chroma, std::span<const float> rms,
                                      std::span<const float> onset_envelope, double bpm, int sr);
// The final chord's key replaces `current` when it is the parallel key (clarity at least
// FINAL_PARALLEL_CLARITY), or a key whose chords fit as well within OPENING_MAX_WHEEL_STEPS,
// unless the piece opened on the current tonic and ends outside its Camelot number.
KeyRuleOutcome final_chord_rule(std::span<const BarObservation> observations, const std::optional<FinalChord>& final,
                                int opening_root, int current);
int final_chord_key(std::span<const BarObservation> observations, const std::optional<FinalChord>& final,
                    int opening_root, int current);

// The decision rules after the scoring, in the order they run: each may change the key it is
// handed, and records what it did.
struct KeyRuleInput {
    std::span<const BarObservation> bars;        // of the cleaned chroma
    std::span<const BarObservation> plain_bars;  // of the chroma without the bass-partial cleaning
    int opening_root = -1;
    std::optional<FinalChord> final;
};
using KeyRule = KeyRuleOutcome (*)(const KeyRuleInput& input, int current);
struct KeyRuleEntry {
    RuleInfo info;
    KeyRule apply;
};
inline constexpr std::size_t KEY_RULE_COUNT = 3;
extern const std::array<KeyRuleEntry, KEY_RULE_COUNT> KEY_RULES;
struct KeyChain {
    int index = 0;
    bool parallel_switch = false;  // the parallel-mode rule changed the key
    int settled = 0;               // the key after the parallel-mode rule
    std::vector<RuleStep> steps;
};
KeyChain run_key_rules(const KeyRuleInput& input, int chosen);
KeyScores weighted_chord_scores(std::span<const BarObservation> observations);
RootFusion root_signal_fusion(const KeyScores& candidate_scores, const dsp::Matrix& chroma,
                               const dsp::Matrix& bass_chroma, std::span<const int> beat_positions, int sr);

// Share of the method weights whose own votes put `number` first.
double method_agreement(const KeyCandidates& candidates);
// Weighted share of all sections whose top candidate has the chosen number.
double section_agreement(const KeyCandidates& candidates);
// max(0, first - second) / first of the ranked number scores.
double number_margin(const KeyCandidates& candidates);
// 1 - entropy / log2(12) of the time-averaged chroma.
double harmonic_quality(const dsp::Matrix& chroma);
// The confidence formula, its clip and caps, and the ambiguity rules.
Confidence key_confidence(const ConfidenceInputs& in);

}  // namespace sorvana::core::detail
