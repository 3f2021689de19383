// Tempo estimate, local tempo windows, transition split and beat-grid evidence.
#include "core/analyzer/analyzer_tempo.h"

#include "core/analyzer/analyzer_constants.h"
#include "core/analyzer/analyzer_tempo_internal.h"
#include "core/models/user_error.h"
#include "dsp/array_math.h"
#include "dsp/beat_track.h"
#include "dsp/db.h"
#include "dsp/fft.h"
#include "dsp/mel.h"
#include "dsp/onset.h"
#include "dsp/rounding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>

namespace sorvana::core::detail {

namespace {

constexpr double NEG_INF = -std::numeric_limits<double>::infinity();

bool lag_in_band(int lag, const BpmRange& range) {
    if (lag < 1) return false;
    double bpm = TEMPO_LAG_TO_BPM / lag;
    return bpm >= range.search_minimum && bpm <= range.search_maximum;
}

// The seconds and frame counts of the local windows, from the shared constants.
int frames_for_seconds(double seconds, int at_least) {
    return std::max(at_least, static_cast<int>(dsp::round_to_int(seconds * TEMPO_FRAMES_PER_SECOND)));
}

}  // namespace

OnsetEnvelopes onset_envelopes(std::span<const float> y, int sr) {
    return envelopes_from_mel(dsp::melspectrogram(y, sr, 2048, TEMPO_HOP_LENGTH, 128, sr / 2.0));
}

OnsetEnvelopes envelopes_from_mel(dsp::Matrix mel) {
    // One hop-256 mel spectrogram; its even columns are exactly the frames of a hop-512 one.
    dsp::power_to_db_inplace(mel);
    OnsetEnvelopes out;
    out.tempo = dsp::onset_strength(mel, TEMPO_HOP_LENGTH);
    out.energy = dsp::onset_strength_columns(mel, 2, 2 * TEMPO_HOP_LENGTH);
    return out;
}

std::vector<double> tempo_autocorrelation(std::span<const float> envelope) {
    const auto n = static_cast<std::ptrdiff_t>(envelope.size());
    const std::ptrdiff_t lags = std::min<std::ptrdiff_t>(TEMPO_MAX_LAG + 1, n);
    std::vector<double> r(static_cast<std::size_t>(std::max<std::ptrdiff_t>(lags, 0)), 0.0);
    for (std::ptrdiff_t lag = 0; lag < lags; ++lag) {
        double sum = 0.0;
        for (std::ptrdiff_t i = 0; i + lag < n; ++i) sum += static_cast<double>(envelope[i]) * envelope[i + lag];
        r[static_cast<std::size_t>(lag)] = sum;
    }
    return r;
}

double tempo_lag_score(const std::vector<double>& r, int lag, double centre_bpm) {
    if (lag < 1 || lag >= static_cast<int>(r.size())) return NEG_INF;
    double bpm = TEMPO_LAG_TO_BPM / lag;
    double octaves = std::log2(bpm / centre_bpm) / 0.7;
    return r[static_cast<std::size_t>(lag)] * std::exp(-0.5 * octaves * octaves);
}

namespace {

// r(L) / (N - L) for L = 0 .. max_lag, by FFT: long lags without a tilt towards short ones.
std::vector<double> overlap_autocorrelation(std::span<const float> envelope, int max_lag) {
    const auto n = static_cast<int>(envelope.size());
    max_lag = std::min(max_lag, n - 1);
    if (max_lag < 0) return {};
    int size = 1;
    while (size < n + max_lag + 1) size *= 2;
    const dsp::RealFftD fft(size);
    std::vector<double> signal(static_cast<std::size_t>(size), 0.0);
    std::copy(envelope.begin(), envelope.end(), signal.begin());
    std::vector<std::complex<double>> spectrum(static_cast<std::size_t>(fft.bins()));
    fft.forward(signal.data(), spectrum.data());
    for (auto& v : spectrum) v = std::norm(v);
    fft.inverse(spectrum.data(), signal.data());
    std::vector<double> r(static_cast<std::size_t>(max_lag) + 1);
    for (int lag = 0; lag <= max_lag; ++lag) {
        r[static_cast<std::size_t>(lag)] = signal[static_cast<std::size_t>(lag)] / size / (n - lag);
    }
    return r;
}

// The autocorrelation per overlapping frame up to half the envelope, and the envelope's mean.
struct LongAutocorrelation {
    std::vector<double> r;
    double mean = 0.0;
};

LongAutocorrelation long_autocorrelation(std::span<const float> envelope) {
    const auto n = static_cast<int>(envelope.size());
    return {overlap_autocorrelation(envelope, n / 2), n > 0 ? dsp::mean(envelope) : 0.0};
}

// The autocorrelation less the mean's square, over the variance: how alike the envelope is
// `lag` frames apart, 1 for a copy, about 0 for no relation.
double repetition_at(const LongAutocorrelation& a, double variance, std::size_t lag) {
    return (a.r[lag] - a.mean * a.mean) / variance;
}

double envelope_variance(const LongAutocorrelation& a) {
    return a.r.empty() ? 0.0 : a.r[0] - a.mean * a.mean;
}

// The best repetition within `width` whole lags of `lag`, and where it lies; nothing when that
// leaves the range.
struct Repetition {
    double value = 0.0;
    long long lag = 0;
};
std::optional<Repetition> repetition_near(const LongAutocorrelation& a, double variance, double lag, long long width) {
    const auto centre = std::llround(lag);
    const auto last = static_cast<long long>(a.r.size()) - 2;
    if (centre - width < 1 || centre + width > last) return std::nullopt;
    Repetition best{-std::numeric_limits<double>::infinity(), centre};
    for (long long l = centre - width; l <= centre + width; ++l) {
        const double value = repetition_at(a, variance, static_cast<std::size_t>(l));
        if (value > best.value) best = {value, l};
    }
    return best;
}

// How alike the envelope is one and two bars apart for a beat of `period` frames: the
// repetition at 4 and 8 beats (or 3 and 6), each the best within TEMPO_BAR_SEARCH of the bar's
// lag; the better meter, with its beats and the lag where its first bar repeats best. Nothing
// when no bar fits.
struct BarRepetition {
    double value = 0.0;
    int beats = 4;
    long long bar = 0;       // where the first bar repeats best
    long long two_bars = 0;  // and the second (0 when beyond the range)
};
std::optional<BarRepetition> bar_repetition(const LongAutocorrelation& a, double period) {
    const double variance = envelope_variance(a);
    if (!(variance > 0.0) || !(period > 0.0)) return std::nullopt;
    std::optional<BarRepetition> best;
    for (int beats : {4, 3}) {
        double sum = 0.0;
        int bars = 0;
        long long lags[2] = {0, 0};
        for (int bar = 1; bar <= 2; ++bar) {
            const double lag = bar * beats * period;
            const auto found = repetition_near(a, variance, lag, std::max(1LL, std::llround(lag * TEMPO_BAR_SEARCH)));
            if (!found) break;
            lags[bar - 1] = found->lag;
            sum += found->value;
            ++bars;
        }
        if (bars > 0 && (!best || sum / bars > best->value)) best = BarRepetition{sum / bars, beats, lags[0], lags[1]};
    }
    return best;
}

// The line fit through the peaks near the multiples of `period`, and the seed it started from;
// no estimate when the fit is not accepted.
struct PeriodFit {
    std::optional<double> estimate;
    double seed = 0.0;
    const char* refused = nullptr;
};

PeriodFit fit_period(const std::vector<double>& r, double period) {
    if (!(period >= 2.0) || r.size() < 5) return {std::nullopt, period, "too few multiples"};
    // Lags up to half the envelope (the length of r), so that every lag still compares half of it.
    const int multiples = std::min(TEMPO_REFINE_MULTIPLES,
                                   static_cast<int>((static_cast<double>(r.size()) - 4.0) / (period + 1.5)));
    if (multiples < TEMPO_REFINE_MIN_MULTIPLES) return {std::nullopt, period, "too few multiples"};
    const auto last = static_cast<double>(r.size() - 1);
    auto at = [&](double lag) {  // linear between whole lags
        if (!(lag >= 0.0) || lag >= last) return 0.0;
        const auto i = static_cast<std::size_t>(lag);
        const double f = lag - static_cast<double>(i);
        return (1.0 - f) * r[i] + f * r[i + 1];
    };
    // The whole-lag estimate is good to about a frame (half a frame more at the band's edges, and
    // more where strong bar accents over soft beats pull it); the period within
    // TEMPO_REFINE_SEED_REACH of it whose multiples together correlate best ...
    double seed = period;
    double seed_score = -1.0;
    const auto reach = static_cast<int>(std::lround(TEMPO_REFINE_SEED_REACH / 0.02));
    for (int step = -reach; step <= reach; ++step) {
        const double p = period + step * 0.02;
        double score = 0.0;
        for (int k = 1; k <= multiples; ++k) score += at(k * p);
        if (score > seed_score) {
            seed_score = score;
            seed = p;
        }
    }
    // ... then a line through the origin and the peak near each multiple, each refined by a
    // parabola and weighted by its height (a bar's repetition is sharper than a beat's).
    double sum_kl = 0.0, sum_kk = 0.0;
    int found = 0;
    for (int k = 1; k <= multiples; ++k) {
        const auto first = static_cast<std::size_t>(std::floor(k * seed)) - 1;
        if (first + 3 >= r.size()) break;
        std::size_t top = first;
        for (std::size_t lag = first; lag <= first + 3; ++lag) {
            if (r[lag] > r[top]) top = lag;
        }
        if (top == first || top == first + 3) continue;  // no peak near this multiple
        const double p = r[top - 1], c = r[top], q = r[top + 1];
        const double d = p - 2.0 * c + q;
        const double offset = d < 0.0 ? std::clamp(0.5 * (p - q) / d, -0.5, 0.5) : 0.0;
        const double location = static_cast<double>(top) + offset;
        sum_kl += c * k * location;
        sum_kk += c * k * k;
        ++found;
    }
    // A steady pulse repeats at nearly every multiple; otherwise there is no estimate.
    if (found * 4 < multiples * 3 || !(sum_kk > 0.0)) return {std::nullopt, seed, "peaks at too few multiples"};
    const double estimate = sum_kl / sum_kk;
    if (std::abs(estimate - period) > TEMPO_REFINE_MAX_CHANGE) return {std::nullopt, seed, "moves the period too far"};
    return {estimate, seed, nullptr};
}

// What the tempo rules work on: the short and the long autocorrelation, the band, the peak's
// period and, for a part of a track, the whole track's period; the beat fit's seed and whether a
// refinement has already settled the period.
struct TempoRuleContext {
    const std::vector<double>& r;
    const LongAutocorrelation& a;
    const BpmRange& range;
    double reference = 0.0;  // period of the whole track's tempo, 0 for none
    double seed = 0.0;
    bool refined = false;
};
struct TempoRuleOutcome {
    double period = 0.0;
    bool ran = false;
    const char* refused = nullptr;
};

// The period of a tempo 2/3, 3/4, 4/3 or 3/2 of the peak's (or, for a part of a track, of an
// octave of the whole track's `reference` period) whose bars repeat clearly better; its octave
// is then the one the lag score prefers, as for any peak.
TempoRuleOutcome ratio_switch(TempoRuleContext& c, double period) {
    const auto own = bar_repetition(c.a, period);
    if (!own) return {period, false, "no bars to compare"};
    // Bars must repeat clearly in themselves, or at least as clearly as the peak's own beat
    // does: where the beat barely repeats (sustained tones, soft onsets), the peak may be a
    // modulation of a held sound, and repeating bars are the clearer sign of the beat.
    const auto pulse = repetition_near(c.a, envelope_variance(c.a), period, 1);
    const double floor = std::min(TEMPO_RATIO_MIN_REPETITION, pulse ? pulse->value : TEMPO_RATIO_MIN_REPETITION);
    std::optional<BarRepetition> switched;
    double best = std::max(own->value + TEMPO_RATIO_SWITCH_MARGIN, floor);
    std::vector<double> candidates;
    for (double ratio : {2.0 / 3.0, 3.0 / 4.0, 4.0 / 3.0, 3.0 / 2.0}) candidates.push_back(period / ratio);
    if (c.reference > 0.0) {
        for (double octave : {0.5, 1.0, 2.0}) candidates.push_back(c.reference * octave);
    }
    for (double candidate : candidates) {
        const auto repetition = bar_repetition(c.a, candidate);
        if (repetition && repetition->value >= best) {
            best = repetition->value;
            switched = repetition;
        }
    }
    if (!switched) return {period, true, "no other tempo's bars repeat clearly better"};
    // The new beat from its repeating bars: a peak that is no exact subdivision of the beat
    // does not give it to a fraction of a frame.
    const auto bar = static_cast<double>(switched->bar);
    const double family = fit_period(c.a.r, bar).estimate.value_or(bar) / switched->beats;
    double chosen = period;
    double chosen_score = NEG_INF;
    for (double octave : {family / 2.0, family, family * 2.0}) {
        const auto below = static_cast<int>(std::floor(octave));
        for (int lag : {below, below + 1}) {
            if (!lag_in_band(lag, c.range)) continue;
            const double score = tempo_lag_score(c.r, lag, c.range.centre);
            if (score > chosen_score) {
                chosen_score = score;
                chosen = octave;
            }
        }
    }
    if (!(chosen_score > 0.0)) return {period, true, "no octave of it in the band"};
    return {chosen, true, nullptr};
}

// The line fit through the peaks at the beat's multiples.
TempoRuleOutcome beat_fit(TempoRuleContext& c, double period) {
    const PeriodFit fit = fit_period(c.a.r, period);
    c.seed = fit.seed;
    if (!fit.estimate) return {period, true, fit.refused};
    c.refined = true;
    return {*fit.estimate, true, nullptr};
}

// Where the beats do not repeat sharply enough (a waltz's soft second and third beats, soft
// onsets), the bars may: the bar of the seed's better meter fitted from its own multiples, or
// else a pair of bars (a harmony that changes every bar).
TempoRuleOutcome bars_fit(TempoRuleContext& c, double period, int bars_per_span) {
    if (c.refined) return {period, false, nullptr};
    const auto bars = bar_repetition(c.a, c.seed);
    if (!bars) return {period, true, "no repeating bars"};
    const long long lag = bars_per_span == 1 ? bars->bar : bars->two_bars;
    if (lag <= 0) return {period, true, "beyond the envelope"};
    const PeriodFit span = fit_period(c.a.r, static_cast<double>(lag));
    if (!span.estimate) return {period, true, span.refused};
    const double beat = *span.estimate / (bars->beats * bars_per_span);
    if (std::abs(beat - period) > TEMPO_BAR_REFINE_MAX_CHANGE) return {period, true, "too far from the peak"};
    c.refined = true;
    return {beat, true, nullptr};
}
TempoRuleOutcome bar_fit(TempoRuleContext& c, double period) { return bars_fit(c, period, 1); }
TempoRuleOutcome bar_pair_fit(TempoRuleContext& c, double period) { return bars_fit(c, period, 2); }

using TempoRule = TempoRuleOutcome (*)(TempoRuleContext& context, double period);
struct TempoRuleEntry {
    RuleInfo info;
    TempoRule apply;
};
// The rules after the lag scoring, in the order they run.
const std::array<TempoRuleEntry, 4> TEMPO_RULES = {{
    {{"ratio_switch", "2.5.2"}, ratio_switch},
    {{"beat_fit", "2.5.1"}, beat_fit},
    {{"bar_fit", "2.5.5"}, bar_fit},
    {{"bar_pair_fit", "2.5.5"}, bar_pair_fit},
}};

}  // namespace

std::optional<double> try_estimate_tempo(std::span<const float> envelope, double reference_bpm, const BpmRange& range,
                                         std::vector<RuleStep>* steps) {
    const std::vector<double> r = tempo_autocorrelation(envelope);
    const auto lag = tempo_peak_lag(r, range);
    if (!lag) return std::nullopt;
    const LongAutocorrelation long_r = long_autocorrelation(envelope);
    TempoRuleContext context{r, long_r, range, reference_bpm > 0.0 ? TEMPO_LAG_TO_BPM / reference_bpm : 0.0};
    double period = *lag;
    context.seed = period;
    for (const TempoRuleEntry& rule : TEMPO_RULES) {
        const TempoRuleOutcome outcome = rule.apply(context, period);
        if (steps) {
            RuleStep step = rule_step(rule.info);
            step.ran = outcome.ran;
            step.before = normalized_tempo(TEMPO_LAG_TO_BPM / period, range);
            step.after = normalized_tempo(TEMPO_LAG_TO_BPM / outcome.period, range);
            step.fired = outcome.period != period;
            if (!step.fired && outcome.refused) step.refused = outcome.refused;
            steps->push_back(std::move(step));
        }
        period = outcome.period;
    }
    const double bpm = normalized_tempo(TEMPO_LAG_TO_BPM / period, range);
    if (!std::isfinite(bpm) || bpm <= 0.0) return std::nullopt;
    return bpm;
}

std::optional<double> tempo_peak_lag(const std::vector<double>& r, const BpmRange& range) {
    if (r.empty()) return std::nullopt;
    const int last = static_cast<int>(r.size()) - 1;

    int peak = 0;
    double best = NEG_INF;
    for (int lag = 0; lag <= last; ++lag) {
        double score = lag_in_band(lag, range) ? tempo_lag_score(r, lag, range.centre) : NEG_INF;
        if (score > best) {
            best = score;
            peak = lag;
        }
    }
    if (peak == 0 || peak == last || !std::isfinite(best)) return std::nullopt;
    // The envelope is never negative, so a best score of 0 means no lag of the band correlates
    // at all (a constant or onset-free signal): there is no tempo to refine.
    if (best <= 0.0) return std::nullopt;

    // At the band's edge lags (29 and 73) one neighbour lies outside the band. It still has an
    // autocorrelation value, so it is scored with the same formula for the parabola only; this
    // keeps the refinement symmetric and bounds the raw tempo to about 70.31 .. 181.33 BPM.
    const double p = tempo_lag_score(r, peak - 1, range.centre);
    const double c = best;
    const double n = tempo_lag_score(r, peak + 1, range.centre);
    const double d = p - 2.0 * c + n;
    double offset = std::abs(d) < 1e-12 ? 0.0 : 0.5 * (p - n) / d;
    offset = std::clamp(offset, -0.5, 0.5);
    return peak + offset;
}

double refined_beat_period(std::span<const float> envelope, double period) {
    const LongAutocorrelation a = long_autocorrelation(envelope);
    const std::vector<double> r;
    const BpmRange range;
    TempoRuleContext context{r, a, range};
    context.seed = period;
    for (TempoRule rule : {beat_fit, bar_fit, bar_pair_fit}) period = rule(context, period).period;
    return period;
}

double normalized_tempo(double bpm, const BpmRange& range) {
    while (bpm > 0.0 && bpm < range.minimum) bpm *= 2.0;
    while (bpm > range.maximum) bpm /= 2.0;
    return bpm;
}

double tempo_harmonic_nearest(double value, double reference) {
    const double ref = std::max(reference, 1e-9);
    double chosen = value;  // no candidate in range: the value stands as it is
    double best = std::numeric_limits<double>::infinity();
    for (double candidate : {value / 2.0, value, value * 2.0}) {
        if (!(candidate >= 55.0 && candidate <= 220.0)) continue;
        double distance = std::abs(std::log2(candidate / ref));
        if (distance < best) {
            best = distance;
            chosen = candidate;
        }
    }
    return chosen;
}

LocalTempi local_tempo_sections(std::span<const float> envelope, double master, const BpmRange& range) {
    const int window = frames_for_seconds(TEMPO_SECTION_SECONDS, 8);
    const int step = std::max(1, static_cast<int>(dsp::round_to_int(window * (1.0 - TEMPO_SECTION_OVERLAP))));
    const int min_length = frames_for_seconds(8.0, 16);
    const auto n = static_cast<std::ptrdiff_t>(envelope.size());

    std::vector<std::ptrdiff_t> starts;
    if (n <= window) {
        starts.push_back(0);
    } else {
        for (std::ptrdiff_t s = 0; s <= n - window; s += step) starts.push_back(s);
        if (starts.back() != n - window) starts.push_back(n - window);
    }

    LocalTempi out;
    for (std::ptrdiff_t start : starts) {
        const std::ptrdiff_t length = std::min<std::ptrdiff_t>(window, n - start);
        if (length < min_length) continue;
        auto slice = envelope.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
        if (*std::max_element(slice.begin(), slice.end()) <= 1e-8f) continue;
        auto bpm = try_estimate_tempo(slice, master, range);
        if (!bpm) continue;
        out.values.push_back(tempo_harmonic_nearest(*bpm, master));
        out.centres.push_back((static_cast<double>(start) + static_cast<double>(length) / 2.0) / TEMPO_FRAMES_PER_SECOND);
    }
    if (out.values.empty()) {
        out.values.push_back(master);
        out.centres.push_back(static_cast<double>(n) / 2.0 / TEMPO_FRAMES_PER_SECOND);
    }
    return out;
}

std::optional<TempoTransition> tempo_transition(const std::vector<double>& values,
                                                 const std::vector<double>& centres) {
    const std::size_t count = values.size();
    if (count < 4 || centres.size() != count) return std::nullopt;
    std::optional<TempoTransition> best;
    double best_score = -std::numeric_limits<double>::infinity();
    double best_spread = std::numeric_limits<double>::infinity();
    for (std::size_t s = 2; s <= count - 2; ++s) {
        std::span<const double> before(values.data(), s);
        std::span<const double> after(values.data() + s, count - s);
        const double first = dsp::median(before);
        const double second = dsp::median(after);
        const double separation = std::abs(second - first);
        std::vector<double> dev_before, dev_after;
        for (double v : before) dev_before.push_back(std::abs(v - first));
        for (double v : after) dev_after.push_back(std::abs(v - second));
        const double stability = dsp::quantile(dev_before, 0.75) + dsp::quantile(dev_after, 0.75);
        if (!(separation >= 1.5 && stability <= 0.45)) continue;
        const double score = separation - stability;
        // The 0.75 quantile ignores one window of a side, so with steady halves the split one
        // window early can score the same; of splits that tie, the one whose sides deviate
        // least in all their windows is the change.
        const double spread = dsp::mean(dev_before) + dsp::mean(dev_after);
        const bool tie = std::abs(score - best_score) <= TRANSITION_SCORE_TIE;
        if (tie ? spread < best_spread : score > best_score) {
            best_score = std::max(score, best_score);
            best_spread = spread;
            best = TempoTransition{first, second, (centres[s - 1] + centres[s]) / 2.0};
        }
    }
    return best;
}

Meter meter_from_accents(const std::vector<double>& accents) {
    if (accents.size() < 12) return Meter::Uncertain;
    const double overall = std::max(dsp::mean(accents), 1e-9);
    auto accent_score = [&](std::size_t m) {
        std::vector<double> means;
        for (std::size_t phase = 0; phase < m; ++phase) {
            double sum = 0.0;
            std::size_t k = 0;
            for (std::size_t i = phase; i < accents.size(); i += m, ++k) sum += accents[i];
            means.push_back(k ? sum / static_cast<double>(k) : 0.0);
        }
        const double strongest = *std::max_element(means.begin(), means.end());
        double total = 0.0;
        for (double v : means) total += v;
        const double others = (total - strongest) / static_cast<double>(m - 1);
        return (strongest - others) / overall;
    };
    const double three = accent_score(3);
    const double four = accent_score(4);
    if (four >= three + 0.1 && four >= 0.12) return Meter::FourFour;
    if (three >= four + 0.1 && three >= 0.12) return Meter::ThreeFour;
    return Meter::Uncertain;
}

std::optional<std::vector<int>> tracked_beats(std::span<const float> envelope, double bpm, int sr) {
    if (!std::isfinite(bpm) || bpm <= 0.0 || sr <= 0) return std::nullopt;
    try {
        return dsp::beat_track(envelope, sr, TEMPO_HOP_LENGTH, bpm, /*trim=*/false).beats;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

BeatGridEvidence beatgrid_evidence(std::span<const float> envelope, double bpm, int sr) {
    return beatgrid_evidence_of(envelope, bpm, sr, tracked_beats(envelope, bpm, sr));
}

BeatGridEvidence beatgrid_evidence_of(std::span<const float> envelope, double bpm, int sr,
                                      const std::optional<std::vector<int>>& tracked) {
    const BeatGridEvidence failed{};
    if (!tracked) return failed;
    std::vector<int> beats;
    for (int frame : *tracked) {
        if (frame >= 0 && static_cast<std::size_t>(frame) < envelope.size()) beats.push_back(frame);
    }
    if (beats.size() < 4) return failed;

    const double expected = 60.0 / bpm;
    std::vector<double> errors;
    for (std::size_t i = 1; i < beats.size(); ++i) {
        double interval = static_cast<double>(beats[i] - beats[i - 1]) * TEMPO_HOP_LENGTH / sr;
        errors.push_back(std::abs(interval - expected));
    }
    const double timing_error = dsp::median(errors) / expected;
    const double interval_score = dsp::clip(1.0 - timing_error / 0.12, 0.0, 1.0);
    const double coverage_score = dsp::clip((static_cast<double>(beats.size()) - 3.0) / 24.0, 0.0, 1.0);
    BeatGridEvidence out;
    out.confidence = dsp::clip(0.75 * interval_score + 0.25 * coverage_score, 0.15, 0.99);
    if (beats.size() >= 12 && out.confidence >= 0.6) {
        std::vector<double> accents;
        for (int frame : beats) accents.push_back(envelope[static_cast<std::size_t>(frame)]);
        out.meter = meter_from_accents(accents);
    }
    return out;
}

std::string tempo_note(BpmType bpm_type, double master, double minimum, double maximum,
                        const std::optional<TempoTransition>& transition, double grid_confidence, Meter meter) {
    std::string note;
    if (bpm_type == BpmType::Transition && transition) {
        note = "Transition BPM " + dsp::fixed_decimal(transition->first, 2) + " \u2192 " + dsp::fixed_decimal(transition->second, 2) +
               " tại " + dsp::fixed_decimal(transition->time, 1) + "s";
    } else if (bpm_type == BpmType::Straight) {
        note = "Straight BPM " + dsp::fixed_decimal(master, 2);
    } else {
        note = "Dynamic BPM " + dsp::fixed_decimal(minimum, 2) + "\u2013" + dsp::fixed_decimal(maximum, 2);
    }
    note += " \u00b7 Grid " + std::to_string(dsp::round_to_int(grid_confidence * 100.0)) + "% \u00b7 Meter " + std::string(state_text(meter));
    return note;
}

}  // namespace sorvana::core::detail

namespace sorvana::core {

using namespace detail;

double estimate_tempo(std::span<const float> onset_envelope, const BpmRange& range) {
    auto bpm = try_estimate_tempo(onset_envelope, 0.0, range);
    if (!bpm) throw UserError(NO_TEMPO_MESSAGE);
    return *bpm;
}

TempoAnalysis analyze_tempo_grid(std::span<const float> tempo_envelope, int sr, const BpmRange& range) {
    std::vector<RuleStep> rules;
    const auto estimate = try_estimate_tempo(tempo_envelope, 0.0, range, &rules);
    if (!estimate) throw UserError(NO_TEMPO_MESSAGE);
    double master = *estimate;
    const LocalTempi local = local_tempo_sections(tempo_envelope, master, range);

    const double median = dsp::median(local.values);
    std::vector<double> deviations;
    for (double v : local.values) deviations.push_back(std::abs(v - median));
    const double spread = dsp::median(deviations);
    if (local.values.size() >= 2 && std::abs(median - master) <= 1.5 && spread <= 0.5) {
        master = 0.65 * master + 0.35 * median;
    }
    const auto [lo, hi] = std::minmax_element(local.values.begin(), local.values.end());
    const double minimum = *lo;
    const double maximum = *hi;
    const auto transition = tempo_transition(local.values, local.centres);

    std::optional<std::vector<int>> beats = tracked_beats(tempo_envelope, master, sr);
    BeatGridEvidence grid = beatgrid_evidence_of(tempo_envelope, master, sr, beats);
    const double agreement = dsp::clip(1.0 - spread / 1.5, 0.0, 1.0);
    const double confidence = dsp::clip(0.72 * grid.confidence + 0.28 * agreement, 0.15, 0.99);

    TempoAnalysis out;
    out.bpm = master;
    if (transition) {
        out.bpm_type = BpmType::Transition;
        out.transition_at = transition->time;
    } else if (maximum - minimum <= 0.1) {
        out.bpm_type = BpmType::Straight;
    } else {
        out.bpm_type = BpmType::Dynamic;
    }
    out.minimum = minimum;
    out.maximum = maximum;
    out.grid_confidence = confidence;
    out.time_signature = grid.meter;
    out.note = tempo_note(out.bpm_type, master, minimum, maximum, transition, confidence, grid.meter);
    out.local_bpms = local.values;
    out.beats = std::move(beats);
    out.rules = std::move(rules);
    return out;
}

}  // namespace sorvana::core
