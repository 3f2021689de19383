// Not part of the analyzer's API: internal steps, declared for the analyzer's own units and tests.
// First half of the key analysis: the chroma front end, profile fits over all 24 keys, the
// section votes of each chroma method and the choice of the Camelot number, plus the beat grid
// that the mode decision reads. Pure functions of their arguments, safe on any number of threads.
#pragma once

#include "core/analyzer/analyzer_key_decision.h"
#include "dsp/matrix.h"

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace sorvana::core::detail {

// Pitch-class vectors: index 0 = C ... 11 = B.
using PitchVector = std::array<double, 12>;
using Profile = std::array<double, 12>;
// One value per key candidate: index = 2 * root + (1 for minor, 0 for major).
using KeyScores = std::array<double, 24>;
// One value per Camelot number: index n - 1 holds number n.
using CamelotNumberScores = std::array<double, 12>;


// Key profiles, tonic first, values as published.
inline constexpr Profile MAJOR_PROFILE = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
inline constexpr Profile MINOR_PROFILE = {6.33, 2.68, 3.52, 5.38, 2.6, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};
inline constexpr Profile BRAW_MAJOR_PROFILE = {1.0,    0.1573, 0.42,   0.157,  0.5296, 0.3669,
                                               0.1632, 0.7711, 0.1676, 0.3827, 0.2113, 0.2965};
inline constexpr Profile BRAW_MINOR_PROFILE = {1.0,    0.233,  0.3615, 0.3905, 0.2925, 0.3777,
                                               0.1961, 0.7425, 0.2701, 0.2161, 0.4228, 0.2272};
inline constexpr Profile MAJOR_TRIAD_PROFILE = {1.0, 0, 0, 0, 0.82, 0, 0, 0.68, 0, 0, 0, 0};
inline constexpr Profile MINOR_TRIAD_PROFILE = {1.0, 0, 0, 0.82, 0, 0, 0, 0.68, 0, 0, 0, 0};

// The three chroma methods of the key vote, in this order everywhere, with their weights.
enum KeyMethod : std::size_t { METHOD_CQT = 0, METHOD_CENS = 1, METHOD_STFT = 2 };
inline constexpr std::array<double, 3> KEY_METHOD_WEIGHTS = {0.4, 0.15, 0.45};

struct TriadCandidate {
    double score = 0.0;
    int root = 0;
    KeyMode mode = KeyMode::Major;
    bool operator==(const TriadCandidate&) const = default;
};

// Result of one chroma method's section votes.
struct SectionVotes {
    KeyScores votes{};        // sums to 1
    KeyScores early_votes{};  // first four sections only, sums to 1
    std::vector<int> tops;    // winning candidate of each section
    std::vector<double> weights;
};

// Everything the key analysis derives from the signal, on the key frame grid (hop 2048).
struct KeyChroma {
    dsp::Matrix cqt;   // 12 x T, constant-Q chroma of the harmonic part, bass partials removed
    dsp::Matrix cqt_plain;  // the same chroma without that cleaning (read by the tonic-chord check)
    dsp::Matrix cens;  // 12 x T, CENS of the CQT chroma
    dsp::Matrix stft;  // 12 x T, chroma of the harmonic power spectrum
    dsp::Matrix bass;  // 12 x T, chroma of that spectrum limited to 45 ... 500 Hz
    std::vector<float> rms;  // of the signal itself, frame 4096
};

// The settled Camelot number and the votes behind it.
struct KeyCandidates {
    std::array<SectionVotes, 3> methods;  // by KeyMethod
    KeyScores candidate_scores{};
    CamelotNumberScores number_scores{};
    std::array<int, 12> number_ranking{};  // numbers 1 ... 12, best first
    int number = 0;                        // = number_ranking[0]
    int minor_index = 0;
    int major_index = 0;
};

struct WeightedChroma {
    const dsp::Matrix* chroma = nullptr;
    double weight = 0.0;
};

// Pearson fit of a vector to a profile whose tonic sits on `root`; -1 when either side is flat.
double profile_score(const PitchVector& vector, const Profile& profile, int root);
// The 24 (fit, root, mode) triads, best first; equal fits keep generation order.
std::array<TriadCandidate, 24> rank_triad_candidates(const PitchVector& vector);
int candidate_index(int root, KeyMode mode);
std::pair<int, KeyMode> candidate_from_index(int index);
KeyScores candidate_profile_scores(const PitchVector& vector);
KeyScores softmax(const KeyScores& scores, double temperature = 0.12);
std::vector<int> section_starts(int frame_count, int block);
SectionVotes section_key_votes(const dsp::Matrix& chroma, std::span<const float> rms, int sr);
CamelotNumberScores camelot_number_scores(const KeyScores& scores);
// Numbers 1 ... 12 ranked by score, highest first, the lower number first on ties.
std::array<int, 12> rank_camelot_numbers(const CamelotNumberScores& scores);
// Camelot number (1 ... 12) of a candidate index, and the key name / code of one.
int camelot_number_of(int index);
std::string camelot_code_of(int index);
std::string key_name_of(int index);
// (minor candidate index, major candidate index) of a number given as text ("8").
std::pair<int, int> indices_for_camelot_number(const std::string& number);
// Beats of the tempo envelope (hop 256) moved onto the key grid (hop 2048); bpm <= 0 or not
// finite lets the tracker find its own tempo.
std::vector<int> key_beat_frames(std::span<const float> y, int sr, double bpm,
                                  std::span<const float> tempo_envelope);
// Beats already tracked on the tempo grid, moved onto the key grid the same way.
std::vector<int> key_frames_of_beats(std::span<const int> tempo_beats, int sr);
// The same conversion for one tempo-grid frame, without dropping negatives.
long long tempo_frame_to_key_frame(int tempo_frame, int sr);
std::vector<PitchVector> beat_vectors(const dsp::Matrix& chroma, std::span<const int> beat_frames);
std::vector<RollingKeyEntry> rolling_key_timeline(std::span<const WeightedChroma> chromas, int sr,
                                                   double window_seconds = 30.0);

// Mean over frames [begin, end) of a 12-row chroma (zeros when the range is empty).
PitchVector mean_chroma(const dsp::Matrix& chroma, std::size_t begin, std::size_t end);
// Index of the largest value, the lowest index on ties.
int argmax(const KeyScores& scores);

// Margin of the harmonic/percussive separation whose harmonic part the chroma reads.
inline constexpr double HPSS_MARGIN = 3.0;

// Chroma front end of the key analysis. `harmonic`, when given, is dsp::harmonic(y, HPSS_MARGIN)
// computed by the caller.
KeyChroma key_chroma(std::span<const float> y, int sr, std::span<const float> harmonic = {});

// The fifth partial of a low note lies two octaves and a major third above it: a loud bass in a
// minor key feeds the major third of every chord it roots. These remove, from each bin, that
// partial of the bass notes (40 ... 250 Hz) two octaves and a major third below, at
// BASS_PARTIAL_AMPLITUDE of their level (floored at 0). For a power spectrum (rows 1 + n_fft/2),
// bins in ascending order; for a CQT magnitude from C1, from the pre-cleaning values.
inline constexpr double BASS_PARTIAL_AMPLITUDE = 0.5;
void remove_bass_partials_from_power(dsp::Matrix& power, int sr);
void remove_bass_partials_from_cqt(dsp::Matrix& cqt, int bins_per_octave);

// Section votes of each method and the Camelot number with most support.
KeyCandidates key_candidates(const KeyChroma& chroma, int sr);

}  // namespace sorvana::core::detail
