// Frame features. Spectrogram reductions walk the matrix row by row with per-frame accumulators
// so that reads stay contiguous; sums are kept in double.
#include "dsp/features.h"

#include "dsp/fft.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace sorvana::dsp {

std::vector<float> rms(std::span<const float> y, int frame_length, int hop) {
    if (frame_length < 1 || hop < 1) throw std::invalid_argument("rms: frame_length and hop must be positive");
    const std::size_t fl = static_cast<std::size_t>(frame_length);
    const std::size_t pad = fl / 2;
    const std::size_t h = static_cast<std::size_t>(hop);
    const std::size_t padded = y.size() + 2 * pad;
    if (padded < fl) throw std::invalid_argument("rms: signal shorter than one frame");
    const std::size_t frames = 1 + (padded - fl) / h;
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(y.size());
    std::vector<float> out(frames);
    for (std::size_t t = 0; t < frames; ++t) {
        const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(t * h) - static_cast<std::ptrdiff_t>(pad);
        const std::ptrdiff_t a = std::max<std::ptrdiff_t>(start, 0);
        const std::ptrdiff_t b = std::min<std::ptrdiff_t>(start + static_cast<std::ptrdiff_t>(fl), n);
        double ss = 0.0;
        for (std::ptrdiff_t i = a; i < b; ++i) {
            const double v = y[static_cast<std::size_t>(i)];
            ss += v * v;
        }
        out[t] = static_cast<float>(std::sqrt(static_cast<float>(ss / static_cast<double>(fl))));
    }
    return out;
}

std::vector<float> spectral_centroid(const Matrix& S_mag, int sr) {
    if (sr <= 0) throw std::invalid_argument("spectral_centroid: sr must be positive");
    if (S_mag.rows < 2) throw std::invalid_argument("spectral_centroid: spectrogram needs at least 2 rows");
    const std::vector<double> freq = fft_frequencies(sr, static_cast<int>(2 * (S_mag.rows - 1)));
    const std::size_t T = S_mag.cols;
    std::vector<double> total(T, 0.0), weighted(T, 0.0);
    for (std::size_t k = 0; k < S_mag.rows; ++k) {
        const float* row = S_mag.row(k);
        for (std::size_t t = 0; t < T; ++t) total[t] += std::abs(row[t]);
    }
    // Frames whose magnitude sum is below the float32 smallest normal are left unnormalised.
    std::vector<float> div(T);
    for (std::size_t t = 0; t < T; ++t) {
        const float len = static_cast<float>(total[t]);
        div[t] = len < std::numeric_limits<float>::min() ? 1.0f : len;
    }
    for (std::size_t k = 0; k < S_mag.rows; ++k) {
        const float* row = S_mag.row(k);
        for (std::size_t t = 0; t < T; ++t) weighted[t] += freq[k] * static_cast<double>(row[t] / div[t]);
    }
    return std::vector<float>(weighted.begin(), weighted.end());
}

std::vector<float> spectral_flatness(const Matrix& S_mag, double amin, double power) {
    if (!(amin > 0)) throw std::invalid_argument("spectral_flatness: amin must be strictly positive");
    if (!(power > 0)) throw std::invalid_argument("spectral_flatness: power must be strictly positive");
    const std::size_t T = S_mag.cols, K = S_mag.rows;
    if (K == 0) return std::vector<float>(T, std::numeric_limits<float>::quiet_NaN());
    const float amin_f = static_cast<float>(amin);
    // The geometric mean needs sum(log p): kept as a running product of mantissas plus a binary
    // exponent, which is exact enough and far cheaper than a log per element.
    std::vector<double> prod(T, 1.0), arith(T, 0.0);
    std::vector<long long> expo(T, 0);
    std::vector<double> slow_log(T, 0.0);  // subnormal or non-finite values take std::log
    for (std::size_t k = 0; k < K; ++k) {
        const float* row = S_mag.row(k);
        for (std::size_t t = 0; t < T; ++t) {
            const float s = row[t];
            const float p = std::max(amin_f, power == 2.0 ? s * s : static_cast<float>(std::pow(s, power)));
            arith[t] += p;
            const std::uint32_t bits = std::bit_cast<std::uint32_t>(p);
            const std::uint32_t e = (bits >> 23) & 0xffu;
            if (e == 0 || e == 0xffu) {
                slow_log[t] += std::log(static_cast<double>(p));
            } else {
                expo[t] += static_cast<long long>(e) - 127;
                prod[t] *= static_cast<double>(std::bit_cast<float>((bits & 0x807fffffu) | 0x3f800000u));
            }
        }
        if (k % 64 == 63) {
            for (std::size_t t = 0; t < T; ++t) {
                int e2 = 0;
                prod[t] = std::frexp(prod[t], &e2);
                expo[t] += e2;
            }
        }
    }
    std::vector<float> out(T);
    const double ln2 = std::log(2.0);
    for (std::size_t t = 0; t < T; ++t) {
        const double mean_log = (std::log(prod[t]) + static_cast<double>(expo[t]) * ln2 + slow_log[t]) / static_cast<double>(K);
        const float gmean = static_cast<float>(std::exp(mean_log));
        const float amean = static_cast<float>(arith[t] / static_cast<double>(K));
        out[t] = gmean / amean;
    }
    return out;
}

}  // namespace sorvana::dsp
