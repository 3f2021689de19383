// The beat grid: the beat period and phase fitted to the attacks of the signal, one part per
// tempo, the bar phase from where the bars' accents fall, and the waveform overview's peaks.
#include "core/analyzer/analyzer_grid_internal.h"

#include "core/analyzer/analyzer_tempo_internal.h"
#include "dsp/fft.h"
#include "dsp/rounding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numeric>

namespace sorvana::core::detail {

namespace {

constexpr double PI = 3.14159265358979323846;
// The harmony is read above the kick's glide and below the cymbals' noise.
constexpr double HARMONY_LOW_HZ = 120.0;
constexpr double HARMONY_HIGH_HZ = 2000.0;
constexpr double LOW_BAND_HZ = 90.0;

// Onset peaks of the fine envelope: (frame, value), local maxima only, which is all the
// period search and the beat matching read.
struct Peak {
    double frame;
    double value;
};

std::vector<Peak> envelope_peaks(std::span<const float> fine, std::size_t from, std::size_t to) {
    std::vector<Peak> out;
    to = std::min(to, fine.size());
    for (std::size_t n = from; n + 1 < to; ++n) {
        const double v = fine[n];
        const double a = n > 0 ? fine[n - 1] : 0.0, c = fine[n + 1];
        if (v <= 0.0 || v < a || v <= c) continue;
        // A parabola through the neighbours places the peak between frames.
        const double denom = a - 2.0 * v + c;
        const double offset = denom < 0.0 ? std::clamp(0.5 * (a - c) / denom, -0.5, 0.5) : 0.0;
        out.push_back(Peak{static_cast<double>(n) + offset, v});
    }
    return out;
}

// Folds the peaks onto one period (linear split between the two nearest bins), smooths the fold
// and gives its highest bin position and value.
std::pair<double, double> fold_peak(const std::vector<Peak>& peaks, double origin, double period,
                                    std::vector<double>& bins) {
    const int count = std::max(2, static_cast<int>(std::ceil(period)));
    bins.assign(static_cast<std::size_t>(count), 0.0);
    // 161 folds of every peak per part: a division and a floor instead of fmod, which was a
    // tenth of the whole analysis. The position differs from fmod's by rounding only.
    const double inverse = 1.0 / period;
    for (const Peak& p : peaks) {
        const double x = p.frame - origin;
        double pos = x - period * std::floor(x * inverse);
        if (pos < 0.0) pos += period;
        if (pos >= period) pos -= period;
        const int lo = std::min(static_cast<int>(pos), count - 1);
        const double frac = pos - lo;
        bins[static_cast<std::size_t>(lo % count)] += p.value * (1.0 - frac);
        bins[static_cast<std::size_t>((lo + 1) % count)] += p.value * frac;
    }
    std::vector<double> smooth(bins.size(), 0.0);
    const int n = count;
    for (int i = 0; i < n; ++i) {
        smooth[static_cast<std::size_t>(i)] = 0.4 * bins[static_cast<std::size_t>(i)] +
                                              0.2 * (bins[static_cast<std::size_t>((i + 1) % n)] +
                                                     bins[static_cast<std::size_t>((i + n - 1) % n)]) +
                                              0.1 * (bins[static_cast<std::size_t>((i + 2) % n)] +
                                                     bins[static_cast<std::size_t>((i + n - 2) % n)]);
    }
    const auto best = std::max_element(smooth.begin(), smooth.end());
    const int i = static_cast<int>(best - smooth.begin());
    const double a = smooth[static_cast<std::size_t>((i + n - 1) % n)], b = *best, c = smooth[static_cast<std::size_t>((i + 1) % n)];
    const double denom = a - 2.0 * b + c;
    const double offset = denom < 0.0 ? std::clamp(0.5 * (a - c) / denom, -0.5, 0.5) : 0.0;
    return {std::fmod(i + offset + period, period), b};
}

// The strongest peak within `reach` frames of `at`, if any.
const Peak* nearest_strong_peak(const std::vector<Peak>& peaks, double at, double reach) {
    auto it = std::lower_bound(peaks.begin(), peaks.end(), at - reach,
                               [](const Peak& p, double v) { return p.frame < v; });
    const Peak* best = nullptr;
    for (; it != peaks.end() && it->frame <= at + reach; ++it)
        if (!best || it->value > best->value) best = &*it;
    return best;
}

// A weighted line frame = a + k * period through the matched beats; twice, the second time
// without the matches the first line misses by more than `cut` frames.
void fit_line(const std::vector<Peak>& peaks, double origin, double& phase, double& period, double reach, double cut) {
    for (int pass = 0; pass < 3; ++pass) {
        double sw = 0, sk = 0, st = 0, skk = 0, skt = 0;
        const double first = peaks.front().frame, last = peaks.back().frame;
        const long long k0 = static_cast<long long>(std::ceil((first - origin - phase) / period));
        for (long long k = std::max(0LL, k0);; ++k) {
            const double at = origin + phase + static_cast<double>(k) * period;
            if (at > last + reach) break;
            const Peak* p = nearest_strong_peak(peaks, at, reach);
            if (!p || (pass > 0 && std::abs(p->frame - at) > cut)) continue;
            const double w = p->value, kk = static_cast<double>(k), t = p->frame - origin;
            sw += w, sk += w * kk, st += w * t, skk += w * kk * kk, skt += w * kk * t;
        }
        const double det = sw * skk - sk * sk;
        if (sw <= 0.0 || det <= 1e-9 * sw * skk) return;
        const double slope = (sw * skt - sk * st) / det;
        if (!(std::abs(slope / period - 1.0) < GRID_PERIOD_SEARCH)) return;
        period = slope;
        phase = (st - slope * sk) / sw;
    }
}

// The phase that best fits the matched beats for a fixed period: their weighted mean offset.
double phase_for_period(const std::vector<Peak>& peaks, double origin, double phase, double period, double reach) {
    double sw = 0.0, so = 0.0;
    const double last = peaks.empty() ? origin : peaks.back().frame;
    for (long long k = 0;; ++k) {
        const double at = origin + phase + static_cast<double>(k) * period;
        if (at > last + reach) break;
        if (const Peak* p = nearest_strong_peak(peaks, at, reach)) {
            sw += p->value;
            so += p->value * (p->frame - at);
        }
    }
    return sw > 0.0 ? phase + so / sw : phase;
}

double mean_of(const std::vector<double>& v) {
    return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

void to_z_scores(std::vector<double>& v) {
    const double m = mean_of(v);
    double var = 0.0;
    for (double x : v) var += (x - m) * (x - m);
    const double sd = v.size() > 1 ? std::sqrt(var / static_cast<double>(v.size())) : 0.0;
    for (double& x : v) x = sd > 1e-12 ? (x - m) / sd : 0.0;
}

std::string fixed(double v, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

}  // namespace

std::vector<float> fine_onset_envelope(std::span<const float> y) {
    if (y.size() < static_cast<std::size_t>(2 * GRID_WINDOW)) return {};
    const std::size_t frames = (y.size() - GRID_WINDOW) / GRID_HOP + 1;
    std::vector<double> energy(frames);
    std::vector<double> prefix(y.size() + 1, 0.0);
    for (std::size_t i = 0; i < y.size(); ++i) prefix[i + 1] = prefix[i] + static_cast<double>(y[i]) * y[i];
    for (std::size_t n = 0; n < frames; ++n) energy[n] = prefix[n * GRID_HOP + GRID_WINDOW] - prefix[n * GRID_HOP];
    // A floor well below the track's level keeps the rises out of near-silence from counting.
    const double floor = 1e-3 * mean_of(energy) + 1e-12;
    constexpr std::size_t back = GRID_WINDOW / GRID_HOP;
    std::vector<float> out(frames, 0.0f);
    // Before the first sample there is silence: a track that opens on a beat opens with an attack.
    for (std::size_t n = 0; n < frames; ++n) {
        const double before = n >= back ? energy[n - back] : 0.0;
        const double rise = std::log(energy[n] + floor) - std::log(before + floor);
        out[n] = static_cast<float>(std::max(0.0, rise));
    }
    return out;
}

GridPartFit fit_grid_part(std::span<const float> fine, int sr, double start, double end, double seed_bpm) {
    GridPartFit fit;
    fit.start = start;
    fit.end = end;
    fit.seed_bpm = seed_bpm;
    const double hops_per_second = static_cast<double>(sr) / GRID_HOP;
    const double origin = start * hops_per_second;
    // A few frames before the part: an attack right on its start may peak a frame early.
    const auto from = static_cast<std::size_t>(std::max(0.0, std::floor(origin) - 4.0));
    const auto to = static_cast<std::size_t>(std::max(0.0, end * hops_per_second));
    const std::vector<Peak> peaks = envelope_peaks(fine, from, to);
    const double seed = 60.0 / seed_bpm * hops_per_second;
    fit.period = 60.0 / seed_bpm;
    fit.bpm = dsp::round_half_even(seed_bpm, 2);
    if (peaks.size() < 8) return fit;

    // The period whose fold stacks the attacks highest, then a line through the matched beats.
    std::vector<double> bins;
    double best_period = seed, best_phase = 0.0, best_value = -1.0;
    for (int s = -GRID_PERIOD_STEPS; s <= GRID_PERIOD_STEPS; ++s) {
        const double period = seed * (1.0 + GRID_PERIOD_SEARCH * s / GRID_PERIOD_STEPS);
        const auto [phase, value] = fold_peak(peaks, origin, period, bins);
        if (value > best_value) best_period = period, best_phase = phase, best_value = value;
    }
    const double reach = 0.025 * hops_per_second;
    const double cut = 0.008 * hops_per_second;
    double phase = best_phase, period = best_period;
    fit_line(peaks, origin, phase, period, reach, cut);
    fit.period = period / hops_per_second;
    fit.bpm = dsp::round_half_even(60.0 / fit.period, 2);

    // The grid keeps two decimals: the phase is fitted again for that period, so that the
    // rounding spreads over the whole part instead of piling up at its end.
    const double rounded = 60.0 / fit.bpm * hops_per_second;
    phase = std::fmod(phase, period);
    if (phase < 0.0) phase += period;
    phase = phase_for_period(peaks, origin, phase, rounded, reach);
    phase = std::fmod(phase + 4.0 * rounded, rounded);
    if (phase > rounded - reach) phase -= rounded;  // a beat on the part's very start stays its first
    fit.phase = phase / hops_per_second;

    // The first beat the music plays: the first grid beat with an attack of its own.
    std::vector<double> strengths;
    const std::size_t beats = static_cast<std::size_t>(std::max(0.0, (static_cast<double>(to) - origin - phase) / rounded)) + 1;
    for (std::size_t k = 0; k < beats; ++k) {
        const Peak* p = nearest_strong_peak(peaks, origin + phase + static_cast<double>(k) * rounded, 3.0);
        strengths.push_back(p ? p->value : 0.0);
    }
    std::vector<double> sorted = strengths;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    std::size_t first = 0;
    while (first < strengths.size() && strengths[first] < GRID_FIRST_BEAT_SHARE * median) ++first;
    if (first == strengths.size()) first = 0;
    fit.first_beat = start + fit.phase + static_cast<double>(first) * (60.0 / fit.bpm);
    return fit;
}

std::vector<double> beat_accents(std::span<const float> y, int sr, const std::vector<double>& beat_times) {
    const std::size_t n = beat_times.size();
    std::vector<double> harmony(n, 0.0), low(n, 0.0);
    if (n < 2) return std::vector<double>(n, 0.0);
    constexpr int N_FFT = 4096;
    const dsp::RealFft fft(N_FFT);
    std::vector<float> frame(N_FFT);
    std::vector<std::complex<float>> spectrum(N_FFT / 2 + 1);
    std::vector<double> window(N_FFT);
    for (int i = 0; i < N_FFT; ++i) window[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * PI * i / N_FFT);
    std::vector<int> pitch_class(N_FFT / 2 + 1, -1);
    for (int k = 1; k <= N_FFT / 2; ++k) {
        const double f = static_cast<double>(k) * sr / N_FFT;
        if (f < HARMONY_LOW_HZ || f > HARMONY_HIGH_HZ) continue;
        const long pc = std::lround(12.0 * std::log2(f / 440.0)) + 9;
        pitch_class[static_cast<std::size_t>(k)] = static_cast<int>(((pc % 12) + 12) % 12);
    }
    // A low band of two one-pole filters: the kick's and the bass's attacks, below a snare's body.
    std::vector<float> bass(y.size());
    {
        const double a = std::exp(-2.0 * PI * LOW_BAND_HZ / sr);
        double s1 = 0.0, s2 = 0.0;
        for (std::size_t i = 0; i < y.size(); ++i) {
            s1 = (1.0 - a) * y[i] + a * s1;
            s2 = (1.0 - a) * s1 + a * s2;
            bass[i] = static_cast<float>(s2);
        }
    }
    auto band_energy = [&](double from_s, double to_s) {
        const auto a = static_cast<std::size_t>(std::clamp(from_s * sr, 0.0, static_cast<double>(y.size())));
        const auto b = static_cast<std::size_t>(std::clamp(to_s * sr, 0.0, static_cast<double>(y.size())));
        double e = 0.0;
        for (std::size_t i = a; i < b; ++i) e += static_cast<double>(bass[i]) * bass[i];
        return e;
    };
    std::array<double, 12> previous{};
    for (std::size_t b = 0; b < n; ++b) {
        const double period = b + 1 < n ? beat_times[b + 1] - beat_times[b] : beat_times[b] - beat_times[b - 1];
        // Three frames across the beat: the harmony that lasts, less the drums that strike.
        std::array<double, 12> chroma{};
        for (double share : {0.25, 0.5, 0.75}) {
            const long long first = std::llround((beat_times[b] + share * period) * sr) - N_FFT / 2;
            for (int i = 0; i < N_FFT; ++i) {
                const long long j = first + i;
                const float s = j >= 0 && j < static_cast<long long>(y.size()) ? y[static_cast<std::size_t>(j)] : 0.0f;
                frame[static_cast<std::size_t>(i)] = static_cast<float>(s * window[static_cast<std::size_t>(i)]);
            }
            fft.forward(frame.data(), spectrum.data());
            for (std::size_t k = 0; k < spectrum.size(); ++k)
                if (pitch_class[k] >= 0) chroma[static_cast<std::size_t>(pitch_class[k])] += std::abs(spectrum[k]);
        }
        const double norm = std::sqrt(std::inner_product(chroma.begin(), chroma.end(), chroma.begin(), 0.0));
        if (norm > 0.0)
            for (double& c : chroma) c /= norm;
        if (b > 0) harmony[b] = 1.0 - std::inner_product(chroma.begin(), chroma.end(), previous.begin(), 0.0);
        previous = chroma;
        const double span = std::min(0.07, period / 3.0);
        low[b] = std::log(band_energy(beat_times[b], beat_times[b] + span) + 1e-9) -
                 std::log(band_energy(beat_times[b] - span, beat_times[b]) + 1e-9);
    }
    harmony[0] = mean_of(std::vector<double>(harmony.begin() + 1, harmony.end()));
    to_z_scores(harmony);
    to_z_scores(low);
    std::vector<double> out(n);
    for (std::size_t b = 0; b < n; ++b) out[b] = harmony[b] + GRID_LOW_ACCENT_WEIGHT * low[b];
    return out;
}

int strongest_bar_phase(const std::vector<double>& accents, int beats_per_bar, std::vector<double>* scores) {
    const int m = std::max(1, beats_per_bar);
    std::vector<double> sum(static_cast<std::size_t>(m), 0.0), count(static_cast<std::size_t>(m), 0.0);
    for (std::size_t i = 0; i < accents.size(); ++i) {
        sum[i % static_cast<std::size_t>(m)] += accents[i];
        count[i % static_cast<std::size_t>(m)] += 1.0;
    }
    for (int p = 0; p < m; ++p) sum[static_cast<std::size_t>(p)] /= std::max(1.0, count[static_cast<std::size_t>(p)]);
    if (scores) *scores = sum;
    return static_cast<int>(std::max_element(sum.begin(), sum.end()) - sum.begin());
}

GridAnalysis analyze_beat_grid(std::span<const float> y, int sr, const TempoAnalysis& tempo,
                               std::span<const float> tempo_envelope) {
    GridAnalysis out;
    if (!(tempo.bpm > 0.0) || !std::isfinite(tempo.bpm) || sr <= 0) {
        out.steps.push_back("no tempo: no grid");
        return out;
    }
    const double duration = static_cast<double>(y.size()) / sr;
    const int beats_per_bar = tempo.time_signature == Meter::ThreeFour ? 3 : 4;
    out.steps.push_back("meter " + std::string(state_text(tempo.time_signature)) + ": " + std::to_string(beats_per_bar) + " beats per bar");

    // One part per tempo: the whole track, or both sides of the transition, each with its own tempo.
    std::vector<std::pair<double, double>> bounds{{0.0, duration}};
    if (tempo.bpm_type == BpmType::Transition && tempo.transition_at && *tempo.transition_at > 0.0 &&
        *tempo.transition_at < duration) {
        bounds = {{0.0, *tempo.transition_at}, {*tempo.transition_at, duration}};
    }
    const std::vector<float> fine = fine_onset_envelope(y);
    for (const auto& [start, end] : bounds) {
        double seed = tempo.bpm;
        if (bounds.size() > 1) {
            const auto a = static_cast<std::size_t>(start * TEMPO_FRAMES_PER_SECOND);
            const auto b = std::min(tempo_envelope.size(), static_cast<std::size_t>(end * TEMPO_FRAMES_PER_SECOND));
            if (a < b) {
                if (auto local = try_estimate_tempo(tempo_envelope.subspan(a, b - a), tempo.bpm)) seed = *local;
            }
        }
        GridPartFit fit = fit_grid_part(fine, sr, start, end, seed);
        fit.beats_per_bar = beats_per_bar;
        const double period = 60.0 / fit.bpm;
        std::vector<double> times;
        for (double t = fit.first_beat; t < end && times.size() < 100000; t += period) times.push_back(t);
        fit.bar_phase = strongest_bar_phase(beat_accents(y, sr, times), beats_per_bar, &fit.phase_scores);
        fit.first_downbeat = fit.first_beat + fit.bar_phase * period;
        out.steps.push_back("part " + fixed(start, 1) + "-" + fixed(end, 1) + " s: seed " + fixed(seed, 2) +
                            " BPM, fitted " + fixed(60.0 / fit.period, 3) + ", grid " + fixed(fit.bpm, 2) +
                            "; first beat " + fixed(fit.first_beat, 3) + " s, bar phase " +
                            std::to_string(fit.bar_phase) + ", first downbeat " + fixed(fit.first_downbeat, 3) + " s");
        out.segments.push_back(GridSegment{dsp::round_half_even(fit.first_downbeat, 3), fit.bpm, beats_per_bar});
        out.parts.push_back(std::move(fit));
    }
    // A part too short to hold a bar of its own adds no segment.
    for (std::size_t i = 1; i < out.segments.size(); ++i) {
        if (out.segments[i].start <= out.segments[i - 1].start) {
            out.steps.push_back("segment at " + fixed(out.segments[i].start, 3) + " s dropped: not after the one before");
            out.segments.erase(out.segments.begin() + static_cast<long>(i));
            --i;
        }
    }
    out.first_downbeat = out.segments.front().start;
    out.bpm = out.segments.front().bpm;
    return out;
}

nlohmann::ordered_json grid_diagnostics_json(const GridAnalysis& grid) {
    using json = nlohmann::ordered_json;
    json d = json::object();
    d["first_downbeat"] = grid.first_downbeat ? json(*grid.first_downbeat) : json(nullptr);
    d["bpm"] = grid.bpm ? json(*grid.bpm) : json(nullptr);
    json parts = json::array();
    for (const GridPartFit& p : grid.parts) {
        parts.push_back(json{{"start", p.start},
                             {"end", p.end},
                             {"seed_bpm", p.seed_bpm},
                             {"fitted_bpm", 60.0 / p.period},
                             {"bpm", p.bpm},
                             {"first_beat", p.first_beat},
                             {"bar_phase", p.bar_phase},
                             {"phase_scores", p.phase_scores},
                             {"first_downbeat", p.first_downbeat}});
    }
    d["parts"] = std::move(parts);
    d["steps"] = grid.steps;
    return d;
}

std::vector<std::uint8_t> waveform_peaks(std::span<const float> y, int sr, double duration) {
    if (y.empty() || sr <= 0) return {};
    const std::size_t n = y.size();
    // Samples of the whole track; never fewer than were decoded.
    const double total = std::max(static_cast<double>(n), std::isfinite(duration) ? duration * sr : 0.0);
    std::vector<std::uint8_t> out(WAVEFORM_PEAK_COUNT, 0);
    for (std::size_t i = 0; i < WAVEFORM_PEAK_COUNT; ++i) {
        const auto a = static_cast<std::size_t>(static_cast<double>(i) * total / WAVEFORM_PEAK_COUNT);
        const auto b = std::max(a + 1, static_cast<std::size_t>(static_cast<double>(i + 1) * total / WAVEFORM_PEAK_COUNT));
        if (a >= n) break;
        float peak = 0.0f;
        for (std::size_t j = a; j < std::min(b, n); ++j) peak = std::max(peak, std::abs(y[j]));
        out[i] = static_cast<std::uint8_t>(std::max(1L, std::lround(std::clamp(peak, 0.0f, 1.0f) * 255.0f)));
    }
    return out;
}

}  // namespace sorvana::core::detail
