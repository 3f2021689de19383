/*
 * Settles the key of a track and how far it can be relied on. detect_key turns the signal into
 * chroma, takes the Camelot number with most support, lets the mode evidence pick between that
 * number's minor and major candidate, and then runs the key rules, which may still move the
 * result. The helpers above it measure how well the separate votes agree, and key_confidence folds
 * those measures into one value and an ambiguous flag. root_signal_fusion is a cross-check that
 * runs only for diagnostics and never changes the key itself.
 */
#include "core/analyzer/analyzer_key_decision.h"

#include "core/analyzer/analyzer_constants.h"
#include "core/analyzer/analyzer_key_internal.h"
#include "core/camelot/camelot.h"
#include "dsp/array_math.h"
#include "dsp/rounding.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>

namespace sorvana::core::detail {

namespace {

constexpr double PHRASE_EDGE_SECONDS = 12.0;

KeyScores uniform_scores() {
    KeyScores s{};
    s.fill(1.0 / 24.0);
    return s;
}

// Candidate indices, best score first. The stable sort keeps the lower index ahead on equal
// scores, so the first entry matches what argmax returns.
std::array<int, 24> ranked_candidates(const KeyScores& scores) {
    std::array<int, 24> order{};
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return scores[a] > scores[b]; });
    return order;
}

}  // namespace

// Fuses four signals over the 24 candidates: section votes, bass roots, chords, and the track's
// two ends. Its output is not the fused winner but signal_agreement, the summed weight of the
// signals whose own winner equals it.
RootFusion root_signal_fusion(const KeyScores& candidate_scores, const dsp::Matrix& chroma,
                               const dsp::Matrix& bass_chroma, std::span<const int> beat_positions, int sr) {
    RootFusion out;
    const std::vector<PitchVector> vectors = beat_vectors(bass_chroma, beat_positions);
    out.phase = generic_downbeat_phase(vectors);
    const std::vector<BarObservation> obs = bar_observations(chroma, bass_chroma, beat_positions, out.phase);
    out.bars = static_cast<int>(obs.size());

    std::vector<PitchVector> bass_vectors;
    // Without complete bars the single beat vectors still give a bass estimate; only when those
    // are missing too does the bass stay uniform.
    if (obs.empty()) {
        bass_vectors = vectors;
    } else {
        for (const auto& o : obs) bass_vectors.push_back(o.bass);
    }
    KeyScores bass = uniform_scores();
    if (!bass_vectors.empty()) {
        KeyScores mass{};
        std::vector<double> values(bass_vectors.size());
        for (int root = 0; root < 12; ++root) {
            for (std::size_t i = 0; i < bass_vectors.size(); ++i) values[i] = bass_vectors[i][root];
            // The median rewards a root that is present in most bars, while the upper quartile
            // still credits one that sounds in only some of them. A median of 0.4 and a quartile
            // of 0.8 give 0.26 + 0.28 = 0.54.
            const double m = 0.65 * dsp::median(values) + 0.35 * dsp::percentile(values, 75.0);
            // A bass root alone does not tell major from minor, so both modes get the same mass.
            mass[candidate_index(root, KeyMode::Major)] = m;
            mass[candidate_index(root, KeyMode::Minor)] = m;
        }
        bass = softmax(mass, 0.045);
    }

    const KeyScores chord = obs.empty() ? uniform_scores() : weighted_chord_scores(obs);

    KeyScores edge = uniform_scores();
    const long long frames = static_cast<long long>(chroma.cols);
    // Each edge covers 12 seconds, but at most a quarter of the track and at least 8 frames. At
    // 22050 Hz and hop 2048, 12 seconds are 129 frames, so a track of 400 frames uses 100. A track
    // no longer than the edge keeps the uniform scores.
    const long long edge_len =
        std::max(8LL, std::min(frames / 4, dsp::round_to_int(PHRASE_EDGE_SECONDS * sr / KEY_HOP_LENGTH)));
    if (frames > edge_len) {
        const KeyScores ending = candidate_profile_scores(mean_chroma(chroma, frames - edge_len, frames));
        const KeyScores beginning = candidate_profile_scores(mean_chroma(chroma, 0, edge_len));
        KeyScores mixed{};
        // The ending counts more than the opening: fits of 0.8 and 0.5 mix to 0.56 + 0.15 = 0.71.
        for (std::size_t i = 0; i < 24; ++i) mixed[i] = 0.7 * ending[i] + 0.3 * beginning[i];
        edge = softmax(mixed, 0.16);
    }

    KeyScores profile{};
    const double profile_sum =
        std::max(std::accumulate(candidate_scores.begin(), candidate_scores.end(), 0.0), 1e-12);
    for (std::size_t i = 0; i < 24; ++i) profile[i] = candidate_scores[i] / profile_sum;

    // More bars move weight from the section votes to bass and chords, up to 10 bars. With none,
    // the weights are 0.11 bass, 0.074 chord, 0.07 edge and 0.746 profile; from 10 bars on they
    // are 0.15, 0.13, 0.07 and 0.65. The profile takes the remainder, so the sum stays 1.
    const double reliability = std::clamp(out.bars / 10.0, 0.2, 1.0);
    out.weight_bass = 0.1 + 0.05 * reliability;
    out.weight_chord = 0.06 + 0.07 * reliability;
    out.weight_edge = 0.07;
    out.weight_profile = 1.0 - out.weight_bass - out.weight_chord - out.weight_edge;

    KeyScores fused{};
    for (std::size_t i = 0; i < 24; ++i) {
        fused[i] = out.weight_profile * profile[i] + out.weight_bass * bass[i] + out.weight_chord * chord[i] +
                   out.weight_edge * edge[i];
    }
    const double fused_sum = std::max(std::accumulate(fused.begin(), fused.end(), 0.0), 1e-12);
    for (double& v : fused) v /= fused_sum;

    out.winners = {argmax(profile), argmax(bass), argmax(chord), argmax(edge)};
    const std::array<double, 4> weights = {out.weight_profile, out.weight_bass, out.weight_chord, out.weight_edge};
    const int fused_winner = argmax(fused);
    for (std::size_t s = 0; s < 4; ++s) {
        if (out.winners[s] == fused_winner) out.signal_agreement += weights[s];
    }
    return out;
}

