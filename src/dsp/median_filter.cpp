// Sliding median over a sorted window. Each step removes the outgoing sample and inserts the
// incoming one with a branch-free pass over the whole (short) window: for a 31-sample window
// this beats heaps and binary searches, whose branches mispredict on audio spectra. On x86-64
// with AVX2 (checked at run time) the window stays in vector registers; elsewhere plain C++.
#include "dsp/median_filter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "dsp/cpu_features.h"

#ifdef SORVANA_DSP_X86_AVX2
#include <immintrin.h>
#endif

namespace sorvana::dsp {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// One window update on s[0 .. m-1] (s[-1] = -inf, s[m] = +inf) into t[0 .. m-1]. The padding
// s[k .. m-1] is +inf and stays so. Both outcomes are computed and selected without a branch:
//  in >= out: values below `out` stay, the rest move down one place with `in` slotted in;
//  in <  out: values above `out` stay, the rest move up one place with `in` slotted in.
inline void slide(const float* __restrict s, float* __restrict t, std::size_t m, float out, float in)
{
    const std::uint32_t up = in >= out ? 0xFFFFFFFFu : 0u;
    for (std::size_t j = 0; j < m; ++j) {
        const float cur = s[j];
        const float next = s[j + 1];
        const float prev = s[j - 1];
        const float hi = std::max(in, cur);
        const float down_val = cur < out ? cur : std::min(next, hi);
        const float lo = std::min(in, cur);
        const float up_val = cur > out ? cur : std::max(prev, lo);
        std::uint32_t a;
        std::uint32_t b;
        std::memcpy(&a, &down_val, 4);
        std::memcpy(&b, &up_val, 4);
        const std::uint32_t r = (a & up) | (b & ~up);
        std::memcpy(&t[j], &r, 4);
    }
}

// Runs the filter over e[0 .. n+k-2] given the sorted first window in s (padded, sentinels).
void run_generic(const float* e, std::size_t n, std::size_t k, float* s, float* t, std::size_t m,
                 float* out, std::size_t stride)
{
    const std::size_t mid = k / 2;
    for (std::size_t i = 0;; ++i) {
        out[i * stride] = s[mid];
        if (i + 1 == n) {
            break;
        }
        slide(s, t, m, e[i], e[i + k]);
        std::swap(s, t);
    }
}

#ifdef SORVANA_DSP_X86_AVX2
// The same update with the window held in NV AVX registers; s[j-1] and s[j+1] come from lane
// rotations instead of unaligned reloads of the last store. Reformulated to need fewer selects:
// with lo = min(in, out), hi = max(in, out), values outside [lo, hi] keep their place and the
// others take clamp(neighbour, lo, hi), the neighbour being s[j+1] when in >= out, else s[j-1].
template <int NV>
SORVANA_DSP_TARGET_AVX2 void run_avx2(const float* e, std::size_t n, std::size_t k,
                                               const float* s, float* out, std::size_t stride)
{
    __m256 v[NV];
    for (int j = 0; j < NV; ++j) {
        v[j] = _mm256_loadu_ps(s + 8 * j);
    }
    const __m256 ninf = _mm256_set1_ps(-kInf);
    const __m256 pinf = _mm256_set1_ps(kInf);
    const __m256i rotl = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 0);
    const __m256i rotr = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
    const std::size_t mid = k / 2;
    const int mid_vec = static_cast<int>(mid / 8);
    const __m256i mid_lane = _mm256_set1_epi32(static_cast<int>(mid % 8));
    for (std::size_t i = 0;; ++i) {
        out[i * stride] = _mm256_cvtss_f32(_mm256_permutevar8x32_ps(v[mid_vec], mid_lane));
        if (i + 1 == n) {
            break;
        }
        const float o_s = e[i];
        const float in_s = e[i + k];
        const __m256 up = _mm256_cmp_ps(_mm256_set1_ps(in_s), _mm256_set1_ps(o_s), _CMP_GE_OQ);
        const __m256 lo = _mm256_set1_ps(std::min(in_s, o_s));
        const __m256 hi = _mm256_set1_ps(std::max(in_s, o_s));
        __m256 left[NV];
        __m256 right[NV];
        for (int j = 0; j < NV; ++j) {
            left[j] = _mm256_permutevar8x32_ps(v[j], rotl);
            right[j] = _mm256_permutevar8x32_ps(v[j], rotr);
        }
        for (int j = 0; j < NV; ++j) {
            const __m256 next = _mm256_blend_ps(left[j], j + 1 < NV ? left[j + 1] : pinf, 0x80);
            const __m256 prev = _mm256_blend_ps(right[j], j > 0 ? right[j - 1] : ninf, 0x01);
            const __m256 cur = v[j];
            // Inside [lo, hi]: up takes min(next, hi) (next >= cur >= lo), down max(prev, lo).
            const __m256 cand = _mm256_or_ps(_mm256_and_ps(up, _mm256_min_ps(next, hi)),
                                             _mm256_andnot_ps(up, _mm256_max_ps(prev, lo)));
            const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(cur, lo, _CMP_GE_OQ),
                                                _mm256_cmp_ps(cur, hi, _CMP_LE_OQ));
            v[j] = _mm256_or_ps(_mm256_and_ps(inside, cand), _mm256_andnot_ps(inside, cur));
        }
    }
}

