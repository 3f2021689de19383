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
    std::vector<float> out(frames);
    const auto finish = [fl](double ss) {
        return static_cast<float>(std::sqrt(static_cast<float>(ss / static_cast<double>(fl))));
    };
    if (fl % h == 0 && pad % h == 0) {
        // Frames are whole runs of hop-sized blocks: sum each block's squares once.
        const std::size_t nb = (y.size() + h - 1) / h;
        std::vector<double> block(nb, 0.0);
        for (std::size_t b = 0; b < nb; ++b) {
            const std::size_t end = std::min(y.size(), (b + 1) * h);
            double ss = 0.0;
            for (std::size_t i = b * h; i < end; ++i) ss += static_cast<double>(y[i]) * y[i];
            block[b] = ss;
        }
        const std::ptrdiff_t per_frame = static_cast<std::ptrdiff_t>(fl / h), lead = static_cast<std::ptrdiff_t>(pad / h);
        for (std::size_t t = 0; t < frames; ++t) {
            double ss = 0.0;
            for (std::ptrdiff_t b = static_cast<std::ptrdiff_t>(t) - lead; b < static_cast<std::ptrdiff_t>(t) - lead + per_frame; ++b)
                if (b >= 0 && b < static_cast<std::ptrdiff_t>(nb)) ss += block[static_cast<std::size_t>(b)];
            out[t] = finish(ss);
        }
        return out;
    }
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(y.size());
    for (std::size_t t = 0; t < frames; ++t) {
        const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(t * h) - static_cast<std::ptrdiff_t>(pad);
        const std::ptrdiff_t a = std::max<std::ptrdiff_t>(start, 0);
        const std::ptrdiff_t b = std::min<std::ptrdiff_t>(start + static_cast<std::ptrdiff_t>(fl), n);
        double ss = 0.0;
        for (std::ptrdiff_t i = a; i < b; ++i) ss += static_cast<double>(y[static_cast<std::size_t>(i)]) * y[static_cast<std::size_t>(i)];
        out[t] = finish(ss);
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
        const double f = freq[k];
        for (std::size_t t = 0; t < T; ++t) {
            const double v = std::abs(row[t]);
            total[t] += v;
            weighted[t] += f * static_cast<double>(row[t]);
        }
    }
    // Frames whose magnitude sum is below the float32 smallest normal are left unnormalised.
    std::vector<float> out(T);
    for (std::size_t t = 0; t < T; ++t) {
        const double len = static_cast<float>(total[t]) < std::numeric_limits<float>::min() ? 1.0 : total[t];
        out[t] = static_cast<float>(weighted[t] / len);
    }
    return out;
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
