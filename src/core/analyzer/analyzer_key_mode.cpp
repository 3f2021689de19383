// Relative-mode evidence: which of a minor key and its relative major is home, judged from the
// bass on downbeats, the bars' chords, cadences and 8-bar sections.
#include "core/analyzer/analyzer_constants.h"
#include "core/analyzer/analyzer_key_internal.h"
#include "dsp/array_math.h"
#include "dsp/rounding.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvana::core::detail {

namespace {

// Phase 0 ... 3 whose every fourth vector scores best under `value`; the lower phase on ties.
template <class ValueFn>
int best_phase(std::span<const PitchVector> vectors, double median_weight, double p75_weight, ValueFn value) {
    // Below four vectors some phases would have no beat to score, so phase 0 stands. From four on,
    // each phase has at least one value.
    if (vectors.size() < 4) return 0;
    int best = 0;
    double best_score = -std::numeric_limits<double>::infinity();
    for (int phase = 0; phase < 4; ++phase) {
        std::vector<double> values;
        for (std::size_t i = phase; i < vectors.size(); i += 4) values.push_back(value(vectors[i]));
        // The median rewards a phase that is strong in most bars and the 75th percentile one that
        // is strong in its better bars; a single loud beat moves neither far.
        const double score =
            values.empty() ? 0.0 : median_weight * dsp::median(values) + p75_weight * dsp::percentile(values, 75.0);
        // The strict comparison keeps the lower phase on equal scores; with silent bass
        // throughout, all four score 0 and phase 0 wins.
        if (score > best_score) {
            best_score = score;
            best = phase;
        }
    }
    return best;
}

bool is_chord(const Chord& c, int root, KeyMode mode) { return c.root == root && c.mode == mode; }

}  // namespace

// Negative inputs count as 0, so (-0.2, 0.4) gives 0 and 1, and (3, 1) gives 0.75 and 0.25. Two
// empty totals give an even split, which lets a signal without evidence lean to neither mode.
Pair pair_probabilities(double a, double b) {
    a = std::max(a, 0.0);
    b = std::max(b, 0.0);
    const double total = a + b;
    if (total <= 1e-12) return {0.5, 0.5};
    return {a / total, b / total};
}

// Scores a beat by the bass on both roots together, so the bar line is placed without favouring
// either of the two keys it later helps to judge. Both roots index a pitch vector and must lie in
// 0 ... 11.
int select_downbeat_phase(std::span<const PitchVector> beat_vectors, int minor_root, int major_root) {
    return best_phase(beat_vectors, 0.65, 0.35,
                      [&](const PitchVector& v) { return v[minor_root] + v[major_root]; });
}

// Needs no candidate key: a beat scores by its strongest pitch class, whichever that is.
int generic_downbeat_phase(std::span<const PitchVector> beat_vectors) {
    return best_phase(beat_vectors, 0.6, 0.4,
                      [](const PitchVector& v) { return *std::max_element(v.begin(), v.end()); });
}

