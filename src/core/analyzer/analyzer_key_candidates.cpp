/*
 * Builds chroma from a signal and scores it as 24 keys and 12 Camelot numbers. key_chroma
 * separates the harmonic part and derives CQT, CENS, STFT and bass chroma, plus the loudness of
 * the full signal. key_candidates lets the first three vote section by section, mixes the votes by
 * method weight and ranks the numbers. The 24-entry arrays share one index, 2 * root + 1 for
 * minor, so they can be added slot by slot. The rolling timeline and the beat vectors read chroma
 * with the same helpers at other time scales. Between calls there remain a spectrum buffer per
 * thread and a constant table of Camelot numbers.
 */
#include "core/analyzer/analyzer_key_candidates_internal.h"

#include "core/analyzer/analyzer_constants.h"
#include "core/camelot/camelot.h"
#include "dsp/array_math.h"
#include "dsp/beat_track.h"
#include "dsp/chroma.h"
#include "dsp/cqt.h"
#include "dsp/features.h"
#include "dsp/fft.h"
#include "dsp/hpss.h"
#include "dsp/rounding.h"
#include "dsp/stft.h"
#include "dsp/tuning.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace sorvana::core::detail {

namespace {

constexpr int KEY_N_FFT = 4096;
// Three bins per semitone, so a note slightly off pitch still lands near its own centre bin.
constexpr int CQT_BINS_PER_OCTAVE = 36;
constexpr double BASS_LOW_HZ = 45.0;
constexpr double BASS_HIGH_HZ = 500.0;
// Sections overlap by half, so on a long track the first four span two and a half section lengths.
constexpr int EARLY_SECTIONS = 4;
constexpr int CQT_OCTAVES = 7;
// The partial that misleads the mode (two octaves and a major third up) and the bass notes whose
// partial is removed.
constexpr std::size_t BASS_PARTIAL = 5;
// Five times these limits gives the rows that the power-spectrum cleaning touches: about 200 to
// 1250 Hz.
constexpr double BASS_PARTIAL_SOURCE_MIN_HZ = 40.0;
constexpr double BASS_PARTIAL_SOURCE_MAX_HZ = 250.0;

double sum_of(const PitchVector& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

// Takes a copy because it sorts. With twelve values the median is the mean of the sixth and
// seventh.
double median12(PitchVector v) {
    std::sort(v.begin(), v.end());
    return 0.5 * (v[5] + v[6]);
}

// Frames in a block of `seconds` on the key grid, at least 8.
int block_frames(double seconds, int sr) {
    return std::max(8, static_cast<int>(dsp::round_to_int(seconds * sr / KEY_HOP_LENGTH)));
}

// Filled once, on first use, which the language makes safe across threads. camelot_code_of must
// not call back into this table, or its initialisation would recurse.
const std::array<int, 24>& camelot_numbers() {
    static const std::array<int, 24> table = [] {
        std::array<int, 24> t{};
        // stoi stops at the letter, so "8A" gives 8.
        for (int i = 0; i < 24; ++i) t[i] = std::stoi(camelot_code_of(i));
        return t;
    }();
    return table;
}

}  // namespace


// Pearson correlation between the vector and the profile rotated to `root`, from -1 to 1. Only the
// shape counts: scaling the vector or adding a constant to it leaves the score unchanged.
double profile_score(const PitchVector& vector, const Profile& profile, int root) {
    // Sums run over sorted terms: fits that are equal in exact arithmetic (a triad without its
    // third fits major and minor alike) then compare equal, so rankings keep generation order.
    std::array<double, 12> terms{};
    const double mv = sum_of(vector) / 12.0;
    const double mp = sum_of(profile) / 12.0;
    for (int i = 0; i < 12; ++i) terms[i] = (vector[i] - mv) * (vector[i] - mv);
    std::sort(terms.begin(), terms.end());
    const double svv = std::accumulate(terms.begin(), terms.end(), 0.0);
    for (int j = 0; j < 12; ++j) terms[j] = (profile[j] - mp) * (profile[j] - mp);
    const double spp = std::accumulate(terms.begin(), terms.end(), 0.0);
    // A flat vector or profile has no correlation and would divide by zero. It gets the lowest
    // score instead, so a silent section scores -1 for all keys alike.
    if (std::sqrt(svv / 12.0) < 1e-8 || std::sqrt(spp / 12.0) < 1e-8) return -1.0;
    for (int j = 0; j < 12; ++j) {
        // Profile degree j reads the pitch class j steps above the root: degree 4 of root 9 reads
        // (4 + 9 + 12) % 12 = 1. The added 12 keeps a negative root in range.
        const int i = (j + root % 12 + 12) % 12;
        terms[j] = (vector[i] - mv) * (profile[j] - mp);
    }
    std::sort(terms.begin(), terms.end());
    return std::accumulate(terms.begin(), terms.end(), 0.0) / std::sqrt(svv * spp);
}

std::array<TriadCandidate, 24> rank_triad_candidates(const PitchVector& vector) {
    std::array<TriadCandidate, 24> out{};
    for (int root = 0; root < 12; ++root) {
        out[2 * root] = {profile_score(vector, MAJOR_TRIAD_PROFILE, root), root, KeyMode::Major};
        out[2 * root + 1] = {profile_score(vector, MINOR_TRIAD_PROFILE, root), root, KeyMode::Minor};
    }
    // Equal scores keep the lower root first, and major before minor on the same root. A flat
    // vector therefore comes back in index order.
    std::stable_sort(out.begin(), out.end(),
                     [](const TriadCandidate& a, const TriadCandidate& b) { return a.score > b.score; });
    return out;
}

// Root 9 gives 18 for major and 19 for minor; candidate_from_index undoes this for 0 to 23.
int candidate_index(int root, KeyMode mode) { return 2 * root + (mode == KeyMode::Minor ? 1 : 0); }

std::pair<int, KeyMode> candidate_from_index(int index) {
    return {index / 2, index % 2 == 1 ? KeyMode::Minor : KeyMode::Major};
}

// Blends two correlations per key, so the result stays within -1 to 1. These are not probabilities
// yet; the callers pass them through softmax.
KeyScores candidate_profile_scores(const PitchVector& vector) {
    KeyScores out{};
    for (int root = 0; root < 12; ++root) {
        out[candidate_index(root, KeyMode::Major)] = 0.65 * profile_score(vector, BRAW_MAJOR_PROFILE, root) +
                                                      0.35 * profile_score(vector, MAJOR_PROFILE, root);
        out[candidate_index(root, KeyMode::Minor)] = 0.65 * profile_score(vector, BRAW_MINOR_PROFILE, root) +
                                                      0.35 * profile_score(vector, MINOR_PROFILE, root);
    }
    return out;
}

// Turns scores into shares that sum to 1; a lower temperature favours the leader more. At
// temperature 0.1, scores of 0.9 and 0.8 weigh 1 and about 0.37 before the division. Equal scores
// give 1/24 each.
KeyScores softmax(const KeyScores& scores, double temperature) {
    const double top = *std::max_element(scores.begin(), scores.end());
    const double t = std::max(temperature, 1e-6);
    KeyScores out{};
    double total = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Measured from the top score, the exponents are never positive, so exp cannot overflow.
        // The limit of -40 leaves even hopeless keys a tiny share above zero.
        out[i] = std::exp(std::clamp((scores[i] - top) / t, -40.0, 0.0));
        total += out[i];
    }
    total = std::max(total, 1e-12);
    for (double& v : out) v /= total;
    return out;
}

