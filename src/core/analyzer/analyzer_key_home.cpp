// Where a piece starts says where it lives: a progression such as i-VII-VI-VII or I-V-IV-V holds
// exactly the notes of a key a fifth or a relative away, and the profiles, which weigh the whole
// scale, cannot tell them apart. The chord the music opens on can.
#include "core/analyzer/analyzer_constants.h"
#include "core/analyzer/analyzer_key_internal.h"
#include "dsp/array_math.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sorvana::core::detail {

namespace {

int interval_above(int root, int tonic) { return ((root - tonic) % 12 + 12) % 12; }

// Distance of two Camelot numbers around the wheel (0 ... 6).
int wheel_distance(int a, int b) {
    const int d = std::abs(a - b) % 12;
    return std::min(d, 12 - d);
}

}  // namespace

bool chord_belongs_to_key(KeyMode key_mode, int interval, KeyMode chord_mode) {
    const bool major_chord = chord_mode == KeyMode::Major;
    if (key_mode == KeyMode::Major) {
        switch (interval) {
            case 0: case 7: return major_chord;               // I, V
            case 2: case 4: case 9: return !major_chord;      // ii, iii, vi
            case 5: return true;                              // IV and the borrowed iv
            case 10: return major_chord;                      // borrowed bVII
            default: return false;
        }
    }
    switch (interval) {
        case 0: return !major_chord;                          // i
        case 5: case 7: return true;                          // iv or the dorian IV; v or the raised V
        case 3: case 8: case 10: return major_chord;          // III, VI, VII
        default: return false;
    }
}

double key_chord_fit(std::span<const BarObservation> observations, int index) {
    const auto [tonic, mode] = candidate_from_index(index);
    double fitting = 0.0;
    double total = 0.0;
    for (const BarObservation& o : observations) {
        total += o.clarity;
        if (chord_belongs_to_key(mode, interval_above(o.root, tonic), o.mode)) fitting += o.clarity;
    }
    return total > 1e-12 ? fitting / total : 0.0;
}

int opening_bass_root(const dsp::Matrix& bass_chroma, std::span<const float> rms, double bpm, int sr) {
    if (bass_chroma.cols == 0 || rms.empty()) return -1;
    std::vector<double> levels(rms.begin(), rms.end());
    const double reference = std::max(dsp::percentile(levels, 90.0), 1e-9);
    std::size_t start = 0;
    while (start < rms.size() && rms[start] < OPENING_LEVEL * reference) ++start;
    if (start >= rms.size() || start >= bass_chroma.cols) return -1;
    const double seconds = bpm > 0.0 ? OPENING_BEATS * 60.0 / bpm : OPENING_SECONDS_WITHOUT_TEMPO;
    const auto frames = static_cast<std::size_t>(std::max(1L, std::lround(seconds * sr / KEY_HOP_LENGTH)));
    const PitchVector v = mean_chroma(bass_chroma, start, std::min(bass_chroma.cols, start + frames));
    if (*std::max_element(v.begin(), v.end()) <= 1e-12) return -1;
    return static_cast<int>(std::max_element(v.begin(), v.end()) - v.begin());
}

int opening_key(std::span<const BarObservation> observations, int opening_root, int chosen) {
    const auto [root, mode] = candidate_from_index(chosen);
    if (opening_root < 0 || opening_root == root || observations.empty()) return chosen;

    // The opening chord's mode, as the bars rooted on it sound.
    double major = 0.0;
    double minor = 0.0;
    for (const BarObservation& o : observations) {
        if (o.root == opening_root) (o.mode == KeyMode::Major ? major : minor) += o.clarity;
    }
    const int opening = candidate_index(opening_root, minor > major ? KeyMode::Minor : KeyMode::Major);

    // Only a key that explains the chords about as well, and shares most of the scale.
    if (key_chord_fit(observations, opening) < key_chord_fit(observations, chosen) - OPENING_FIT_TOLERANCE) return chosen;
    const int from = camelot_number_of(chosen);
    const int to = camelot_number_of(opening);
    if (wheel_distance(from, to) > OPENING_MAX_WHEEL_STEPS) return chosen;

    // A relative pair shares every chord; there a final tonic chord outweighs the opening one.
    if (from == to) {
        const BarObservation& last = observations.back();
        if (last.root == root && last.mode == mode && last.clarity >= OPENING_FINAL_CHORD_CLARITY) return chosen;
    }
    return opening;
}

}  // namespace sorvana::core::detail
