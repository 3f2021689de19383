#include "core/analyzer/analyzer_key_decision.h"

#include "core/analyzer/analyzer_constants.h"
#include "core/analyzer/analyzer_key_internal.h"
#include "core/camelot/camelot.h"
#include "dsp/array_math.h"
#include "dsp/rounding.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace sorvana::core {

namespace {

constexpr double PHRASE_EDGE_SECONDS = 12.0;

KeyScores uniform_scores() {
    KeyScores s{};
    s.fill(1.0 / 24.0);
    return s;
}

// Weight of a chord (interval above the tonic, chord mode) inside a key of the given mode.
double chord_weight(KeyMode key_mode, int interval, KeyMode chord_mode) {
    const bool maj = chord_mode == KeyMode::major;
    if (key_mode == KeyMode::major) {
        switch (interval) {
            case 0: return maj ? 1.8 : -0.1;
            case 2: return maj ? -0.1 : 0.55;
            case 4: return maj ? -0.1 : 0.5;
            case 5: return maj ? 0.85 : -0.1;
            case 7: return maj ? 1.0 : -0.1;
            case 9: return maj ? -0.1 : 0.65;
            default: return -0.1;
        }
    }
    switch (interval) {
        case 0: return maj ? -0.1 : 1.8;
        case 3: return maj ? 0.65 : -0.1;
        case 5: return maj ? -0.1 : 0.85;
        case 7: return 0.55;
        case 8: return maj ? 0.75 : -0.1;
        case 10: return maj ? 0.75 : -0.1;
        default: return -0.1;
    }
}

std::array<int, 24> ranked_candidates(const KeyScores& scores) {
    std::array<int, 24> order{};
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return scores[a] > scores[b]; });
    return order;
}

}  // namespace

KeyScores _weighted_chord_scores(std::span<const BarObservation> observations) {
    const std::vector<Chord> chords = _chords_of(observations);
    KeyScores scores{};
    for (int tonic = 0; tonic < 12; ++tonic) {
        for (KeyMode mode : {KeyMode::major, KeyMode::minor}) {
            double support = 0.0;
            for (const Chord& c : chords) {
                support += c.clarity * chord_weight(mode, ((c.root - tonic) % 12 + 12) % 12, c.mode);
            }
            scores[_candidate_index(tonic, mode)] = support + 0.75 * _cadence_score(chords, tonic, mode);
        }
    }
    const double spread = dsp::std_dev(std::span<const double>(scores.data(), scores.size()), 0);
    return _softmax(scores, std::max(0.35, 1.4 * spread));
}

nlohmann::ordered_json RootFusion::to_json() const {
    nlohmann::ordered_json j;
    j["phase"] = phase;
    j["bars"] = bars;
    j["signal_agreement"] = signal_agreement;
    j["weights"] = {{"profile", weight_profile},
                    {"bass", weight_bass},
                    {"chord_cadence", weight_chord},
                    {"phrase_edges", weight_edge}};
    j["winners"] = winners;
    return j;
}

RootFusion _root_signal_fusion(const KeyScores& candidate_scores, const dsp::Matrix& chroma,
                               const dsp::Matrix& bass_chroma, std::span<const int> beat_positions, int sr) {
    RootFusion out;
    const std::vector<PitchVector> vectors = _beat_vectors(bass_chroma, beat_positions);
    out.phase = _generic_downbeat_phase(vectors);
    const std::vector<BarObservation> obs = _bar_observations(chroma, bass_chroma, beat_positions, out.phase);
    out.bars = static_cast<int>(obs.size());

    std::vector<PitchVector> bass_vectors;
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
            const double m = 0.65 * dsp::median(values) + 0.35 * dsp::percentile(values, 75.0);
            mass[_candidate_index(root, KeyMode::major)] = m;
            mass[_candidate_index(root, KeyMode::minor)] = m;
        }
        bass = _softmax(mass, 0.045);
    }

    const KeyScores chord = obs.empty() ? uniform_scores() : _weighted_chord_scores(obs);

    KeyScores edge = uniform_scores();
    const long long frames = static_cast<long long>(chroma.cols);
    const long long edge_len =
        std::max(8LL, std::min(frames / 4, dsp::round_to_int(PHRASE_EDGE_SECONDS * sr / KEY_HOP_LENGTH)));
    if (frames > edge_len) {
        const KeyScores ending = _candidate_profile_scores(_mean_chroma(chroma, frames - edge_len, frames));
        const KeyScores beginning = _candidate_profile_scores(_mean_chroma(chroma, 0, edge_len));
        KeyScores mixed{};
        for (std::size_t i = 0; i < 24; ++i) mixed[i] = 0.7 * ending[i] + 0.3 * beginning[i];
        edge = _softmax(mixed, 0.16);
    }

    KeyScores profile{};
    const double profile_sum =
        std::max(std::accumulate(candidate_scores.begin(), candidate_scores.end(), 0.0), 1e-12);
    for (std::size_t i = 0; i < 24; ++i) profile[i] = candidate_scores[i] / profile_sum;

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

    out.winners = {_argmax(profile), _argmax(bass), _argmax(chord), _argmax(edge)};
    const std::array<double, 4> weights = {out.weight_profile, out.weight_bass, out.weight_chord, out.weight_edge};
    const int fused_winner = _argmax(fused);
    for (std::size_t s = 0; s < 4; ++s) {
        if (out.winners[s] == fused_winner) out.signal_agreement += weights[s];
    }
    return out;
}

