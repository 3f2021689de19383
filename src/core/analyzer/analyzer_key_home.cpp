// Where a piece starts and ends says where it lives: a progression such as i-VII-VI-VII or
// I-V-IV-V holds exactly the notes of a key a fifth or a relative away, and the profiles, which
// weigh the whole scale, cannot tell them apart. The chord the music opens on can, and a final
// held chord can better still.
#include "core/analyzer/analyzer_constants.h"
#include "core/analyzer/analyzer_key_internal.h"
#include "dsp/array_math.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace sorvana::core::detail {

namespace {

// Distance of two Camelot numbers around the wheel (0 ... 6).
int wheel_distance(int a, int b) {
    const int d = std::abs(a - b) % 12;
    return std::min(d, 12 - d);
}

// First frame at OPENING_LEVEL of the RMS reference and last frame above it, or nothing.
std::optional<std::pair<std::size_t, std::size_t>> audible_span(std::span<const float> rms) {
    if (rms.empty()) return std::nullopt;
    std::vector<double> levels(rms.begin(), rms.end());
    const double reference = std::max(dsp::percentile(levels, 90.0), 1e-9);
    std::size_t first = 0;
    while (first < rms.size() && rms[first] < OPENING_LEVEL * reference) ++first;
    if (first >= rms.size()) return std::nullopt;
    std::size_t last = rms.size() - 1;
    while (last > first && rms[last] < OPENING_LEVEL * reference) --last;
    return std::make_pair(first, last);
}

double beat_seconds(double bpm) { return bpm > 0.0 ? 60.0 / bpm : 60.0 / OPENING_FALLBACK_BPM; }

}  // namespace

// A key the opening or final chord may name instead of `current`: one whose chords fit the bars
// about as well and that shares most of the scale.
const char* stand_in_refusal(std::span<const BarObservation> observations, int candidate, int current) {
    if (key_chord_fit(observations, candidate) < key_chord_fit(observations, current) - OPENING_FIT_TOLERANCE) {
        return "chords fit worse";
    }
    if (wheel_distance(camelot_number_of(current), camelot_number_of(candidate)) > OPENING_MAX_WHEEL_STEPS) {
        return "too far round the wheel";
    }
    return nullptr;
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
    const auto span = audible_span(rms);
    if (!span || span->first >= bass_chroma.cols) return -1;
    const std::size_t start = span->first;
    const double seconds = OPENING_BEATS * beat_seconds(bpm);
    const auto frames = static_cast<std::size_t>(std::max(1L, std::lround(seconds * sr / KEY_HOP_LENGTH)));
    const PitchVector v = mean_chroma(bass_chroma, start, std::min(bass_chroma.cols, start + frames));
    if (*std::max_element(v.begin(), v.end()) <= 1e-12) return -1;
    return static_cast<int>(std::max_element(v.begin(), v.end()) - v.begin());
}

std::optional<FinalChord> final_chord(const dsp::Matrix& chroma, std::span<const float> rms,
                                      std::span<const float> onset_envelope, double bpm, int sr) {
    const auto span = audible_span(rms);
    if (!span || onset_envelope.empty() || chroma.cols == 0) return std::nullopt;
    const std::size_t end = std::min(span->second, chroma.cols - 1);
    constexpr std::size_t ONSET_FRAMES_PER_KEY_FRAME = KEY_HOP_LENGTH / TEMPO_HOP_LENGTH;

    std::vector<double> strengths(onset_envelope.begin(), onset_envelope.end());
    const double reference = dsp::percentile(strengths, 90.0);
    if (reference <= 0.0) return std::nullopt;
    const std::size_t onset_end = std::min(onset_envelope.size() - 1, (end + 1) * ONSET_FRAMES_PER_KEY_FRAME);
    std::size_t last_onset = onset_end;
    while (last_onset > 0 && onset_envelope[last_onset] < FINAL_ONSET_LEVEL * reference) --last_onset;
    const double beat_frames = beat_seconds(bpm) * sr / TEMPO_HOP_LENGTH;
    if (static_cast<double>(onset_end - last_onset) / beat_frames < FINAL_MIN_TAIL_BEATS) return std::nullopt;

    const std::size_t begin = last_onset / ONSET_FRAMES_PER_KEY_FRAME + 1;
    if (end + 1 < begin + 2) return std::nullopt;
    PitchVector median{};
    std::vector<double> column(end + 1 - begin);
    for (std::size_t pc = 0; pc < 12; ++pc) {
        for (std::size_t t = begin; t <= end; ++t) column[t - begin] = chroma(pc, t);
        median[pc] = dsp::median(column);
    }
    const auto ranked = rank_triad_candidates(median);
    FinalChord out;
    out.index = candidate_index(ranked[0].root, ranked[0].mode);
    out.clarity = std::clamp(0.2 + (ranked[0].score - ranked[1].score) / 0.25, 0.15, 1.0);
    return out;
}