std::vector<BarObservation> bar_observations(const dsp::Matrix& chroma, const dsp::Matrix& bass_chroma,
                                              std::span<const int> beat_positions, int phase) {
    // Beats past the last chroma frame are dropped before anything is read. Only the upper end is
    // checked, so positions must come in non-negative and ascending.
    const long long frames = static_cast<long long>(chroma.cols);
    std::vector<int> beats;
    for (int b : beat_positions) {
        if (b < frames) beats.push_back(b);
    }
    // Beats and bass vectors pair by list position: a skipped (silent) beat shifts the later ones.
    const std::vector<PitchVector> bass = beat_vectors(bass_chroma, beats);
    const std::size_t usable = std::min(beats.size(), bass.size());
    // Without one full bar of beats the result is empty, which relative_mode_evidence answers with
    // its whole-signal fallback.
    if (usable < static_cast<std::size_t>(MODE_BAR_BEATS)) return {};

    std::vector<double> gaps;
    for (std::size_t i = 1; i < usable; ++i) gaps.push_back(static_cast<double>(beats[i] - beats[i - 1]));
    // The typical beat length, at least one frame, is needed only for a final bar that has no
    // following downbeat.
    const long long median_beat = std::max(1LL, dsp::round_to_int(dsp::median(gaps)));

    std::vector<BarObservation> out;
    std::vector<double> column;
    // The phase counts positions in the beat list, as in the phase pickers, so both must start
    // from the same beats.
    for (std::size_t j = static_cast<std::size_t>(std::max(phase, 0)); j < usable; j += MODE_BAR_BEATS) {
        const long long start = beats[j];
        // A bar runs up to the next downbeat. The last one has none, so its end is estimated from
        // the median beat and cut at the end of the chroma.
        const long long stop = j + MODE_BAR_BEATS < usable
                                   ? beats[j + MODE_BAR_BEATS]
                                   : std::min(frames, start + MODE_BAR_BEATS * median_beat);
        // A bar shorter than two frames is left out, so neighbours in the result are not
        // necessarily neighbouring bars of the music.
        if (stop - start < 2) continue;
        PitchVector v{};
        for (std::size_t r = 0; r < 12 && r < chroma.rows; ++r) {
            const float* row = chroma.row(r);
            column.assign(row + start, row + stop);
            // The median over the bar keeps notes that sound for at least half of it and
            // suppresses short hits and passing tones.
            v[r] = dsp::median(column);
        }
        const auto ranked = rank_triad_candidates(v);
        // Clarity grows with the lead of the best triad over the runner-up: no lead gives 0.2, a
        // lead of 0.1 gives 0.6, and 0.2 or more reaches the cap of 1.
        const double clarity = std::clamp(0.2 + (ranked[0].score - ranked[1].score) / 0.25, 0.15, 1.0);
        out.push_back({ranked[0].root, ranked[0].mode, clarity, bass[j]});
    }
    return out;
}

std::vector<Chord> chords_of(std::span<const BarObservation> observations) {
    std::vector<Chord> out;
    out.reserve(observations.size());
    for (const auto& o : observations) out.push_back({o.root, o.mode, o.clarity});
    return out;
}

double cadence_score(std::span<const Chord> chords, int tonic, KeyMode mode) {
    const std::size_t n = chords.size();
    double score = 0.15;
    for (std::size_t i = 0; i < n; ++i) {
        if (!is_chord(chords[i], tonic, mode)) continue;
        const double w = chords[i].clarity;
        score += 0.65 * w;
        if (i == 0) score += 0.25 * w;
        // Either of the last two bars earns the closing bonus, so an ending still counts when one
        // more chord follows the tonic.
        if (i + 2 >= n) score += 0.55 * w;
        if (i == 0) continue;
        const Chord& prev = chords[i - 1];
        // A progression is only as credible as its less clear chord.
        const double t = std::min(w, prev.clarity);
        // The second modulo lifts negative differences: a previous root of 4 under a tonic of 9
        // gives -5, then 7, the dominant.
        const int interval = ((prev.root - tonic) % 12 + 12) % 12;
        if (interval == 7) {
            // A major dominant contains the leading tone and so points home more strongly than a
            // minor one. With clarities 0.8 and 0.5 it adds 1.55 * 0.5 = 0.775.
            score += (prev.mode == KeyMode::Major ? 1.55 : 1.2) * t;
        } else if (interval == 5) {
            score += 0.75 * t;
        } else if (mode == KeyMode::Minor && interval == 10) {
            score += 0.45 * t;
        } else if (mode == KeyMode::Major && interval == 11) {
            score += 0.45 * t;
        }
    }
    return score;
}

// Turns each group into shares before adding it, so groups with strong bass or clear chords do not
// drown the others. A shorter last group counts like a full one.
Pair section_mode_scores(std::span<const BarObservation> observations, int minor_root, int major_root) {
    Pair totals{0.0, 0.0};
    for (std::size_t begin = 0; begin < observations.size(); begin += MODE_SECTION_BARS) {
        const std::size_t end = std::min(observations.size(), begin + MODE_SECTION_BARS);
        double minor_raw = 0.0;
        double major_raw = 0.0;
        for (std::size_t i = begin; i < end; ++i) {
            const BarObservation& o = observations[i];
            // The bass on a root counts whatever chord the bar holds; the chord adds to it only
            // when root and mode both match.
            minor_raw += 0.55 * o.bass[minor_root];
            major_raw += 0.55 * o.bass[major_root];
            if (o.root == minor_root && o.mode == KeyMode::Minor) minor_raw += 0.45 * o.clarity;
            if (o.root == major_root && o.mode == KeyMode::Major) major_raw += 0.45 * o.clarity;
        }
        const Pair shares = pair_probabilities(minor_raw, major_raw);
        // One-sided groups weigh up to 1, undecided ones 0.35. Shares of 0.8 and 0.2 weigh 0.74
        // and add 0.592 and 0.148.
        const double weight = 0.35 + 0.65 * std::abs(shares.minor - shares.major);
        totals.minor += weight * shares.minor;
        totals.major += weight * shares.major;
    }
    return totals;
}