// Starts of half-overlapping blocks, the last one ending exactly at the final frame. For 23 frames
// and a block of 10 they are 0, 5, 10 and 13. A track no longer than one block gets the single
// start 0, and callers must clip the block's end themselves.
std::vector<int> section_starts(int frame_count, int block) {
    if (frame_count <= block) return {0};
    // A step of 0, which a block of 1 would give, would never end the loop below.
    const int step = std::max(1, block / 2);
    const int last = frame_count - block;
    std::vector<int> starts;
    for (int s = 0; s <= last; s += step) starts.push_back(s);
    if (starts.back() != last) starts.push_back(last);
    return starts;
}

// Averages the frames from `begin` up to but not including `end`, clipped to the matrix. An empty
// range gives zeros, which profile_score treats as flat, so it favours no key.
PitchVector mean_chroma(const dsp::Matrix& chroma, std::size_t begin, std::size_t end) {
    PitchVector v{};
    end = std::min(end, chroma.cols);
    if (begin >= end) return v;
    const std::size_t rows = std::min<std::size_t>(12, chroma.rows);
    for (std::size_t r = 0; r < rows; ++r) {
        const float* row = chroma.row(r);
        double s = 0.0;
        for (std::size_t c = begin; c < end; ++c) s += row[c];
        v[r] = s / static_cast<double>(end - begin);
    }
    return v;
}