// Summed weight of the chroma methods that, taken alone, rank the chosen number first. If CQT and
// STFT do and CENS does not, the result is 0.4 + 0.45 = 0.85.
double method_agreement(const KeyCandidates& candidates) {
    double agreement = 0.0;
    for (std::size_t m = 0; m < candidates.methods.size(); ++m) {
        const auto ranking = rank_camelot_numbers(camelot_number_scores(candidates.methods[m].votes));
        if (ranking[0] == candidates.number) agreement += KEY_METHOD_WEIGHTS[m];
    }
    return agreement;
}

// Weighted share of section winners that carry the chosen number, in either mode. With no sections
// the floored divisor makes it 0.
double section_agreement(const KeyCandidates& candidates) {
    double agreeing = 0.0;
    double total = 0.0;
    for (std::size_t m = 0; m < candidates.methods.size(); ++m) {
        const SectionVotes& votes = candidates.methods[m];
        for (std::size_t s = 0; s < votes.tops.size() && s < votes.weights.size(); ++s) {
            const double w = KEY_METHOD_WEIGHTS[m] * votes.weights[s];
            total += w;
            if (camelot_number_of(votes.tops[s]) == candidates.number) agreeing += w;
        }
    }
    return agreeing / std::max(total, 1e-12);
}

// Lead of the best number over the runner-up, relative to the best: 0.30 against 0.24 gives 0.2.
// The ranking holds numbers 1 to 12, hence the -1 for the score index.
double number_margin(const KeyCandidates& candidates) {
    const double first = candidates.number_scores[candidates.number_ranking[0] - 1];
    const double second = candidates.number_scores[candidates.number_ranking[1] - 1];
    return std::max(0.0, first - second) / std::max(first, 1e-12);
}