// Normalises each component first, so raw totals of different scales can be mixed and only the
// weights set their influence.
PairVote weighted_pair_vote(std::span<const EvidenceComponent> components) {
    double minor_total = 0.0, major_total = 0.0, total_weight = 0.0;
    double minor_agreement = 0.0, major_agreement = 0.0;
    for (const auto& c : components) {
        const Pair p = pair_probabilities(c.minor, c.major);
        minor_total += c.weight * p.minor;
        major_total += c.weight * p.major;
        total_weight += c.weight;
        // An even split joins neither camp but stays in the total weight, and so lowers the
        // agreement.
        if (p.minor > p.major) minor_agreement += c.weight;
        if (p.major > p.minor) major_agreement += c.weight;
    }
    if (total_weight <= 1e-12) return {0.5, 0.5, 0.0};
    // Agreement is the weight of the larger camp, which need not be the side with the higher
    // average: 0.65 leaning minor at 0.51 against 0.35 fully major gives agreement 0.65, yet major
    // leads.
    return {minor_total / total_weight, major_total / total_weight,
            std::max(minor_agreement, major_agreement) / total_weight};
}

std::optional<Pair> resolution_consensus_vote(Pair cadence, Pair triad, Pair profile) {
    const std::array<double, 3> minor = {cadence.minor, triad.minor, profile.minor};
    const std::array<double, 3> major = {cadence.major, triad.major, profile.major};
    const double minor_mean = (minor[0] + minor[1] + minor[2]) / 3.0;
    const double major_mean = (major[0] + major[1] + major[2]) / 3.0;
    // All three shares must lean the same way and clearly so on average: 0.55, 0.6 and 0.65 pass
    // with a mean of 0.6, while 0.54, 0.55 and 0.6 fail with 0.563. A signal without evidence sits
    // at 0.5 and blocks the consensus.
    auto holds = [](const std::array<double, 3>& shares, double mean) {
        return std::all_of(shares.begin(), shares.end(), [](double s) { return s >= 0.53; }) && mean >= 0.59;
    };
    if (holds(minor, minor_mean) || holds(major, major_mean)) return Pair{minor_mean, major_mean};
    return std::nullopt;
}

