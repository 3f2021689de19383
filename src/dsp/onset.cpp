// Spectral flux with a median across bands, aligned with the centred frames by a lead pad of
// lag + n_fft / (2 hop) zero frames; and the reference peak picker (backward-looking maximum,
// windowed mean plus delta, a wait after each peak).
#include "dsp/onset.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace sorvana::dsp {
namespace {

std::vector<float> flux_median(const Matrix& S, std::size_t step, int hop, int n_fft, int lag) {
    if (hop < 1) throw std::invalid_argument("onset_strength: hop must be at least 1");
    if (lag < 1) throw std::invalid_argument("onset_strength: lag must be at least 1");
    if (n_fft < 1) throw std::invalid_argument("onset_strength: n_fft must be positive");
    if (step < 1) throw std::invalid_argument("onset_strength: column step must be at least 1");
    const std::size_t cols = S.cols == 0 ? 0 : (S.cols + step - 1) / step;  // columns used
    std::vector<float> env(cols, 0.0f);
    if (S.rows == 0) return env;
    const std::size_t L = static_cast<std::size_t>(lag);
    const std::size_t pad = L + static_cast<std::size_t>(n_fft / (2 * hop));
    const std::size_t bands = S.rows;
    std::vector<float> d(bands);
    // env[t] = median of the flux between used columns t-pad+lag and t-pad.
    for (std::size_t t = pad; t < cols; ++t) {
        const std::size_t j = t - pad;  // flux index: columns j and j + lag (in used-column units)
        if (j + L >= cols) break;
        const std::size_t c0 = j * step, c1 = (j + L) * step;
        // Only rises are kept; the zeros fill the bottom of the order, so the median needs a
        // selection only when at least half of the bands rose.
        std::size_t rises = 0;
        for (std::size_t b = 0; b < bands; ++b) {
            const float v = S(b, c1) - S(b, c0);
            if (v > 0.0f) d[rises++] = v;
        }
        const std::size_t zeros = bands - rises;
        const std::size_t hi_rank = bands / 2;                        // upper middle (0-based)
        const std::size_t lo_rank = bands % 2 == 1 ? hi_rank : hi_rank - 1;
        const auto order_stat = [&](std::size_t rank) -> float {
            if (rank < zeros) return 0.0f;
            auto it = d.begin() + static_cast<std::ptrdiff_t>(rank - zeros);
            std::nth_element(d.begin(), it, d.begin() + static_cast<std::ptrdiff_t>(rises));
            return *it;
        };
        const float upper = order_stat(hi_rank);
        if (lo_rank == hi_rank) {
            env[t] = upper;
        } else {
            // After selecting the upper middle, everything before it is <= it: the lower middle
            // is the largest of those (or a zero).
            float lower = 0.0f;
            if (lo_rank >= zeros) {
                const std::size_t upper_pos = hi_rank - zeros;
                lower = *std::max_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(upper_pos));
            }
            env[t] = (lower + upper) / 2.0f;
        }
    }
    return env;
}

}  // namespace

std::vector<float> onset_strength(const Matrix& S_db, int hop, int n_fft, int lag) {
    return flux_median(S_db, 1, hop, n_fft, lag);
}

std::vector<float> onset_strength_columns(const Matrix& S_db, int column_step, int hop, int n_fft, int lag) {
    if (column_step < 1) throw std::invalid_argument("onset_strength_columns: column_step must be at least 1");
    return flux_median(S_db, static_cast<std::size_t>(column_step), hop, n_fft, lag);
}

std::vector<int> peak_pick(std::span<const float> x, int pre_max, int post_max, int pre_avg, int post_avg,
                           double delta, int wait) {
    if (pre_max < 0) throw std::invalid_argument("peak_pick: pre_max must be non-negative");
    if (pre_avg < 0) throw std::invalid_argument("peak_pick: pre_avg must be non-negative");
    if (delta < 0) throw std::invalid_argument("peak_pick: delta must be non-negative");
    if (wait < 0) throw std::invalid_argument("peak_pick: wait must be non-negative");
    if (post_max <= 0) throw std::invalid_argument("peak_pick: post_max must be positive");
    if (post_avg <= 0) throw std::invalid_argument("peak_pick: post_avg must be positive");
    std::vector<int> peaks;
    const std::ptrdiff_t n_x = static_cast<std::ptrdiff_t>(x.size());
    std::ptrdiff_t n = 0;
    while (n < n_x) {
        const std::ptrdiff_t m0 = std::max<std::ptrdiff_t>(0, n - pre_max);
        const std::ptrdiff_t m1 = std::min<std::ptrdiff_t>(n + post_max, n_x);
        float maxn = x[static_cast<std::size_t>(m0)];
        for (std::ptrdiff_t i = m0 + 1; i < m1; ++i) maxn = std::max(maxn, x[static_cast<std::size_t>(i)]);
        const std::ptrdiff_t a0 = std::max<std::ptrdiff_t>(0, n - pre_avg);
        const std::ptrdiff_t a1 = std::min<std::ptrdiff_t>(n + post_avg, n_x);
        double sum = 0.0;
        for (std::ptrdiff_t i = a0; i < a1; ++i) sum += x[static_cast<std::size_t>(i)];
        const double avgn = sum / static_cast<double>(a1 - a0);
        const float xn = x[static_cast<std::size_t>(n)];
        if (xn == maxn && static_cast<double>(xn) >= avgn + delta) {
            peaks.push_back(static_cast<int>(n));
            n += wait;
        }
        ++n;
    }
    return peaks;
}

std::vector<int> onset_detect(std::span<const float> envelope, int sr, int hop) {
    if (sr <= 0 || hop < 1) throw std::invalid_argument("onset_detect: sr and hop must be positive");
    if (envelope.empty()) return {};
    std::vector<float> x(envelope.begin(), envelope.end());
    const float lo = *std::min_element(x.begin(), x.end());
    for (float& v : x) v -= lo;
    const float hi = *std::max_element(x.begin(), x.end());
    const float div = hi + std::numeric_limits<float>::min();
    bool any = false, finite = true;
    for (float& v : x) {
        v /= div;
        any = any || v != 0.0f;
        finite = finite && std::isfinite(v);
    }
    if (!any || !finite) return {};
    // Parameters in seconds, floor-divided to frames, then rounded up (as the reference).
    const auto frames = [&](double seconds, int plus) {
        return static_cast<int>(std::ceil(std::floor(seconds * sr / hop) + plus));
    };
    return peak_pick(x, frames(0.03, 0), frames(0.0, 1), frames(0.10, 0), frames(0.10, 1), 0.07, frames(0.03, 0));
}

}  // namespace sorvana::dsp