// One minus the normalised entropy of the mean chroma: 0 when all twelve pitch classes are equally
// strong, 1 when a single one holds all the energy.
double harmonic_quality(const dsp::Matrix& chroma) {
    PitchVector p = mean_chroma(chroma, 0, chroma.cols);
    const double total = std::max(std::accumulate(p.begin(), p.end(), 0.0), 1e-12);
    double entropy = 0.0;
    for (double& v : p) {
        v /= total;
        entropy -= v * std::log2(std::max(v, 1e-12));
    }
    return 1.0 - entropy / std::log2(12.0);
}

Confidence key_confidence(const ConfidenceInputs& in) {
    // The base and the weights add up to 1, provided each input stays within 0 to 1. The number
    // margin counts in full from 0.4, the harmonic quality from one third.
    const double raw = 0.1 + 0.16 * std::min(1.0, 2.5 * in.number_margin) + 0.13 * in.method_agreement +
                       0.16 * in.section_agreement + 0.12 * in.root_signal_agreement + 0.15 * in.mode_agreement +
                       0.1 * in.mode_reliability + 0.08 * std::clamp(3.0 * in.harmonic_quality, 0.0, 1.0);
    Confidence out;
    out.value = std::clamp(raw, 0.18, 0.72);
    // Any one of these conditions suffices, except that weak root agreement needs a narrow number
    // margin beside it. The caps apply after the clamp: with every term full, raw is 1.0 and the
    // value 0.72, but a home switch lowers it to 0.68 and a conflict to 0.49.
    out.ambiguous = in.mode_margin < 0.075 || in.mode_agreement < 0.52 || in.section_agreement < 0.28 ||
                    in.conflict || in.parallel_switch || (in.root_signal_agreement < 0.62 && in.number_margin < 0.12);
    if (out.ambiguous) {
        out.value = std::min(out.value, 0.49);
    } else if (in.mode_margin < 0.14 || in.root_signal_agreement < 0.7 || in.section_agreement < 0.42 ||
               in.home_switch) {
        out.value = std::min(out.value, 0.68);
    }
    return out;
}

}  // namespace sorvana::core::detail

