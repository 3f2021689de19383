// Ellis' dynamic-programming beat tracker as the reference release 0.10.2 runs it: float64
// local score and DP, nearest predecessor on ties, the final beat kept, optional trimming.
// The tempo estimate averages an autocorrelation tempogram (double FFT) under a log-normal prior.
#include "dsp/beat_track.h"

#include "dsp/array_math.h"
#include "dsp/fft.h"
#include "dsp/rounding.h"
#include "dsp/stft.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

namespace sorvana::dsp {
namespace {

constexpr double TINY_F64 = std::numeric_limits<double>::min();

// Onsets divided by their sample standard deviation (+ tiny), in float32 as the reference.
std::vector<double> normalized_onsets(std::span<const float> env) {
    const double sd = env.size() > 1 ? std::sqrt([&] {
        double m = 0.0;
        for (float v : env) m += v;
        m /= static_cast<double>(env.size());
        double ss = 0.0;
        for (float v : env) ss += (v - m) * (v - m);
        return ss / static_cast<double>(env.size() - 1);
    }())
                                     : std::numeric_limits<double>::quiet_NaN();
    const float div = static_cast<float>(static_cast<float>(sd) + std::numeric_limits<float>::min());
    std::vector<double> out(env.size());
    for (std::size_t i = 0; i < env.size(); ++i) out[i] = static_cast<double>(env[i] / div);
    return out;
}

// "Same" convolution with a Gaussian of sd fpb/32; the reference loop never reads frame 0.
std::vector<double> local_score(const std::vector<double>& onsets, double fpb) {
    const std::ptrdiff_t half = static_cast<std::ptrdiff_t>(fpb);
    std::vector<double> window;
    for (std::ptrdiff_t j = -half; j <= half; ++j) {
        const double z = static_cast<double>(j) * 32.0 / fpb;
        window.push_back(std::exp(-0.5 * z * z));
    }
    const std::ptrdiff_t K = static_cast<std::ptrdiff_t>(window.size());
    const std::ptrdiff_t N = static_cast<std::ptrdiff_t>(onsets.size());
    std::vector<double> score(onsets.size(), 0.0);
    for (std::ptrdiff_t i = 0; i < N; ++i) {
        double acc = 0.0;
        const std::ptrdiff_t k0 = std::max<std::ptrdiff_t>(0, i + K / 2 - N + 1);
        const std::ptrdiff_t k1 = std::min<std::ptrdiff_t>(i + K / 2, K);
        for (std::ptrdiff_t k = k0; k < k1; ++k)
            acc += window[static_cast<std::size_t>(k)] * onsets[static_cast<std::size_t>(i + K / 2 - k)];
        score[static_cast<std::size_t>(i)] = acc;
    }
    return score;
}

void dynamic_programme(const std::vector<double>& local, double fpb, double tightness, std::vector<int>& backlink,
                       std::vector<double>& cum) {
    const std::size_t n = local.size();
    backlink.assign(n, -1);
    cum.assign(n, 0.0);
    const double thresh = 0.01 * *std::max_element(local.begin(), local.end());
    const std::ptrdiff_t near = static_cast<std::ptrdiff_t>(round_half_even(fpb / 2.0, 0));
    const std::ptrdiff_t far = static_cast<std::ptrdiff_t>(2.0 * fpb);
    const double log_fpb = std::log(fpb);
    bool first_beat = true;
    for (std::size_t ui = 0; ui < n; ++ui) {
        const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(ui);
        double best = -std::numeric_limits<double>::infinity();
        std::ptrdiff_t at = -1;
        for (std::ptrdiff_t loc = i - near; loc >= i - far; --loc) {
            if (loc < 0) break;
            const double d = std::log(static_cast<double>(i - loc)) - log_fpb;
            const double s = cum[static_cast<std::size_t>(loc)] - tightness * d * d;
            if (s > best) {
                best = s;
                at = loc;
            }
        }
        cum[ui] = at >= 0 ? local[ui] + best : local[ui];
        if (first_beat && local[ui] < thresh) {
            backlink[ui] = -1;
        } else {
            backlink[ui] = static_cast<int>(at);
            first_beat = false;
        }
    }
}

// Latest local maximum of the cumulative score reaching half the median of all local maxima.
std::size_t last_beat(const std::vector<double>& cum) {
    const std::size_t n = cum.size();
    std::vector<bool> is_max(n, false);
    std::vector<double> maxima;
    for (std::size_t i = 1; i < n; ++i) {
        const bool up = cum[i] > cum[i - 1];
        const bool down = i + 1 < n ? cum[i] >= cum[i + 1] : true;
        if (up && down) {
            is_max[i] = true;
            maxima.push_back(cum[i]);
        }
    }
    if (maxima.empty()) return n - 1;
    const double threshold = 0.5 * median(maxima);
    for (std::size_t i = n; i-- > 0;)
        if (is_max[i] && cum[i] >= threshold) return i;
    return n - 1;
}

void trim_beats(const std::vector<double>& local, std::vector<bool>& beats, bool trim) {
    const std::size_t n = local.size();
    double threshold = 0.0;
    if (trim) {
        std::vector<double> b;
        for (std::size_t i = 0; i < n; ++i)
            if (beats[i]) b.push_back(local[i]);
        // Full convolution with [0, .5, 1, .5, 0], sliced [2 : n + 2] as the reference does.
        const double w[5] = {0.0, 0.5, 1.0, 0.5, 0.0};
        const std::size_t full = b.empty() ? 0 : b.size() + 4;
        const std::size_t stop = std::min(full, n + 2);
        double ss = 0.0;
        std::size_t count = 0;
        for (std::size_t m = 2; m < stop; ++m, ++count) {
            double v = 0.0;
            for (std::size_t j = 0; j < 5; ++j)
                if (m >= j && m - j < b.size()) v += w[j] * b[m - j];
            ss += v * v;
        }
        threshold = count ? 0.5 * std::sqrt(ss / static_cast<double>(count)) : 0.0;
    }
    for (std::size_t i = 0; i < n && local[i] <= threshold; ++i) beats[i] = false;
    for (std::size_t i = n; i-- > 0 && local[i] <= threshold;) beats[i] = false;
}

}  // namespace

double tempo_estimate(std::span<const float> envelope, int sr, int hop, double start_bpm) {
    if (sr <= 0 || hop < 1) throw std::invalid_argument("tempo_estimate: sr and hop must be positive");
    if (!(start_bpm > 0)) throw std::invalid_argument("tempo_estimate: start_bpm must be positive");
    const std::size_t n = envelope.size();
    if (n == 0) return 0.0;
    // 8-second autocorrelation window in frames: floor(floor(8 sr) / hop).
    const std::size_t win = static_cast<std::size_t>(static_cast<long long>(8.0 * sr) / hop);
    if (win < 2) throw std::invalid_argument("tempo_estimate: hop too large for an 8 s window");
    const std::size_t half = win / 2;

    // Linear-ramp padding from 0 at the outer ends to the edge values.
    std::vector<double> padded(n + 2 * half);
    const double first = envelope.front(), last = envelope.back();
    const double step_first = first / static_cast<double>(half), step_last = last / static_cast<double>(half);
    for (std::size_t i = 0; i < half; ++i) {
        padded[i] = static_cast<float>(static_cast<double>(i) * step_first);
        padded[n + 2 * half - 1 - i] = static_cast<float>(static_cast<double>(i) * step_last);
    }
    for (std::size_t i = 0; i < n; ++i) padded[half + i] = envelope[i];

    std::vector<double> hann(win);
    for (std::size_t k = 0; k < win; ++k)
        hann[k] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(win));