double _method_agreement(const KeyCandidates& candidates) {
    double agreement = 0.0;
    for (std::size_t m = 0; m < candidates.methods.size(); ++m) {
        const auto ranking = _rank_camelot_numbers(_camelot_number_scores(candidates.methods[m].votes));
        if (ranking[0] == candidates.number) agreement += KEY_METHOD_WEIGHTS[m];
    }
    return agreement;
}

double _section_agreement(const KeyCandidates& candidates) {
    double agreeing = 0.0;
    double total = 0.0;
    for (std::size_t m = 0; m < candidates.methods.size(); ++m) {
        const SectionVotes& votes = candidates.methods[m];
        for (std::size_t s = 0; s < votes.tops.size() && s < votes.weights.size(); ++s) {
            const double w = KEY_METHOD_WEIGHTS[m] * votes.weights[s];
            total += w;
            if (_camelot_number_of(votes.tops[s]) == candidates.number) agreeing += w;
        }
    }
    return agreeing / std::max(total, 1e-12);
}

double _number_margin(const KeyCandidates& candidates) {
    const double first = candidates.number_scores[candidates.number_ranking[0] - 1];
    const double second = candidates.number_scores[candidates.number_ranking[1] - 1];
    return std::max(0.0, first - second) / std::max(first, 1e-12);
}

double _harmonic_quality(const dsp::Matrix& chroma) {
    PitchVector p = _mean_chroma(chroma, 0, chroma.cols);
    const double total = std::max(std::accumulate(p.begin(), p.end(), 0.0), 1e-12);
    double entropy = 0.0;
    for (double& v : p) {
        v /= total;
        entropy -= v * std::log2(std::max(v, 1e-12));
    }
    return 1.0 - entropy / std::log2(12.0);
}

Confidence _key_confidence(const ConfidenceInputs& in) {
    const double raw = 0.1 + 0.16 * std::min(1.0, 2.5 * in.number_margin) + 0.13 * in.method_agreement +
                       0.16 * in.section_agreement + 0.12 * in.root_signal_agreement + 0.15 * in.mode_agreement +
                       0.1 * in.mode_reliability + 0.08 * std::clamp(3.0 * in.harmonic_quality, 0.0, 1.0);
    Confidence out;
    out.value = std::clamp(raw, 0.18, 0.72);
    out.ambiguous = in.mode_margin < 0.075 || in.mode_agreement < 0.52 || in.section_agreement < 0.28 ||
                    in.conflict || (in.root_signal_agreement < 0.62 && in.number_margin < 0.12);
    if (out.ambiguous) {
        out.value = std::min(out.value, 0.49);
    } else if (in.mode_margin < 0.14 || in.root_signal_agreement < 0.7 || in.section_agreement < 0.42) {
        out.value = std::min(out.value, 0.68);
    }
    return out;
}

