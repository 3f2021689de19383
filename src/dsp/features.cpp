// Frame features. Spectrogram reductions walk the matrix row by row with per-frame accumulators
// so that reads stay contiguous; sums are kept in double.
#include "dsp/features.h"

#include "dsp/cpu_features.h"
#include "dsp/fft.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#ifdef SORVANA_DSP_X86_AVX2
#include <immintrin.h>
#endif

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

namespace {

// One bin's row added into the per-frame sums of the centroid.
inline void centroid_row(const float* row, double f, std::size_t T, double* total, double* weighted) {
    for (std::size_t t = 0; t < T; ++t) {
        const double v = std::abs(row[t]);
        total[t] += v;
        weighted[t] += f * static_cast<double>(row[t]);
    }
}

// One bin's row of the flatness sums: p = max(amin, s^2); arith += p; and for a normal p its
// binary exponent into expo and its mantissa (in [1, 2)) into the running product. A subnormal
// or non-finite p leaves both as they are (a product by 1 changes nothing) and is flagged for
// the slow pass. Returns whether there was any such p.
inline bool flatness_row(const float* row, float amin, std::size_t T, double* arith, double* prod,
                         long long* expo) {
    bool any = false;
    for (std::size_t t = 0; t < T; ++t) {
        const float s = row[t];
        const float p = std::max(amin, s * s);
        arith[t] += p;
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(p);
        const std::uint32_t e = (bits >> 23) & 0xffu;
        const bool normal = e != 0 && e != 0xffu;
        const float mantissa = std::bit_cast<float>((bits & 0x807fffffu) | 0x3f800000u);
        expo[t] += normal ? static_cast<long long>(e) - 127 : 0;
        prod[t] *= static_cast<double>(normal ? mantissa : 1.0f);
        any = any || !normal;
    }
    return any;
}

#ifdef SORVANA_DSP_X86_AVX2
// The same operations eight frames at a time (double sums four at a time, no fused
// multiply-add): the same bits.
SORVANA_DSP_TARGET_AVX2 void centroid_row_avx2(const float* row, double f, std::size_t T, double* total,
                                               double* weighted) {
    const __m256d fv = _mm256_set1_pd(f);
    const __m256d sign = _mm256_set1_pd(-0.0);
    std::size_t t = 0;
    for (; t + 4 <= T; t += 4) {
        const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(row + t));
        _mm256_storeu_pd(total + t, _mm256_add_pd(_mm256_loadu_pd(total + t), _mm256_andnot_pd(sign, v)));
        _mm256_storeu_pd(weighted + t, _mm256_add_pd(_mm256_loadu_pd(weighted + t), _mm256_mul_pd(fv, v)));
    }
    centroid_row(row + t, f, T - t, total + t, weighted + t);
}

SORVANA_DSP_TARGET_AVX2 bool flatness_row_avx2(const float* row, float amin, std::size_t T, double* arith,
                                               double* prod, long long* expo) {
    const __m256 amin_v = _mm256_set1_ps(amin);
    const __m256i exp_mask = _mm256_set1_epi32(0xff);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i keep = _mm256_set1_epi32(static_cast<int>(0x807fffffu));
    const __m256i one_exp = _mm256_set1_epi32(0x3f800000);
    const __m256i bias = _mm256_set1_epi32(127);
    const __m256 ones = _mm256_set1_ps(1.0f);
    bool any = false;
    std::size_t t = 0;
    for (; t + 8 <= T; t += 8) {
        const __m256 s = _mm256_loadu_ps(row + t);
        // max(s*s, amin) is amin for a NaN square, as std::max(amin, s*s).
        const __m256 p = _mm256_max_ps(_mm256_mul_ps(s, s), amin_v);
        const __m256d p_lo = _mm256_cvtps_pd(_mm256_castps256_ps128(p));
        const __m256d p_hi = _mm256_cvtps_pd(_mm256_extractf128_ps(p, 1));
        _mm256_storeu_pd(arith + t, _mm256_add_pd(_mm256_loadu_pd(arith + t), p_lo));
        _mm256_storeu_pd(arith + t + 4, _mm256_add_pd(_mm256_loadu_pd(arith + t + 4), p_hi));
        const __m256i bits = _mm256_castps_si256(p);
        const __m256i e = _mm256_and_si256(_mm256_srli_epi32(bits, 23), exp_mask);
        const __m256i odd = _mm256_or_si256(_mm256_cmpeq_epi32(e, zero), _mm256_cmpeq_epi32(e, exp_mask));
        const __m256 mantissa = _mm256_castsi256_ps(_mm256_or_si256(_mm256_and_si256(bits, keep), one_exp));
        const __m256 factor = _mm256_blendv_ps(mantissa, ones, _mm256_castsi256_ps(odd));
        _mm256_storeu_pd(prod + t, _mm256_mul_pd(_mm256_loadu_pd(prod + t),
                                                 _mm256_cvtps_pd(_mm256_castps256_ps128(factor))));
        _mm256_storeu_pd(prod + t + 4, _mm256_mul_pd(_mm256_loadu_pd(prod + t + 4),
                                                     _mm256_cvtps_pd(_mm256_extractf128_ps(factor, 1))));
        const __m256i de = _mm256_andnot_si256(odd, _mm256_sub_epi32(e, bias));
        auto* ex = reinterpret_cast<__m256i*>(expo + t);
        _mm256_storeu_si256(ex, _mm256_add_epi64(_mm256_loadu_si256(ex),
                                                 _mm256_cvtepi32_epi64(_mm256_castsi256_si128(de))));
        _mm256_storeu_si256(ex + 1, _mm256_add_epi64(_mm256_loadu_si256(ex + 1),
                                                     _mm256_cvtepi32_epi64(_mm256_extracti128_si256(de, 1))));
        any = any || _mm256_movemask_ps(_mm256_castsi256_ps(odd)) != 0;
    }
    return flatness_row(row + t, amin, T - t, arith + t, prod + t, expo + t) || any;
}
#endif

}  // namespace