// On a tie the lowest index wins; a silent section thus reports index 0 as its top.
int argmax(const KeyScores& scores) {
    return static_cast<int>(std::max_element(scores.begin(), scores.end()) - scores.begin());
}

// Each section spreads one weighted vote over the 24 keys, and the sums are divided by the total
// weight, so `votes` and `early_votes` each sum to 1. `tops` and `weights` hold one entry per
// section in time order and must stay the same length.
SectionVotes section_key_votes(const dsp::Matrix& chroma, std::span<const float> rms, int sr) {
    const int block = block_frames(KEY_SECTION_SECONDS, sr);
    const int frames = static_cast<int>(chroma.cols);
    double reference = 1.0;
    // The 90th percentile stands for the track's loud level, so a few isolated peaks do not make
    // the rest look quiet. Without RMS data each section counts as exactly that loud.
    if (!rms.empty()) reference = std::max(dsp::percentile(rms, 90.0), 1e-9);

    SectionVotes out;
    double total_weight = 0.0;
    double early_weight = 0.0;
    const std::vector<int> starts = section_starts(frames, block);
    for (std::size_t s = 0; s < starts.size(); ++s) {
        const int start = starts[s];
        const int stop = std::min(start + block, frames);
        const PitchVector v = mean_chroma(chroma, start, stop);
        const double mean = std::max(sum_of(v) / 12.0, 1e-9);
        // How far the strongest pitch class rises above the median, relative to the mean. A flat
        // vector gives 0; a single sounding pitch class gives 1 / (1/12) = 12, which the weight
        // below cuts to 2.
        const double clarity = (*std::max_element(v.begin(), v.end()) - median12(v)) / mean;

        // The RMS may have fewer frames than the chroma. A section wholly beyond its end keeps the
        // reference loudness.
        const int rms_stop = std::min<int>(stop, static_cast<int>(rms.size()));
        double loudness = reference;
        if (rms_stop > start) {
            double acc = 0.0;
            for (int f = start; f < rms_stop; ++f) acc += rms[f];
            loudness = acc / (rms_stop - start);
        }
        loudness /= reference;

        // The weight runs from 0.15 * 0.25 = 0.0375 to 2.0 * 1.5 = 3. Quiet or unclear sections
        // count little but never nothing, and one loud, clear section cannot swamp the others
        // without limit.
        const double weight = std::clamp(clarity, 0.15, 2.0) * std::clamp(0.25 + loudness, 0.25, 1.5);
        const KeyScores probabilities = softmax(candidate_profile_scores(v), KEY_SECTION_TEMPERATURE);
        for (std::size_t i = 0; i < 24; ++i) out.votes[i] += weight * probabilities[i];
        total_weight += weight;
        // The early votes have their own weight sum. On a track of four sections or fewer they
        // equal the full votes.
        if (s < EARLY_SECTIONS) {
            for (std::size_t i = 0; i < 24; ++i) out.early_votes[i] += weight * probabilities[i];
            early_weight += weight;
        }
        out.tops.push_back(argmax(probabilities));
        out.weights.push_back(weight);
    }
    total_weight = std::max(total_weight, 1e-12);
    early_weight = std::max(early_weight, 1e-12);
    for (double& v : out.votes) v /= total_weight;
    for (double& v : out.early_votes) v /= early_weight;
    return out;
}