KeyDecision detect_key(std::span<const float> y, int sr, double bpm, std::span<const float> tempo_envelope,
                       nlohmann::ordered_json* diagnostics) {
    const KeyChroma chroma = _key_chroma(y, sr);
    const KeyCandidates candidates = _key_candidates(chroma, sr);
    const std::vector<int> beats = _key_beat_frames(y, sr, bpm, tempo_envelope);

    const ModeEvidence ev = _relative_mode_evidence(chroma.cqt, chroma.bass, beats, candidates.minor_index,
                                                    candidates.major_index, candidates.candidate_scores);
    nlohmann::ordered_json* diag = diagnostics;
    if (diag) {
        if (!diag->is_object()) *diag = nlohmann::ordered_json::object();
        auto& d = *diag;
        d["downbeat"] = _pair_json(ev.downbeat);
        d["cadence"] = _pair_json(ev.cadence);
        d["section"] = _pair_json(ev.section);
        d["triad"] = _pair_json(ev.triad);
        d["profile"] = _pair_json(ev.profile);
        d["resolution_consensus"] = ev.consensus ? _pair_json(*ev.consensus) : nlohmann::ordered_json();
        d["resolution_consensus_active"] = ev.consensus.has_value();
        d["resolution_conflict"] = ev.conflict;
        d["phase"] = ev.phase;
        d["bars"] = ev.bars;
        d["agreement"] = ev.agreement;
        d["reliability"] = ev.reliability;
    }

    const int chosen = _chosen_candidate(ev, candidates.minor_index, candidates.major_index);
    const auto [root, mode] = _candidate_from_index(chosen);

    ConfidenceInputs in;
    in.number_margin = _number_margin(candidates);
    in.method_agreement = _method_agreement(candidates);
    in.section_agreement = _section_agreement(candidates);
    in.mode_margin = std::abs(ev.minor_evidence - ev.major_evidence) /
                     std::max(ev.minor_evidence + ev.major_evidence, 1e-12);
    in.root_signal_agreement = in.method_agreement;
    if (diag) {
        const RootFusion fusion = _root_signal_fusion(candidates.candidate_scores, chroma.cqt, chroma.bass, beats, sr);
        in.root_signal_agreement = fusion.signal_agreement;
        (*diag)["root_fusion"] = fusion.to_json();
    }
    in.harmonic_quality = _harmonic_quality(chroma.cqt);
    in.mode_agreement = ev.agreement;
    in.mode_reliability = ev.reliability;
    in.conflict = ev.conflict;
    const Confidence confidence = _key_confidence(in);

    KeyDecision out;
    out.root = NOTE_NAMES.at(root);
    out.mode = mode_name(mode);
    out.camelot = to_camelot(out.root, out.mode);
    out.confidence = confidence.value;
    out.ambiguous = confidence.ambiguous;

    if (diag) {
        auto& d = *diag;
        d["camelot_number"] = std::to_string(candidates.number);
        d["minor_evidence"] = ev.minor_evidence;
        d["major_evidence"] = ev.major_evidence;
        d["chosen_mode"] = out.mode;
        d["confidence"] = out.confidence;
        d["ambiguous"] = out.ambiguous;
        d["number_margin"] = in.number_margin;
        d["method_agreement"] = in.method_agreement;
        d["section_agreement"] = in.section_agreement;
        d["harmonic_quality"] = in.harmonic_quality;
        d["resolution_conflict"] = ev.conflict;

        const std::array<WeightedChroma, 3> weighted = {{{&chroma.cqt, KEY_METHOD_WEIGHTS[METHOD_CQT]},
                                                         {&chroma.cens, KEY_METHOD_WEIGHTS[METHOD_CENS]},
                                                         {&chroma.stft, KEY_METHOD_WEIGHTS[METHOD_STFT]}}};
        const std::vector<RollingKeyEntry> timeline = _rolling_key_timeline(weighted, sr);
        nlohmann::ordered_json rolling = nlohmann::ordered_json::array();
        std::size_t matching = 0;
        for (const auto& e : timeline) {
            rolling.push_back(nlohmann::ordered_json{{"start_seconds", e.start_seconds},
                               {"end_seconds", e.end_seconds},
                               {"camelot", e.camelot},
                               {"musical_key", e.musical_key},
                               {"profile_margin", e.profile_margin}});
            if (e.camelot == out.camelot) ++matching;
        }
        d["rolling_30s"] = std::move(rolling);
        d["rolling_master_agreement"] =
            timeline.empty() ? 0.0
                             : dsp::round_half_even(static_cast<double>(matching) / timeline.size(), 4);

        nlohmann::ordered_json top = nlohmann::ordered_json::array();
        const auto order = ranked_candidates(candidates.candidate_scores);
        for (std::size_t i = 0; i < 5; ++i) {
            top.push_back(nlohmann::ordered_json{{"camelot", _camelot_code_of(order[i])},
                                              {"score", candidates.candidate_scores[order[i]]}});
        }
        d["top_candidates"] = std::move(top);
    }
    return out;
}

}  // namespace sorvana::core