std::vector<float> spectral_centroid(const Matrix& S_mag, int sr) {
    if (sr <= 0) throw std::invalid_argument("spectral_centroid: sr must be positive");
    if (S_mag.rows < 2) throw std::invalid_argument("spectral_centroid: spectrogram needs at least 2 rows");
    const std::vector<double> freq = fft_frequencies(sr, static_cast<int>(2 * (S_mag.rows - 1)));
    const std::size_t T = S_mag.cols;
    std::vector<double> total(T, 0.0), weighted(T, 0.0);
#ifdef SORVANA_DSP_X86_AVX2
    const bool avx2 = cpu_has_avx2();
#endif
    for (std::size_t k = 0; k < S_mag.rows; ++k) {
#ifdef SORVANA_DSP_X86_AVX2
        if (avx2) {
            centroid_row_avx2(S_mag.row(k), freq[k], T, total.data(), weighted.data());
            continue;
        }
#endif
        centroid_row(S_mag.row(k), freq[k], T, total.data(), weighted.data());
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
    std::vector<float> powered;
#ifdef SORVANA_DSP_X86_AVX2
    const bool avx2 = cpu_has_avx2();
#endif
    for (std::size_t k = 0; k < K; ++k) {
        const float* row = S_mag.row(k);
        if (power != 2.0) {
            powered.resize(T);
            for (std::size_t t = 0; t < T; ++t) powered[t] = static_cast<float>(std::pow(row[t], power));
        }
        bool any_slow = false;
        if (power == 2.0) {
#ifdef SORVANA_DSP_X86_AVX2
            if (avx2) {
                any_slow = flatness_row_avx2(row, amin_f, T, arith.data(), prod.data(), expo.data());
            } else
#endif
            {
                any_slow = flatness_row(row, amin_f, T, arith.data(), prod.data(), expo.data());
            }
        } else {
            for (std::size_t t = 0; t < T; ++t) {
                const float p = std::max(amin_f, powered[t]);
                arith[t] += p;
                const std::uint32_t bits = std::bit_cast<std::uint32_t>(p);
                const std::uint32_t e = (bits >> 23) & 0xffu;
                if (e == 0 || e == 0xffu) {
                    any_slow = true;
                } else {
                    expo[t] += static_cast<long long>(e) - 127;
                    prod[t] *= static_cast<double>(std::bit_cast<float>((bits & 0x807fffffu) | 0x3f800000u));
                }
            }
        }
        // Subnormal and non-finite values, rare, in the same frame order.
        if (any_slow) {
            for (std::size_t t = 0; t < T; ++t) {
                const float p = std::max(amin_f, power == 2.0 ? row[t] * row[t] : powered[t]);
                const std::uint32_t e = (std::bit_cast<std::uint32_t>(p) >> 23) & 0xffu;
                if (e == 0 || e == 0xffu) slow_log[t] += std::log(static_cast<double>(p));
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