std::string camelot_code_of(int index) {
    const auto [root, mode] = candidate_from_index(index);
    return to_camelot(NOTE_NAMES.at(root), mode);
}

std::string key_name_of(int index) {
    const auto [root, mode] = candidate_from_index(index);
    return display_key(NOTE_NAMES.at(root), mode);
}

int camelot_number_of(int index) { return camelot_numbers().at(index); }

// Adds the minor and major key that share a number: A minor (8A) and C major (8B) both go to slot
// 7, since numbers start at 1 and slots at 0. The overall sum is unchanged.
CamelotNumberScores camelot_number_scores(const KeyScores& scores) {
    CamelotNumberScores out{};
    for (int i = 0; i < 24; ++i) out[camelot_number_of(i) - 1] += scores[i];
    return out;
}

// Returns the numbers 1 to 12 themselves, best first, not slots; equal scores keep the lower
// number first.
std::array<int, 12> rank_camelot_numbers(const CamelotNumberScores& scores) {
    std::array<int, 12> numbers{};
    std::iota(numbers.begin(), numbers.end(), 1);
    std::stable_sort(numbers.begin(), numbers.end(),
                     [&](int a, int b) { return scores[a - 1] > scores[b - 1]; });
    return numbers;
}

// Gives the minor (A) index first and the major (B) second, an order key_candidates relies on. The
// lookup needs from_camelot to spell roots as NOTE_NAMES does, because the position there is the
// root number.
std::pair<int, int> indices_for_camelot_number(const std::string& number) {
    auto index_of = [](const std::pair<std::string, KeyMode>& key) {
        const auto it = std::find(NOTE_NAMES.begin(), NOTE_NAMES.end(), key.first);
        return candidate_index(static_cast<int>(it - NOTE_NAMES.begin()), key.second);
    };
    return {index_of(from_camelot(number + "A")), index_of(from_camelot(number + "B"))};
}

long long tempo_frame_to_key_frame(int tempo_frame, int sr) {
    // Two conversions in double precision, in this order; they do not cancel exactly, and the
    // half-to-even rounding of the result depends on that (52 -> 6.500000000000001 -> 7).
    const double seconds = (static_cast<double>(tempo_frame) * TEMPO_HOP_LENGTH) / sr;
    const double key_frame = (seconds * sr) / KEY_HOP_LENGTH;
    return dsp::round_to_int(key_frame);
}

std::vector<int> key_beat_frames(std::span<const float> y, int sr, double bpm,
                                  std::span<const float> tempo_envelope) {
    std::optional<double> hint;
    // A tempo of zero, NaN or infinity gives no hint, and the tracker then runs without one.
    if (std::isfinite(bpm) && bpm > 0.0) hint = bpm;
    return key_frames_of_beats(dsp::beat_track(tempo_envelope, sr, TEMPO_HOP_LENGTH, hint, false).beats, sr);
}

