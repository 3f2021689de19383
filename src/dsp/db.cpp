// The decibel conversion takes a logarithm per element, most of the tempo analysis' time when
// done one call at a time. On processors with AVX2 and FMA it runs eight at a time with the very
// arithmetic of the C library (glibc 2.28+): its log10f is fdlibm's reduction around its logf, and
// that logf, on such processors, is a 16-entry table and a polynomial evaluated with fused
// multiply-adds. The constants below are that library's; the result is its log10f bit for bit
// (checked for every float when this was written, and against the library at run time before
// use, so that another C library only loses the speed).
#include "dsp/db.h"

#include "dsp/cpu_features.h"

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

namespace {

#ifdef SORVANA_DSP_X86_AVX2
// The C library's logf table (16 entries: 1/c, log c), ln 2 and its polynomial, as bit patterns.
constexpr std::uint64_t INVC[16] = {
    0x3ff661ec79f8f3beull, 0x3ff571ed4aaf883dull, 0x3ff49539f0f010b0ull, 0x3ff3c995b0b80385ull,
    0x3ff30d190c8864a5ull, 0x3ff25e227b0b8ea0ull, 0x3ff1bb4a4a1a343full, 0x3ff12358f08ae5baull,
    0x3ff0953f419900a7ull, 0x3ff0000000000000ull, 0x3fee608cfd9a47acull, 0x3feca4b31f026aa0ull,
    0x3feb2036576afce6ull, 0x3fe9c2d163a1aa2dull, 0x3fe886e6037841edull, 0x3fe767dcf5534862ull};
constexpr std::uint64_t LOGC[16] = {
    0xbfd57bf7808caadeull, 0xbfd2bef0a7c06ddbull, 0xbfd01eae7f513a67ull, 0xbfcb31d8a68224e9ull,
    0xbfc6574f0ac07758ull, 0xbfc1aa2bc79c8100ull, 0xbfba4e76ce8c0e5eull, 0xbfb1973c5a611cccull,
    0xbfa252f438e10c1eull, 0x0000000000000000ull, 0x3faaa5aa5df25984ull, 0x3fbc5e53aa362eb4ull,
    0x3fc526e57720db08ull, 0x3fcbc2860d224770ull, 0x3fd1058bc8a07ee1ull, 0x3fd4043057b6ee09ull};
constexpr std::uint64_t LN2 = 0x3fe62e42fefa39efull, A0 = 0xbfd00ea348b88334ull, A1 = 0x3fd5575b0be00b6aull,
                        A2 = 0xbfdffffef20a4123ull;

SORVANA_DSP_TARGET_AVX2_FMA inline __m256d d(std::uint64_t b) {
    return _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(b)));
}

// logf of 8 normal positive floats (ix in [0x00800000, 0x7f800000)); lanes of exactly 1 give 0.
SORVANA_DSP_TARGET_AVX2_FMA inline __m256 logf8(__m256i ix) {
    const __m256i tmp = _mm256_sub_epi32(ix, _mm256_set1_epi32(0x3f330000));
    const __m256i i = _mm256_and_si256(_mm256_srli_epi32(tmp, 19), _mm256_set1_epi32(15));
    const __m256i k = _mm256_srai_epi32(tmp, 23);
    const __m256i iz = _mm256_sub_epi32(ix, _mm256_and_si256(tmp, _mm256_set1_epi32(static_cast<int>(0xff800000u))));
    const __m256 zf = _mm256_castsi256_ps(iz);
    __m128 res[2];
    for (int h = 0; h < 2; ++h) {
        const __m128i ih = h == 0 ? _mm256_castsi256_si128(i) : _mm256_extracti128_si256(i, 1);
        const __m128i kh = h == 0 ? _mm256_castsi256_si128(k) : _mm256_extracti128_si256(k, 1);
        const __m256d z = _mm256_cvtps_pd(h == 0 ? _mm256_castps256_ps128(zf) : _mm256_extractf128_ps(zf, 1));
        const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        const __m256d invc =
            _mm256_mask_i32gather_pd(_mm256_setzero_pd(), reinterpret_cast<const double*>(INVC), ih, all, 8);
        const __m256d logc =
            _mm256_mask_i32gather_pd(_mm256_setzero_pd(), reinterpret_cast<const double*>(LOGC), ih, all, 8);
        const __m256d kd = _mm256_cvtepi32_pd(kh);
        const __m256d y0 = _mm256_fmadd_pd(kd, d(LN2), logc);
        const __m256d r = _mm256_fmadd_pd(z, invc, _mm256_set1_pd(-1.0));
        __m256d y = _mm256_fmadd_pd(r, d(A1), d(A2));
        const __m256d r2 = _mm256_mul_pd(r, r);
        const __m256d ry0 = _mm256_add_pd(r, y0);
        y = _mm256_fmadd_pd(r2, d(A0), y);
        y = _mm256_fmadd_pd(r2, y, ry0);
        res[h] = _mm256_cvtpd_ps(y);
    }
    const __m256 out = _mm256_set_m128(res[1], res[0]);
    const __m256 one = _mm256_castsi256_ps(_mm256_cmpeq_epi32(ix, _mm256_set1_epi32(0x3f800000)));
    return _mm256_andnot_ps(one, out);
}