namespace sorvana::core {

using namespace detail;

KeyDecision detect_key(std::span<const float> y, int sr, double bpm, std::span<const float> tempo_envelope,
                       KeyDiagnostics* diagnostics, const std::vector<int>* tempo_beats,
                       std::span<const float> harmonic) {
    const KeyChroma chroma = key_chroma(y, sr, harmonic);
    const KeyCandidates candidates = key_candidates(chroma, sr);
    // A given beat list replaces tracking even when it is empty; bpm is still read further down
    // for the opening root and the final chord.
    const std::vector<int> beats =
        tempo_beats ? key_frames_of_beats(*tempo_beats, sr) : key_beat_frames(y, sr, bpm, tempo_envelope);

    const ModeEvidence ev = relative_mode_evidence(chroma.cqt, chroma.bass, beats, candidates.minor_index,
                                                   candidates.major_index, candidates.candidate_scores);
    // Both bar lists use the phase found by the mode evidence, so that evidence must be computed
    // first and the bars of the two lists share the same downbeats.
    const std::vector<BarObservation> bars = bar_observations(chroma.cqt, chroma.bass, beats, ev.phase);
    const std::vector<BarObservation> plain_bars = bar_observations(chroma.cqt_plain, chroma.bass, beats, ev.phase);
    KeyRuleInput rule_input;
    rule_input.bars = bars;
    rule_input.plain_bars = plain_bars;
    rule_input.opening_root = opening_bass_root(chroma.bass, chroma.rms, bpm, sr);
    rule_input.final = final_chord(chroma.cqt, chroma.rms, tempo_envelope, bpm, sr);
    // The rules start from the candidate the mode evidence chose; chain.index is where they end
    // and is the key that gets reported.
    KeyChain chain = run_key_rules(rule_input, chosen_candidate(ev, candidates.minor_index, candidates.major_index));
    const auto [root, mode] = candidate_from_index(chain.index);

    ConfidenceInputs in;
    in.number_margin = number_margin(candidates);
    in.method_agreement = method_agreement(candidates);
    in.section_agreement = section_agreement(candidates);
    // Difference of the two evidences relative to their sum: 0.6 against 0.4 gives 0.2.
    in.mode_margin = std::abs(ev.minor_evidence - ev.major_evidence) /
                     std::max(ev.minor_evidence + ev.major_evidence, 1e-12);
    // Method agreement fills this term unless diagnostics are requested, which spares the cost of
    // the fusion. Root and mode are already fixed here, so only the confidence depends on it.
    in.root_signal_agreement = in.method_agreement;
    RootFusion fusion;
    if (diagnostics) {
        fusion = root_signal_fusion(candidates.candidate_scores, chroma.cqt, chroma.bass, beats, sr);
        in.root_signal_agreement = fusion.signal_agreement;
    }
    in.harmonic_quality = harmonic_quality(chroma.cqt);
    in.mode_agreement = ev.agreement;
    in.mode_reliability = ev.reliability;
    in.conflict = ev.conflict;
    in.parallel_switch = chain.parallel_switch;
    in.home_switch = chain.index != chain.settled;
    const Confidence confidence = key_confidence(in);

    KeyDecision out;
    out.root = NOTE_NAMES.at(static_cast<std::size_t>(root));
    out.mode = mode;
    out.camelot = to_camelot(out.root, out.mode);
    out.confidence = confidence.value;
    out.ambiguous = confidence.ambiguous;
    if (!diagnostics) return out;

    KeyDiagnostics& d = *diagnostics;
    d.downbeat = ev.downbeat;
    d.cadence = ev.cadence;
    d.section = ev.section;
    d.triad = ev.triad;
    d.profile = ev.profile;
    d.resolution_consensus = ev.consensus;
    d.resolution_conflict = ev.conflict;
    d.phase = ev.phase;
    d.bars = ev.bars;
    d.agreement = ev.agreement;
    d.reliability = ev.reliability;
    d.root_fusion = fusion;
    d.camelot_number = std::to_string(candidates.number);
    d.minor_evidence = ev.minor_evidence;
    d.major_evidence = ev.major_evidence;
    d.chosen_mode = std::string(state_text(out.mode));
    d.confidence = out.confidence;
    d.ambiguous = out.ambiguous;
    d.number_margin = in.number_margin;
    d.method_agreement = in.method_agreement;
    d.section_agreement = in.section_agreement;
    d.harmonic_quality = in.harmonic_quality;

    const std::array<WeightedChroma, 3> weighted = {{{&chroma.cqt, KEY_METHOD_WEIGHTS[METHOD_CQT]},
                                                     {&chroma.cens, KEY_METHOD_WEIGHTS[METHOD_CENS]},
                                                     {&chroma.stft, KEY_METHOD_WEIGHTS[METHOD_STFT]}}};
    d.rolling_30s = rolling_key_timeline(weighted, sr);
    // Share of rolling windows whose code equals the final key, after the rules: 7 of 9 gives
    // 0.7778.
    const auto matching = std::count_if(d.rolling_30s.begin(), d.rolling_30s.end(),
                                        [&](const RollingKeyEntry& e) { return e.camelot == out.camelot; });
    d.rolling_master_agreement =
        d.rolling_30s.empty()
            ? 0.0
            : dsp::round_half_even(static_cast<double>(matching) / static_cast<double>(d.rolling_30s.size()), 4);

    // Ranked by the section votes from before the mode decision and the rules, so the first entry
    // need not be the reported key.
    const auto order = ranked_candidates(candidates.candidate_scores);
    d.rules = std::move(chain.steps);
    // Cleared first because the caller may pass in a diagnostics object that was used before.
    d.top_candidates.clear();
    for (std::size_t i = 0; i < 5; ++i) {
        d.top_candidates.push_back({camelot_code_of(order[i]), candidates.candidate_scores[order[i]]});
    }
    return out;
}

}  // namespace sorvana::core