// The key grid is coarser than the tempo grid, so neighbouring beats can fall on one frame: tempo
// frames 8 and 9 both become key frame 1. The result is sorted, without duplicates or negative
// frames, and may be shorter than the input.
std::vector<int> key_frames_of_beats(std::span<const int> tempo_beats, int sr) {
    std::vector<int> out;
    out.reserve(tempo_beats.size());
    for (int beat : tempo_beats) {
        const long long frame = tempo_frame_to_key_frame(beat, sr);
        if (frame >= 0) out.push_back(static_cast<int>(frame));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Averages the beat's frame with one on each side and scales the result to sum 1, so loud and soft
// beats compare equally. Silent beats and those outside the chroma are skipped, so positions in
// the result need not match `beat_frames`.
std::vector<PitchVector> beat_vectors(const dsp::Matrix& chroma, std::span<const int> beat_frames) {
    const long long frames = static_cast<long long>(chroma.cols);
    std::vector<PitchVector> out;
    out.reserve(beat_frames.size());
    for (int f : beat_frames) {
        const long long lo = std::max<long long>(0, f - 1LL);
        const long long hi = std::min<long long>(frames, f + 2LL);
        if (lo >= hi) continue;
        PitchVector v = mean_chroma(chroma, static_cast<std::size_t>(lo), static_cast<std::size_t>(hi));
        const double total = sum_of(v);
        if (total <= 1e-12) continue;
        for (double& x : v) x /= total;
        out.push_back(v);
    }
    return out;
}

// Scores each half-overlapping window by the weighted key probabilities of all the given chromas.
// The chroma pointers must be valid, since they are read without a check.
std::vector<RollingKeyEntry> rolling_key_timeline(std::span<const WeightedChroma> chromas, int sr,
                                                   double window_seconds) {
    std::vector<RollingKeyEntry> out;
    if (chromas.empty()) return out;
    std::size_t frames = chromas.front().chroma->cols;
    // Chromas may differ in length; the shortest sets the range, so each window has data from all
    // of them.
    for (const auto& c : chromas) frames = std::min(frames, c.chroma->cols);
    if (frames == 0) return out;
    const int block = block_frames(window_seconds, sr);
    for (int start : section_starts(static_cast<int>(frames), block)) {
        const int stop = std::min(start + block, static_cast<int>(frames));
        KeyScores score{};
        for (const auto& c : chromas) {
            const KeyScores p =
                softmax(candidate_profile_scores(mean_chroma(*c.chroma, start, stop)), KEY_SECTION_TEMPERATURE);
            for (std::size_t i = 0; i < 24; ++i) score[i] += c.weight * p[i];
        }
        std::array<int, 24> order{};
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return score[a] > score[b]; });
        const double top = score[order[0]];
        // The lead as a share of the top score: 0.30 against 0.24 gives 0.06 / 0.30 = 0.2. Being
        // relative, it does not depend on the weights summing to 1.
        const double margin = std::max(0.0, top - score[order[1]]) / std::max(top, 1e-12);
        RollingKeyEntry e;
        e.start_seconds = dsp::round_half_even(static_cast<double>(start) * KEY_HOP_LENGTH / sr, 2);
        e.end_seconds = dsp::round_half_even(static_cast<double>(stop) * KEY_HOP_LENGTH / sr, 2);
        e.camelot = camelot_code_of(order[0]);
        e.musical_key = key_name_of(order[0]);
        e.profile_margin = dsp::round_half_even(margin, 4);
        out.push_back(std::move(e));
    }
    return out;
}

// Subtracts from each row the level expected of the fifth partial of a bass note, read at a fifth
// of the row's frequency. Works in place, so whoever needs the original rows must copy them first.
// Fewer than two rows would leave no bin width to compute.
void remove_bass_partials_from_power(dsp::Matrix& power, int sr) {
    if (power.rows < 2 || sr <= 0) return;
    const double bin_hz = static_cast<double>(sr) / (2.0 * static_cast<double>(power.rows - 1));
    const double gain = BASS_PARTIAL_AMPLITUDE * BASS_PARTIAL_AMPLITUDE;  // power
    // A rough upper bound with two rows to spare; the check inside the loop applies the exact
    // limits. At 22050 Hz with 2049 rows it gives 232 + 2 = 234.
    const std::size_t last =
        std::min(power.rows - 1, static_cast<std::size_t>(BASS_PARTIAL_SOURCE_MAX_HZ * BASS_PARTIAL / bin_hz) + 2);
    for (std::size_t j = BASS_PARTIAL; j <= last; ++j) {
        // The source note sits between two bins: interpolate its level.
        const double source = static_cast<double>(j) / BASS_PARTIAL;
        if (source * bin_hz > BASS_PARTIAL_SOURCE_MAX_HZ || source * bin_hz < BASS_PARTIAL_SOURCE_MIN_HZ) continue;
        // Row 52 has its source at 10.4, so the level is 0.6 of row 10 plus 0.4 of row 11.
        const auto k0 = static_cast<std::size_t>(source);
        const double frac = source - static_cast<double>(k0);
        const float* s0 = power.row(k0);
        const float* s1 = power.row(std::min(k0 + 1, power.rows - 1));
        float* dst = power.row(j);
        for (std::size_t t = 0; t < power.cols; ++t) {
            const double partial = gain * ((1.0 - frac) * s0[t] + frac * s1[t]);
            dst[t] = static_cast<float>(std::max(0.0, dst[t] - partial));
        }
    }
}

