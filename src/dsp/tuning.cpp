// Arithmetic follows the reference facility's float32/float64 mix (peak offsets in double,
// heights and residuals in float) so that histogram bin edges fall the same way.
#include "dsp/tuning.h"

#include "dsp/stft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvana::dsp {

namespace {

struct PeakParams {
    int sr = 0;
    int n_fft = 0;
    std::size_t lo_bin = 0;  // first bin with frequency >= fmin
    std::size_t hi_bin = 0;  // one past the last bin with frequency < fmax
    float threshold = 0.1f;
};

PeakParams make_params(const char* op, std::size_t bins, int sr, double fmin, double fmax, double threshold)
{
    if (sr <= 0) {
        throw std::invalid_argument(std::string(op) + ": sample rate must be positive");
    }
    if (bins < 2) {
        throw std::invalid_argument(std::string(op) + ": spectrum needs at least two bins");
    }
    PeakParams p;
    p.sr = sr;
    p.n_fft = static_cast<int>(2 * (bins - 1));
    p.threshold = static_cast<float>(threshold);
    const double lo = std::max(fmin, 0.0);
    const double hi = std::min(fmax, sr / 2.0);
    p.lo_bin = bins;
    p.hi_bin = 0;
    for (std::size_t k = 0; k < bins; ++k) {
        const double f = static_cast<double>(k) * sr / p.n_fft;
        if (lo <= f && f < hi) {
            p.lo_bin = std::min(p.lo_bin, k);
            p.hi_bin = k + 1;
        }
    }
    if (p.lo_bin > p.hi_bin) {
        p.lo_bin = p.hi_bin;
    }
    return p;
}

struct Peak {
    float pitch;
    float mag;
};

// Largest value of x[0 .. n-1]; several accumulators so the loop is not one long chain.
float column_max(const float* x, std::size_t n)
{
    float m[8];
    std::fill(m, m + 8, x[0]);
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        for (int j = 0; j < 8; ++j) {
            m[j] = std::max(m[j], x[k + static_cast<std::size_t>(j)]);
        }
    }
    for (; k < n; ++k) {
        m[0] = std::max(m[0], x[k]);
    }
    return *std::max_element(m, m + 8);
}

// Parabolic peak through (k-1, below), (k, cur), (k+1, above): frequency and interpolated height
// (the offset is computed in double, the height in float; no offset in the last bin).
Peak peak_at(float below, float cur, float above, bool last, std::size_t k, const PeakParams& p)
{
    float shift = 0.0f;
    float slope = 0.0f;
    if (!last) {
        const double a = static_cast<double>(above + below) - 2.0 * static_cast<double>(cur);
        const double b = static_cast<double>(above - below) / 2.0;
        if (std::abs(b) < std::abs(a)) {
            shift = static_cast<float>(-b / a);
        }
        slope = (above - below) / 2.0f;
    }
    return {static_cast<float>((static_cast<double>(k) + shift) * p.sr / p.n_fft), cur + 0.5f * slope * shift};
}

// Detected peaks of one spectrum x[0 .. bins-1]: calls emit(bin, peak).
template <class Emit>
void frame_peaks(const float* x, std::size_t bins, const PeakParams& p, Emit&& emit)
{
    const float ref = p.threshold * column_max(x, bins);
    auto gated = [&](std::size_t k) { return x[k] > ref ? x[k] : 0.0f; };
    for (std::size_t k = std::max<std::size_t>(p.lo_bin, 1); k < p.hi_bin; ++k) {
        const float g = gated(k);
        const bool last = k + 1 == bins;
        if (g > gated(k - 1) && (last || g >= gated(k + 1))) {
            emit(k, peak_at(x[k - 1], x[k], last ? x[k] : x[k + 1], last, k, p));
        }
    }
}

// Peaks of every column of a bin-major matrix, row after row (the matrix is never transposed):
// calls emit(bin, frame, peak).
template <class Emit>
void matrix_peaks(const Matrix& S, const PeakParams& p, Emit&& emit)
{
    const std::size_t bins = S.rows;
    const std::size_t frames = S.cols;
    std::vector<float> ref(frames, 0.0f);
    if (frames == 0) {
        return;
    }
    std::copy_n(S.row(0), frames, ref.begin());
    for (std::size_t k = 1; k < bins; ++k) {
        const float* row = S.row(k);
        for (std::size_t t = 0; t < frames; ++t) {
            ref[t] = std::max(ref[t], row[t]);
        }
    }
    for (float& r : ref) {
        r *= p.threshold;
    }
    for (std::size_t k = std::max<std::size_t>(p.lo_bin, 1); k < p.hi_bin; ++k) {
        const bool last = k + 1 == bins;
        const float* below = S.row(k - 1);
        const float* cur = S.row(k);
        const float* above = last ? cur : S.row(k + 1);
        for (std::size_t t = 0; t < frames; ++t) {
            const float r = ref[t];
            const float g = cur[t] > r ? cur[t] : 0.0f;
            const float gb = below[t] > r ? below[t] : 0.0f;
            const float ga = above[t] > r ? above[t] : 0.0f;
            if (g > gb && (last || g >= ga)) {
                emit(k, t, peak_at(below[t], cur[t], above[t], last, k, p));
            }
        }
    }
}

struct Peaks {
    std::vector<float> pitches;
    std::vector<float> mags;
};