    // Non-circular autocorrelation by a zero-padded FFT of a power-of-two size >= 2 win - 1.
    int n_fft = 1;
    while (static_cast<std::size_t>(n_fft) < 2 * win - 1) n_fft *= 2;
    const RealFftD fft(n_fft);
    AlignedBuffer<double> buf(static_cast<std::size_t>(n_fft));
    AlignedBuffer<std::complex<double>> spec(static_cast<std::size_t>(fft.bins()));
    std::vector<double> mean_ac(win, 0.0);
    for (std::size_t t = 0; t < n; ++t) {
        for (std::size_t k = 0; k < win; ++k) buf[k] = padded[t + k] * hann[k];
        std::fill(buf.data() + win, buf.data() + n_fft, 0.0);
        fft.forward(buf.data(), spec.data());
        for (std::size_t k = 0; k < spec.size(); ++k) spec[k] = std::norm(spec[k]);
        fft.inverse(spec.data(), buf.data());
        double peak = 0.0;
        for (std::size_t k = 0; k < win; ++k) {
            buf[k] /= static_cast<double>(n_fft);
            peak = std::max(peak, std::abs(buf[k]));
        }
        const double scale = peak < TINY_F64 ? 1.0 : peak;
        for (std::size_t k = 0; k < win; ++k) mean_ac[k] += buf[k] / scale;
    }
    for (double& v : mean_ac) v /= static_cast<double>(n);