// The same removal on a logarithmic axis, where the fifth partial lies a fixed number of rows up:
// 36 * log2(5) = 83.6, rounded to 84 rows or 28 semitones. Here the values are magnitudes, so the
// gain is not squared.
void remove_bass_partials_from_cqt(dsp::Matrix& cqt, int bins_per_octave) {
    const auto rows = static_cast<long long>(cqt.rows);
    const long long offset = std::llround(bins_per_octave * std::log2(static_cast<double>(BASS_PARTIAL)));
    // A CQT bin's magnitude grows with the square root of its filter length (1 / frequency), so
    // a partial at 5 f shows 1 / sqrt 5 of the level its amplitude alone would give.
    const double gain = BASS_PARTIAL_AMPLITUDE / std::sqrt(static_cast<double>(BASS_PARTIAL));
    // From the top down, so every source is read before it is cleaned itself.
    for (long long b = rows - 1; b >= 0; --b) {
        const long long src = b - offset;
        // Row 0 cannot be a source because its lower neighbour is read as well.
        if (src < 1) continue;
        if (dsp::NOTE_C1_HZ * std::exp2(static_cast<double>(src) / bins_per_octave) > BASS_PARTIAL_SOURCE_MAX_HZ) {
            // Skips rather than stops: the loop descends, so lower rows still have sources within
            // the limit.
            continue;
        }
        const float* below = cqt.row(static_cast<std::size_t>(src - 1));
        const float* at = cqt.row(static_cast<std::size_t>(src));
        const float* above = src + 1 < rows ? cqt.row(static_cast<std::size_t>(src + 1)) : nullptr;
        float* dst = cqt.row(static_cast<std::size_t>(b));
        for (std::size_t t = 0; t < cqt.cols; ++t) {
            // The source's peak may fall on either neighbour of its nominal bin.
            const double level = std::max({below[t], at[t], above ? above[t] : 0.0f});
            dst[t] = static_cast<float>(std::max(0.0, dst[t] - gain * level));
        }
    }
}