double tuning_from_peaks(const Peaks& peaks, int bins_per_octave)
{
    std::vector<float> mags;
    for (std::size_t i = 0; i < peaks.pitches.size(); ++i) {
        if (peaks.pitches[i] > 0.0f) {
            mags.push_back(peaks.mags[i]);
        }
    }
    float threshold = 0.0f;
    if (!mags.empty()) {
        const std::size_t mid = mags.size() / 2;
        std::nth_element(mags.begin(), mags.begin() + static_cast<std::ptrdiff_t>(mid), mags.end());
        threshold = mags[mid];
        if (mags.size() % 2 == 0) {
            const float lower = *std::max_element(mags.begin(), mags.begin() + static_cast<std::ptrdiff_t>(mid));
            threshold = (lower + threshold) / 2.0f;
        }
    }
    std::vector<float> chosen;
    for (std::size_t i = 0; i < peaks.pitches.size(); ++i) {
        if (peaks.pitches[i] > 0.0f && peaks.mags[i] >= threshold) {
            chosen.push_back(peaks.pitches[i]);
        }
    }
    return pitch_tuning(chosen, 0.01, bins_per_octave);
}

void check_bpo(const char* op, int bins_per_octave)
{
    if (bins_per_octave <= 0) {
        throw std::invalid_argument(std::string(op) + ": bins per octave must be positive");
    }
}

}  // namespace

PitchTrack piptrack(const Matrix& S, int sr, double fmin, double fmax, double threshold)
{
    const PeakParams p = make_params("piptrack", S.rows, sr, fmin, fmax, threshold);
    PitchTrack out{Matrix(S.rows, S.cols), Matrix(S.rows, S.cols)};
    matrix_peaks(S, p, [&](std::size_t k, std::size_t t, Peak peak) {
        out.pitches(k, t) = peak.pitch;
        out.magnitudes(k, t) = peak.mag;
    });
    return out;
}

double pitch_tuning(std::span<const float> frequencies, double resolution, int bins_per_octave)
{
    check_bpo("pitch_tuning", bins_per_octave);
    if (!(resolution > 0.0 && resolution <= 1.0)) {
        throw std::invalid_argument("pitch_tuning: resolution must lie in (0, 1]");
    }
    const auto n_bins = static_cast<std::size_t>(std::ceil(1.0 / resolution));
    // Bin edges as numpy's linspace(-0.5, 0.5, n_bins + 1) computes them.
    std::vector<double> edges(n_bins + 1);
    const double step = 1.0 / static_cast<double>(n_bins);
    for (std::size_t i = 0; i <= n_bins; ++i) {
        edges[i] = static_cast<double>(i) * step + -0.5;
    }
    edges[n_bins] = 0.5;

    std::vector<std::size_t> counts(n_bins, 0);
    bool any = false;
    const auto bpo = static_cast<float>(bins_per_octave);
    for (float f : frequencies) {
        if (!(f > 0.0f)) {
            continue;
        }
        float r = bpo * std::log2(f / 27.5f);
        r = std::fmod(r, 1.0f);
        if (r < 0.0f) {
            r += 1.0f;
        }
        if (r >= 0.5f) {
            r -= 1.0f;
        }
        const double v = r;
        if (!(v >= edges.front() && v <= edges.back())) {
            continue;
        }
        any = true;
        auto it = std::upper_bound(edges.begin(), edges.end(), v);
        auto bin = static_cast<std::size_t>(it - edges.begin()) - 1;
        counts[std::min(bin, n_bins - 1)] += 1;
    }
    if (!any) {
        return 0.0;
    }
    const auto best = std::max_element(counts.begin(), counts.end()) - counts.begin();
    return edges[static_cast<std::size_t>(best)];
}

double estimate_tuning_from_spectrum(const Matrix& S, int sr, int n_fft, int bins_per_octave)
{
    check_bpo("estimate_tuning", bins_per_octave);
    if (n_fft < 2 || S.rows != static_cast<std::size_t>(n_fft / 2 + 1)) {
        throw std::invalid_argument("estimate_tuning: spectrum rows must be n_fft / 2 + 1");
    }
    const PeakParams p = make_params("estimate_tuning", S.rows, sr, 150.0, 4000.0, 0.1);
    Peaks peaks;
    matrix_peaks(S, p, [&](std::size_t, std::size_t, Peak peak) {
        peaks.pitches.push_back(peak.pitch);
        peaks.mags.push_back(peak.mag);
    });
    return tuning_from_peaks(peaks, bins_per_octave);
}

double estimate_tuning(std::span<const float> y, int sr, int bins_per_octave)
{
    check_bpo("estimate_tuning", bins_per_octave);
    constexpr int n_fft = 2048;
    constexpr std::size_t bins = n_fft / 2 + 1;
    const PeakParams p = make_params("estimate_tuning", bins, sr, 150.0, 4000.0, 0.1);
    Peaks peaks;
    std::vector<float> mag(bins);
    stft_blocks(y, n_fft, 512, [&](std::size_t, std::size_t count, const std::complex<float>* spectra, std::size_t stride) {
        for (std::size_t j = 0; j < count; ++j) {
            magnitudes(spectra + j * stride, bins, mag.data());
            frame_peaks(mag.data(), bins, p, [&](std::size_t, Peak peak) {
                peaks.pitches.push_back(peak.pitch);
                peaks.mags.push_back(peak.mag);
            });
        }
    });
    return tuning_from_peaks(peaks, bins_per_octave);
}

}  // namespace sorvana::dsp