#endif

// One slide of LANES sorted windows of k vectors (the rule of run_avx2, lane by lane). The
// comparisons select whole values, so every variant keeps exactly the same windows.
inline void slide_lanes(float* __restrict s, std::size_t k, const float* out, const float* in)
{
    constexpr std::size_t L = LaneMedianWindow::LANES;
    float lo[L];
    float hi[L];
    bool up[L];
    float prev[L];
    for (std::size_t l = 0; l < L; ++l) {
        lo[l] = std::min(in[l], out[l]);
        hi[l] = std::max(in[l], out[l]);
        up[l] = in[l] >= out[l];
        prev[l] = -kInf;
    }
    for (std::size_t j = 0; j < k; ++j) {
        float* cur = s + j * L;
        const float* next = j + 1 < k ? s + (j + 1) * L : nullptr;
        for (std::size_t l = 0; l < L; ++l) {
            const float c = cur[l];
            const float nx = next ? next[l] : kInf;
            const float cand = up[l] ? std::min(nx, hi[l]) : std::max(prev[l], lo[l]);
            prev[l] = c;
            cur[l] = (c >= lo[l] && c <= hi[l]) ? cand : c;
        }
    }
}

void run_lanes_generic(float* s, std::size_t k, const float* values, const std::size_t* out_offsets,
                       const std::size_t* in_offsets, std::size_t count, float* med, std::size_t med_stride)
{
    constexpr std::size_t L = LaneMedianWindow::LANES;
    const float* mid = s + (k / 2) * L;
    for (std::size_t i = 0; i < count; ++i) {
        std::copy_n(mid, L, med + i * med_stride);
        slide_lanes(s, k, values + out_offsets[i], values + in_offsets[i]);
    }
}

#ifdef SORVANA_DSP_X86_AVX2
// The same with one AVX2 vector per window position; K > 0 fixes the window length at compile
// time (fully unrolled), K = 0 reads it from k.
template <std::size_t K>
SORVANA_DSP_TARGET_AVX2 void run_lanes_avx2(float* s, std::size_t k, const float* values,
                                            const std::size_t* out_offsets, const std::size_t* in_offsets,
                                            std::size_t count, float* med, std::size_t med_stride)
{
    static_assert(LaneMedianWindow::LANES == 8);
    const std::size_t m = K > 0 ? K : k;
    const __m256 ninf = _mm256_set1_ps(-kInf);
    const __m256 pinf = _mm256_set1_ps(kInf);
    const float* mid = s + (m / 2) * 8;
    for (std::size_t i = 0; i < count; ++i) {
        _mm256_storeu_ps(med + i * med_stride, _mm256_loadu_ps(mid));
        const __m256 o = _mm256_loadu_ps(values + out_offsets[i]);
        const __m256 in = _mm256_loadu_ps(values + in_offsets[i]);
        const __m256 up = _mm256_cmp_ps(in, o, _CMP_GE_OQ);
        const __m256 lo = _mm256_min_ps(in, o);
        const __m256 hi = _mm256_max_ps(in, o);
        __m256 prev = ninf;
        __m256 cur = _mm256_loadu_ps(s);
        for (std::size_t j = 0; j < m; ++j) {
            const __m256 next = j + 1 < m ? _mm256_loadu_ps(s + (j + 1) * 8) : pinf;
            // Inside [lo, hi]: up takes min(next, hi) (next >= cur >= lo), down max(prev, lo).
            const __m256 cand = _mm256_blendv_ps(_mm256_max_ps(prev, lo), _mm256_min_ps(next, hi), up);
            const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(cur, lo, _CMP_GE_OQ), _mm256_cmp_ps(cur, hi, _CMP_LE_OQ));
            _mm256_storeu_ps(s + j * 8, _mm256_blendv_ps(cur, cand, inside));
            prev = cur;
            cur = next;
        }
    }
}
#endif

}  // namespace

LaneMedianWindow::LaneMedianWindow(int kernel_size) : k_(static_cast<std::size_t>(kernel_size))
{
    if (kernel_size < 1 || kernel_size % 2 == 0) {
        throw std::invalid_argument("median filter: kernel size must be odd and positive");
    }
    sorted_.resize(k_ * LANES);
}

