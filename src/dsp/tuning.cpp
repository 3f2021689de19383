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

constexpr std::size_t BLOCK = 16;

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

// Detected peaks of one spectrum x[0 .. bins-1]: calls emit(bin, pitch, magnitude).
template <class Emit>
void frame_peaks(const float* x, std::size_t bins, const PeakParams& p, Emit&& emit)
{
    float frame_max = x[0];
    for (std::size_t k = 1; k < bins; ++k) {
        frame_max = std::max(frame_max, x[k]);
    }
    const float ref = p.threshold * frame_max;
    auto gated = [&](std::size_t k) { return x[k] > ref ? x[k] : 0.0f; };
    for (std::size_t k = std::max<std::size_t>(p.lo_bin, 1); k < p.hi_bin; ++k) {
        const float g = gated(k);
        const bool peak = k + 1 < bins ? (g > gated(k - 1) && g >= gated(k + 1)) : g > gated(k - 1);
        if (!peak) {
            continue;
        }
        float shift = 0.0f;
        float slope = 0.0f;
        if (k + 1 < bins) {
            const double a = static_cast<double>(x[k + 1] + x[k - 1]) - 2.0 * static_cast<double>(x[k]);
            const double b = static_cast<double>(x[k + 1] - x[k - 1]) / 2.0;
            if (std::abs(b) < std::abs(a)) {
                shift = static_cast<float>(-b / a);
            }
            slope = (x[k + 1] - x[k - 1]) / 2.0f;
        }
        const float pitch = static_cast<float>((static_cast<double>(k) + shift) * p.sr / p.n_fft);
        const float mag = x[k] + 0.5f * slope * shift;
        emit(k, pitch, mag);
    }
}

// Calls fn(frame, column) for every column of S, copied to contiguous memory in small blocks.
template <class Fn>
void for_each_column(const Matrix& S, Fn&& fn)
{
    std::vector<float> block(BLOCK * S.rows);
    for (std::size_t first = 0; first < S.cols; first += BLOCK) {
        const std::size_t count = std::min(BLOCK, S.cols - first);
        for (std::size_t k = 0; k < S.rows; ++k) {
            const float* row = S.row(k) + first;
            for (std::size_t j = 0; j < count; ++j) {
                block[j * S.rows + k] = row[j];
            }
        }
        for (std::size_t j = 0; j < count; ++j) {
            fn(first + j, block.data() + j * S.rows);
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
    for_each_column(S, [&](std::size_t t, const float* col) {
        frame_peaks(col, S.rows, p, [&](std::size_t k, float pitch, float mag) {
            out.pitches(k, t) = pitch;
            out.magnitudes(k, t) = mag;
        });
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
    for_each_column(S, [&](std::size_t, const float* col) {
        frame_peaks(col, S.rows, p, [&](std::size_t, float pitch, float mag) {
            peaks.pitches.push_back(pitch);
            peaks.mags.push_back(mag);
        });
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
    stft_blocks(y, n_fft, 512, [&](std::size_t, std::size_t count, const std::complex<float>* spectra) {
        for (std::size_t j = 0; j < count; ++j) {
            const std::complex<float>* x = spectra + j * bins;
            for (std::size_t k = 0; k < bins; ++k) {
                const double re = x[k].real();
                const double im = x[k].imag();
                mag[k] = static_cast<float>(std::sqrt(re * re + im * im));
            }
            frame_peaks(mag.data(), bins, p, [&](std::size_t, float pitch, float m) {
                peaks.pitches.push_back(pitch);
                peaks.mags.push_back(m);
            });
        }
    });
    return tuning_from_peaks(peaks, bins_per_octave);
}

}  // namespace sorvana::dsp