    const double max_tempo = 320.0;
    std::size_t best = 0;
    double best_score = -std::numeric_limits<double>::infinity();
    bool slow_seen = false;
    for (std::size_t lag = 1; lag < win; ++lag) {
        const double bpm = 60.0 * sr / (static_cast<double>(hop) * static_cast<double>(lag));
        slow_seen = slow_seen || bpm < max_tempo;
        if (!slow_seen) continue;  // every lag before the first one below max_tempo is excluded
        const double z = std::log2(bpm) - std::log2(start_bpm);
        const double score = std::log1p(1e6 * mean_ac[lag]) - 0.5 * z * z;
        if (score > best_score) {
            best_score = score;
            best = lag;
        }
    }
    if (best == 0) return 0.0;
    return 60.0 * sr / (static_cast<double>(hop) * static_cast<double>(best));
}

BeatTrack beat_track(std::span<const float> envelope, int sr, int hop, std::optional<double> bpm, bool trim,
                     double tightness) {
    if (sr <= 0 || hop < 1) throw std::invalid_argument("beat_track: sr and hop must be positive");
    if (bpm && !(*bpm > 0) ) throw std::invalid_argument("beat_track: bpm must be strictly positive");
    if (!(tightness > 0)) throw std::invalid_argument("beat_track: tightness must be strictly positive");
    BeatTrack result;
    if (std::none_of(envelope.begin(), envelope.end(), [](float v) { return v != 0.0f; })) return result;

    const double tempo = bpm ? *bpm : tempo_estimate(envelope, sr, hop);
    result.tempo = tempo;
    if (!(tempo > 0)) return result;
    const double frame_rate = static_cast<double>(sr) / hop;
    const double fpb = round_half_even(frame_rate * 60.0 / tempo, 0);
    if (!(fpb >= 1)) return result;  // tempo faster than one beat per frame: nothing to track

    const std::vector<double> local = local_score(normalized_onsets(envelope), fpb);
    std::vector<int> backlink;
    std::vector<double> cum;
    dynamic_programme(local, fpb, tightness, backlink, cum);

    std::vector<bool> beats(envelope.size(), false);
    for (std::ptrdiff_t n = static_cast<std::ptrdiff_t>(last_beat(cum)); n >= 0; n = backlink[static_cast<std::size_t>(n)])
        beats[static_cast<std::size_t>(n)] = true;
    trim_beats(local, beats, trim);
    for (std::size_t i = 0; i < beats.size(); ++i)
        if (beats[i]) result.beats.push_back(static_cast<int>(i));
    return result;
}

}  // namespace sorvana::dsp