// Callers that already hold the harmonic part pass it to save the separation; an empty span has it
// computed here. The steps below depend on their order, as both cleanings overwrite their input.
KeyChroma key_chroma(std::span<const float> y, int sr, std::span<const float> harmonic) {
    KeyChroma out;
    std::vector<float> own;
    if (harmonic.empty()) {
        own = dsp::harmonic(y, HPSS_MARGIN);
        // The span only views `own`, which is declared outside this block so that it outlives the
        // later reads.
        harmonic = own;
    }
    const double cqt_tuning = dsp::estimate_tuning(harmonic, sr, CQT_BINS_PER_OCTAVE);
    dsp::Matrix cqt = dsp::cqt_magnitude(harmonic, sr, KEY_HOP_LENGTH, dsp::NOTE_C1_HZ, CQT_OCTAVES * CQT_BINS_PER_OCTAVE,
                                         CQT_BINS_PER_OCTAVE, cqt_tuning);
    // Must precede the cleaning, which changes `cqt` in place.
    out.cqt_plain = dsp::chroma_from_cqt(cqt, CQT_BINS_PER_OCTAVE, 12);
    remove_bass_partials_from_cqt(cqt, CQT_BINS_PER_OCTAVE);
    out.cqt = dsp::chroma_from_cqt(cqt, CQT_BINS_PER_OCTAVE, 12);
    // Both chromas are made, so the CQT is dropped before the larger spectrum is built.
    cqt = {};
    out.cens = dsp::chroma_cens_from_chroma(out.cqt);

    // Each thread keeps this large array's storage for the next file.
    thread_local dsp::Matrix power;
    dsp::stft_power_into(harmonic, KEY_N_FFT, KEY_HOP_LENGTH, power);
    const std::vector<double> freqs = dsp::fft_frequencies(sr, KEY_N_FFT);
    // The bass chroma reads the uncleaned spectrum limited to 45 ... 500 Hz: keep those rows
    // (a small copy) while the cleaning works on the whole spectrum in place.
    const std::size_t bass_rows = static_cast<std::size_t>(
        std::upper_bound(freqs.begin(), freqs.end(), BASS_HIGH_HZ) - freqs.begin());
    dsp::Matrix bass_band(std::min(bass_rows, power.rows), power.cols);
    // Rows lie one after another from the lowest frequency, so the whole band is one block at the
    // front.
    std::copy_n(power.data.begin(), bass_band.data.size(), bass_band.data.begin());
    // Tuning from the spectrum as it sounds, before the cleaning.
    const double stft_tuning = dsp::estimate_tuning_from_spectrum(power, sr, KEY_N_FFT, 12);
    remove_bass_partials_from_power(power, sr);
    out.stft = dsp::chroma_stft_from_power(power, sr, stft_tuning);
    // Zeroing in place saves a second copy of the largest array of the key analysis.
    std::copy(bass_band.data.begin(), bass_band.data.end(), power.data.begin());
    // Rows above 500 Hz still hold the cleaned spectrum and rows below 45 Hz came back with the
    // copy; both must go before the bass chroma is read.
    for (std::size_t k = 0; k < power.rows && k < freqs.size(); ++k) {
        if (freqs[k] < BASS_LOW_HZ || freqs[k] > BASS_HIGH_HZ) std::fill_n(power.row(k), power.cols, 0.0f);
    }
    out.bass = dsp::chroma_stft_from_power(power, sr);
    // Loudness comes from the full signal, drums included, at the same hop as the chroma so that
    // section frames line up.
    out.rms = dsp::rms(y, KEY_N_FFT, KEY_HOP_LENGTH);
    return out;
}

// Settles the Camelot number but leaves the mode open, returning both keys of the winning number.
// The bass and the uncleaned CQT chroma take no part in it.
KeyCandidates key_candidates(const KeyChroma& chroma, int sr) {
    KeyCandidates out;
    out.methods[METHOD_CQT] = section_key_votes(chroma.cqt, chroma.rms, sr);
    out.methods[METHOD_CENS] = section_key_votes(chroma.cens, chroma.rms, sr);
    out.methods[METHOD_STFT] = section_key_votes(chroma.stft, chroma.rms, sr);

    KeyScores global{};
    KeyScores early{};
    for (std::size_t m = 0; m < 3; ++m) {
        for (std::size_t i = 0; i < 24; ++i) {
            // The METHOD_ constants index both `methods` and KEY_METHOD_WEIGHTS, so the two must
            // keep the same order.
            global[i] += KEY_METHOD_WEIGHTS[m] * out.methods[m].votes[i];
            early[i] += KEY_METHOD_WEIGHTS[m] * out.methods[m].early_votes[i];
        }
    }
    // The early sections already count in the global votes, so this raises their influence
    // further: 0.2 overall and 0.4 early give 0.13 + 0.14 = 0.27.
    for (std::size_t i = 0; i < 24; ++i) out.candidate_scores[i] = 0.65 * global[i] + 0.35 * early[i];
    out.number_scores = camelot_number_scores(out.candidate_scores);
    out.number_ranking = rank_camelot_numbers(out.number_scores);
    // The pair decides, not the best single key: 0.12 + 0.10 beats 0.18 + 0.02.
    out.number = out.number_ranking[0];
    std::tie(out.minor_index, out.major_index) = indices_for_camelot_number(std::to_string(out.number));
    return out;
}

}  // namespace sorvana::core::detail