void LaneMedianWindow::fill(const float* values, const std::size_t* offsets)
{
    std::vector<float> lane(k_);
    for (std::size_t l = 0; l < LANES; ++l) {
        for (std::size_t j = 0; j < k_; ++j) {
            lane[j] = values[offsets[j] + l];
        }
        std::sort(lane.begin(), lane.end());
        for (std::size_t j = 0; j < k_; ++j) {
            sorted_[j * LANES + l] = lane[j];
        }
    }
}

void LaneMedianWindow::run(const float* values, const std::size_t* out_offsets, const std::size_t* in_offsets,
                           std::size_t count, float* med, std::size_t med_stride)
{
#ifdef SORVANA_DSP_X86_AVX2
    if (cpu_has_avx2()) {
        if (k_ == 31) {
            run_lanes_avx2<31>(sorted_.data(), k_, values, out_offsets, in_offsets, count, med, med_stride);
        } else {
            run_lanes_avx2<0>(sorted_.data(), k_, values, out_offsets, in_offsets, count, med, med_stride);
        }
        return;
    }
#endif
    run_lanes_generic(sorted_.data(), k_, values, out_offsets, in_offsets, count, med, med_stride);
}

std::size_t reflect_index(std::ptrdiff_t i, std::size_t n)
{
    const auto period = static_cast<std::ptrdiff_t>(2 * n);
    std::ptrdiff_t m = i % period;
    if (m < 0) {
        m += period;
    }
    if (m >= static_cast<std::ptrdiff_t>(n)) {
        m = period - 1 - m;
    }
    return static_cast<std::size_t>(m);
}

MedianFilter::MedianFilter(int kernel_size) : k_(kernel_size)
{
    if (kernel_size < 1 || kernel_size % 2 == 0) {
        throw std::invalid_argument("median filter: kernel size must be odd and positive");
    }
    const auto k = static_cast<std::size_t>(kernel_size);
    padded_ = (k + 7) / 8 * 8;
    window_.assign(padded_ + 2, kInf);
    window_[0] = -kInf;
}

// Mirrors the input into ext_ and sorts its first window into window_.
void MedianFilter::prepare(const float* in, std::size_t n, std::size_t stride)
{
    const auto k = static_cast<std::size_t>(k_);
    const std::ptrdiff_t half = k_ / 2;
    auto& ext = ext_;
    ext.resize(n + k - 1);
    const auto h = static_cast<std::size_t>(half);
    // Mirrored margins (they may wrap several times when n is shorter than the window).
    for (std::size_t j = 0; j < h; ++j) {
        ext[j] = in[reflect_index(static_cast<std::ptrdiff_t>(j) - half, n) * stride];
        ext[h + n + j] = in[reflect_index(static_cast<std::ptrdiff_t>(n + j), n) * stride];
    }
    if (stride == 1) {
        std::copy(in, in + n, ext.begin() + static_cast<std::ptrdiff_t>(h));
    } else {
        for (std::size_t j = 0; j < n; ++j) {
            ext[h + j] = in[j * stride];
        }
    }
    float* s = window_.data() + 1;
    std::fill(s, s + padded_, kInf);
    std::copy(ext.begin(), ext.begin() + static_cast<std::ptrdiff_t>(k), s);
    std::sort(s, s + k);
}

void MedianFilter::apply(const float* in, float* out, std::size_t n, std::size_t stride)
{
    if (n == 0) {
        return;
    }
    prepare(in, n, stride);
    const auto k = static_cast<std::size_t>(k_);
    float* s = window_.data() + 1;
#ifdef SORVANA_DSP_X86_AVX2
    if (cpu_has_avx2()) {
        const float* e = ext_.data();
        switch (padded_ / 8) {
        case 1: run_avx2<1>(e, n, k, s, out, stride); return;
        case 2: run_avx2<2>(e, n, k, s, out, stride); return;
        case 3: run_avx2<3>(e, n, k, s, out, stride); return;
        case 4: run_avx2<4>(e, n, k, s, out, stride); return;
        default: break;
        }
    }
#endif
    std::vector<float> spare(padded_ + 2, kInf);
    spare[0] = -kInf;
    run_generic(ext_.data(), n, k, s, spare.data() + 1, padded_, out, stride);
}

std::vector<float> median_filter_reflect(const std::vector<float>& in, int kernel_size)
{
    MedianFilter filter(kernel_size);
    std::vector<float> out(in.size());
    filter.apply(in.data(), out.data(), in.size());
    return out;
}

}  // namespace sorvana::dsp