// log10f of 8 floats as glibc computes it; lanes that are not normal positive finite floats are
// flagged in the returned mask (their results are to be taken from std::log10).
SORVANA_DSP_TARGET_AVX2_FMA inline __m256 log10f8(__m256 x, int& odd) {
    const __m256i hx = _mm256_castps_si256(x);
    // Normal positive finite: 0 <= hx - 0x00800000 < 0x7f000000.
    const __m256i off = _mm256_sub_epi32(hx, _mm256_set1_epi32(0x00800000));
    const __m256i okpos = _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(0x7f000000), off),
                                           _mm256_cmpgt_epi32(off, _mm256_set1_epi32(-1)));
    odd = ~_mm256_movemask_ps(_mm256_castsi256_ps(okpos)) & 0xff;
    const __m256i k = _mm256_sub_epi32(_mm256_srli_epi32(hx, 23), _mm256_set1_epi32(127));
    const __m256i i = _mm256_srli_epi32(k, 31);
    const __m256 y = _mm256_cvtepi32_ps(_mm256_add_epi32(k, i));
    const __m256i mb = _mm256_or_si256(_mm256_and_si256(hx, _mm256_set1_epi32(0x007fffff)),
                                       _mm256_slli_epi32(_mm256_sub_epi32(_mm256_set1_epi32(0x7f), i), 23));
    const __m256 lm = logf8(mb);
    const __m256 ivln10 = _mm256_castsi256_ps(_mm256_set1_epi32(0x3ede5bd9));
    const __m256 hi = _mm256_castsi256_ps(_mm256_set1_epi32(0x3e9a2080));
    const __m256 lo = _mm256_castsi256_ps(_mm256_set1_epi32(0x355427db));
    const __m256 z = _mm256_add_ps(_mm256_mul_ps(y, lo), _mm256_mul_ps(ivln10, lm));
    return _mm256_add_ps(z, _mm256_mul_ps(y, hi));
}

// Converts v[0 .. n-1] in place to 10 log10(max(amin, v)) and returns the largest result (or
// `peak` if larger).
SORVANA_DSP_TARGET_AVX2_FMA float decibels_avx2(float* v, std::size_t n, float amin, float peak) {
    const __m256 amin_v = _mm256_set1_ps(amin);
    const __m256 ten = _mm256_set1_ps(10.0f);
    __m256 top = _mm256_set1_ps(peak);
    std::size_t t = 0;
    for (; t + 8 <= n; t += 8) {
        // max(v, amin) is amin for NaN, as std::max(amin, v).
        const __m256 x = _mm256_max_ps(_mm256_loadu_ps(v + t), amin_v);
        int odd = 0;
        __m256 l = log10f8(x, odd);
        if (odd != 0) {
            alignas(32) float xs[8];
            alignas(32) float ls[8];
            _mm256_store_ps(xs, x);
            _mm256_store_ps(ls, l);
            for (int i = 0; i < 8; ++i) {
                if ((odd >> i) & 1) ls[i] = std::log10(xs[i]);
            }
            l = _mm256_load_ps(ls);
        }
        const __m256 db = _mm256_mul_ps(ten, l);
        _mm256_storeu_ps(v + t, db);
        top = _mm256_max_ps(top, db);
    }
    alignas(32) float tops[8];
    _mm256_store_ps(tops, top);
    for (const float x : tops) peak = std::max(peak, x);
    for (; t < n; ++t) {
        v[t] = 10.0f * std::log10(std::max(amin, v[t]));
        peak = std::max(peak, v[t]);
    }
    return peak;
}

// The eight-wide logarithm agrees with the library's on a spread of values across the range
// (every binade, many mantissas): otherwise it is not used.
bool decibels_avx2_usable() {
    static const bool usable = [] {
        if (!cpu_has_avx2_fma()) return false;
        for (std::uint32_t bits = 0x00800000u; bits < 0x7f800000u; bits += 0x000f4243u) {
            float x[8];
            for (std::uint32_t i = 0; i < 8; ++i) x[i] = std::bit_cast<float>(bits + i * 0x1111u);
            float db[8];
            std::copy_n(x, 8, db);
            decibels_avx2(db, 8, 0.0f, -std::numeric_limits<float>::infinity());
            for (int i = 0; i < 8; ++i) {
                if (std::bit_cast<std::uint32_t>(db[i]) != std::bit_cast<std::uint32_t>(10.0f * std::log10(x[i]))) {
                    return false;
                }
            }
        }
        return true;
    }();
    return usable;
}
#endif

}  // namespace

void power_to_db_inplace(Matrix& S, double ref, double amin, std::optional<double> top_db) {
    if (!(amin > 0)) throw std::invalid_argument("power_to_db: amin must be strictly positive");
    if (top_db && !(*top_db >= 0)) throw std::invalid_argument("power_to_db: top_db must be non-negative");
    // float32 arithmetic as the reference: 10 * log10f(max(amin, S)), shifted by the reference level.
    const float amin_f = static_cast<float>(amin);
    const double ref_db = 10.0 * std::log10(std::max(amin, std::abs(ref)));
    float peak = -std::numeric_limits<float>::infinity();
#ifdef SORVANA_DSP_X86_AVX2
    if (ref_db == 0.0 && decibels_avx2_usable()) {
        peak = decibels_avx2(S.data.data(), S.data.size(), amin_f, peak);
    } else
#endif
    {
        for (float& v : S.data) {
            float db = 10.0f * std::log10(std::max(amin_f, v));
            if (ref_db != 0.0) db = static_cast<float>(db - ref_db);
            v = db;
            peak = std::max(peak, db);
        }
    }
    if (top_db && !S.data.empty()) {
        const float floor = static_cast<float>(static_cast<double>(peak) - *top_db);
        for (float& v : S.data) v = std::max(v, floor);
    }
}

Matrix power_to_db(const Matrix& S, double ref, double amin, std::optional<double> top_db) {
    Matrix out = S;
    power_to_db_inplace(out, ref, amin, top_db);
    return out;
}

}  // namespace sorvana::dsp