ModeEvidence relative_mode_evidence(const dsp::Matrix& chroma, const dsp::Matrix& bass_chroma,
                                     std::span<const int> beat_positions, int minor_index, int major_index,
                                     const KeyScores& candidate_scores) {
    const int minor_root = candidate_from_index(minor_index).first;
    const int major_root = candidate_from_index(major_index).first;
    ModeEvidence ev;
    const std::vector<PitchVector> vectors = beat_vectors(bass_chroma, beat_positions);
    // The phase has to be settled first, since the bars, and with them the chords, cadences and
    // sections, are cut from it.
    ev.phase = select_downbeat_phase(vectors, minor_root, major_root);
    const std::vector<BarObservation> obs = bar_observations(chroma, bass_chroma, beat_positions, ev.phase);
    ev.bars = static_cast<int>(obs.size());

    Pair downbeat{0.0, 0.0}, cadence{0.0, 0.0}, triad{0.0, 0.0}, section{0.0, 0.0};
    if (!obs.empty()) {
        for (const auto& o : obs) {
            downbeat.minor += o.bass[minor_root];
            downbeat.major += o.bass[major_root];
            if (o.root == minor_root && o.mode == KeyMode::Minor) triad.minor += o.clarity;
            if (o.root == major_root && o.mode == KeyMode::Major) triad.major += o.clarity;
        }
        const std::vector<Chord> chords = chords_of(obs);
        cadence = {cadence_score(chords, minor_root, KeyMode::Minor),
                   cadence_score(chords, major_root, KeyMode::Major)};
        section = section_mode_scores(obs, minor_root, major_root);
        // Reliability rises with the number of bars: 6 give 0.5, 12 or more give 1, and 4 or fewer
        // stay at 0.35.
        ev.reliability = std::clamp(static_cast<double>(obs.size()) / 12.0, 0.35, 1.0);
    } else {
        // With no bars the bass averaged over the whole signal replaces the downbeats. Cadence,
        // section and triad stay at zero and vote as even splits, pulling the evidence towards
        // 0.5.
        const PitchVector mean = mean_chroma(bass_chroma, 0, bass_chroma.cols);
        downbeat = {mean[minor_root], mean[major_root]};
        ev.reliability = 0.25;
    }
    const Pair profile{candidate_scores[minor_index], candidate_scores[major_index]};

    // These shares serve the record and the consensus; the vote below takes the raw totals and
    // normalises them itself.
    ev.downbeat = pair_probabilities(downbeat.minor, downbeat.major);
    ev.cadence = pair_probabilities(cadence.minor, cadence.major);
    ev.section = pair_probabilities(section.minor, section.major);
    ev.triad = pair_probabilities(triad.minor, triad.major);
    ev.profile = pair_probabilities(profile.minor, profile.major);

    // The weights sum to 1 and the downbeat bass dominates: at a share of 0.8 it gives its side
    // 0.52, which the other four together cannot overturn.
    const std::array<EvidenceComponent, 5> components = {{
        {0.65, downbeat.minor, downbeat.major},
        {0.07, cadence.minor, cadence.major},
        {0.2, section.minor, section.major},
        {0.04, triad.minor, triad.major},
        {0.04, profile.minor, profile.major},
    }};
    const PairVote vote = weighted_pair_vote(components);
    ev.minor_evidence = vote.minor;
    ev.major_evidence = vote.major;
    ev.agreement = vote.agreement;

    // The consensus never changes the decision; disagreeing with it only flags a conflict.
    ev.consensus = resolution_consensus_vote(ev.cadence, ev.triad, ev.profile);
    if (ev.consensus) {
        const Pair& c = *ev.consensus;
        // Evidence that is exactly even contradicts nothing, so it raises no conflict.
        ev.conflict = (c.minor >= c.major && ev.minor_evidence < ev.major_evidence) ||
                      (c.major >= c.minor && ev.major_evidence < ev.minor_evidence);
    }
    return ev;
}

int chosen_candidate(const ModeEvidence& evidence, int minor_index, int major_index) {
    return evidence.minor_evidence >= evidence.major_evidence ? minor_index : major_index;
}

// The count takes in tonic bars of both modes, while the share weighs them by clarity: one bar of
// the key's mode at 0.6 and three of the other at 0.3 give a count of 4 and a share of 0.6.
// Without tonic bars the share stays 0.
TonicBars tonic_bars(std::span<const BarObservation> observations, int tonic, KeyMode mode) {
    TonicBars out;
    double same = 0.0, other = 0.0;
    for (const auto& o : observations) {
        if (o.root != tonic) continue;
        ++out.count;
        (o.mode == mode ? same : other) += o.clarity;
    }
    if (same + other > 0.0) out.other_mode_share = other / (same + other);
    return out;
}

bool tonic_bars_favour_parallel(std::span<const BarObservation> cleaned, std::span<const BarObservation> plain,
                                int tonic, KeyMode mode) {
    auto favours = [&](std::span<const BarObservation> observations) {
        const TonicBars bars = tonic_bars(observations, tonic, mode);
        // The count guards against thin evidence: three tonic bars all in the other mode have a
        // share of 1 and still do not suffice.
        return bars.count >= PARALLEL_MIN_TONIC_BARS && bars.other_mode_share >= PARALLEL_MIN_SHARE;
    };
    // Both readings must agree, so a mode that shows only with the bass partials cleaned, or only
    // with them left in, cannot switch the key.
    return favours(cleaned) && favours(plain);
}

}  // namespace sorvana::core::detail