KeyRuleOutcome opening_key_rule(std::span<const BarObservation> observations, int opening_root, int chosen) {
    const auto [root, mode] = candidate_from_index(chosen);
    if (opening_root < 0 || observations.empty()) return {chosen, false, "no opening root"};
    if (opening_root == root) return {chosen, true, "opens on the tonic"};

    // The opening chord's mode, as the bars rooted on it sound. A root the bars hardly ever rest on
    // (a tuned kick under a drum intro, a pickup note) names nothing.
    double major = 0.0;
    double minor = 0.0;
    double total = 0.0;
    for (const BarObservation& o : observations) {
        total += o.clarity;
        if (o.root == opening_root) (o.mode == KeyMode::Major ? major : minor) += o.clarity;
    }
    if (major + minor < OPENING_MIN_BAR_SHARE * total) return {chosen, true, "bars seldom rest on it"};
    const int opening = candidate_index(opening_root, minor > major ? KeyMode::Minor : KeyMode::Major);

    if (const char* refused = stand_in_refusal(observations, opening, chosen)) return {chosen, true, refused};

    // A relative pair shares every chord; there a final tonic chord outweighs the opening one.
    if (camelot_number_of(opening) == camelot_number_of(chosen)) {
        const BarObservation& last = observations.back();
        if (last.root == root && last.mode == mode && last.clarity >= OPENING_FINAL_CHORD_CLARITY) {
            return {chosen, true, "last bar holds the tonic"};
        }
    }
    return {opening, true, nullptr};
}

KeyRuleOutcome final_chord_rule(std::span<const BarObservation> observations, const std::optional<FinalChord>& final,
                                int opening_root, int current) {
    if (!final) return {current, false, "no held final chord"};
    if (final->index == current) return {current, true, "ends on the key's tonic chord"};
    if (final->clarity < FINAL_MIN_CLARITY) return {current, true, "final chord unclear"};
    const auto [root, mode] = candidate_from_index(current);
    if (candidate_from_index(final->index).first == root) {
        if (final->clarity >= FINAL_PARALLEL_CLARITY) return {final->index, true, nullptr};
        return {current, true, "parallel final chord not clear enough"};
    }
    // A piece that opened on the current tonic and ends elsewhere has modulated; its key is the one
    // it opened in. A relative pair shares its opening chords, so there the ending decides.
    if (opening_root == root && camelot_number_of(final->index) != camelot_number_of(current)) {
        return {current, true, "opened on the tonic: modulated"};
    }
    if (const char* refused = stand_in_refusal(observations, final->index, current)) {
        return {current, true, refused};
    }
    return {final->index, true, nullptr};
}

int opening_key(std::span<const BarObservation> observations, int opening_root, int chosen) {
    return opening_key_rule(observations, opening_root, chosen).index;
}

int final_chord_key(std::span<const BarObservation> observations, const std::optional<FinalChord>& final,
                    int opening_root, int current) {
    return final_chord_rule(observations, final, opening_root, current).index;
}

}  // namespace sorvana::core::detail
