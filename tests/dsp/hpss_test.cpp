// Sliding median with mirrored edges against a brute-force median, and the harmonic part of
// tones, clicks and edge-case inputs.
#include "dsp/hpss.h"
#include "dsp/median_filter.h"
#include "dsp/stft.h"

#include "support/dsp_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace sorvana::dsp {
namespace {

std::vector<float> brute_median(const std::vector<float>& x, int k)
{
    std::vector<float> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        std::vector<float> w;
        for (int j = -k / 2; j <= k / 2; ++j) {
            w.push_back(x[reflect_index(static_cast<std::ptrdiff_t>(i) + j, x.size())]);
        }
        std::nth_element(w.begin(), w.begin() + k / 2, w.end());
        out[i] = w[static_cast<std::size_t>(k / 2)];
    }
    return out;
}

double energy(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double e = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        e += static_cast<double>(x[i]) * x[i];
    }
    return e;
}

TEST(MedianFilterTest, ReflectIndexRepeatsTheEdgeSample)
{
    // ... c b a | a b c | c b a ..., period 2n for inputs shorter than the window.
    const std::vector<std::pair<std::ptrdiff_t, std::size_t>> cases = {
        {-1, 0}, {-2, 1}, {-3, 2}, {3, 2}, {4, 1}, {5, 0}, {6, 0}, {-7, 0}, {-4, 2}};
    for (const auto& [i, expected] : cases) {
        EXPECT_EQ(reflect_index(i, 3), expected) << i;
    }
    EXPECT_EQ(reflect_index(-5, 1), 0u);
}

TEST(MedianFilterTest, MatchesBruteForceForManyLengthsAndKernels)
{
    std::mt19937 rng(7);
    for (int k : {1, 3, 5, 15, 31, 33, 41}) {
        for (std::size_t n : {1u, 2u, 7u, 16u, 31u, 32u, 100u, 257u}) {
            std::vector<float> x(n);
            for (auto& v : x) {
                v = static_cast<float>(rng() % 9);  // many ties
            }
            if (n > 3) {
                x[1] = std::numeric_limits<float>::infinity();
            }
            EXPECT_EQ(median_filter_reflect(x, k), brute_median(x, k)) << "k " << k << " n " << n;
        }
    }
    std::vector<float> x(5000);
    std::exponential_distribution<float> d(1.0f);
    for (auto& v : x) {
        v = d(rng);
    }
    EXPECT_EQ(median_filter_reflect(x, 31), brute_median(x, 31));

    // Strided, in place.
    std::vector<float> strided(2 * x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        strided[2 * i] = x[i];
    }
    MedianFilter filter(31);
    filter.apply(strided.data(), strided.data(), x.size(), 2);
    const auto expected = brute_median(x, 31);
    for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_EQ(strided[2 * i], expected[i]) << i;
    }
}

TEST(MedianFilterTest, LaneWindowsGiveEachSequenceItsOwnMedians)
{
    // Eight sequences side by side, mirrored at both ends, in batches as a streaming caller runs
    // them; each lane must give exactly its own sequence's medians.
    constexpr std::size_t L = LaneMedianWindow::LANES;
    std::mt19937 rng(11);
    for (int k : {1, 3, 31, 33}) {
        for (std::size_t n : {1u, 5u, 40u, 300u}) {
            std::vector<std::vector<float>> seq(L, std::vector<float>(n));
            for (std::size_t l = 0; l < L; ++l) {
                for (auto& v : seq[l]) {
                    v = l % 2 == 0 ? static_cast<float>(rng() % 7) : static_cast<float>(rng() % 1000) / 7.0f;
                }
                if (n > 3 && l == 3) {
                    seq[l][2] = std::numeric_limits<float>::infinity();
                }
            }
            const auto h = static_cast<std::ptrdiff_t>(k / 2);
            const std::size_t ext_len = n + static_cast<std::size_t>(k);
            std::vector<float> ext(ext_len * L);
            for (std::size_t e = 0; e < ext_len; ++e) {
                for (std::size_t l = 0; l < L; ++l) {
                    ext[e * L + l] = seq[l][reflect_index(static_cast<std::ptrdiff_t>(e) - h, n)];
                }
            }
            std::vector<std::size_t> first(static_cast<std::size_t>(k)), out_off(n), in_off(n);
            for (std::size_t j = 0; j < first.size(); ++j) {
                first[j] = j * L;
            }
            for (std::size_t i = 0; i < n; ++i) {
                out_off[i] = i * L;
                in_off[i] = (i + static_cast<std::size_t>(k)) * L;
            }
            LaneMedianWindow window(k);
            window.fill(ext.data(), first.data());
            std::vector<float> med(n * L);
            for (std::size_t i0 = 0; i0 < n; i0 += 7) {
                const std::size_t count = std::min<std::size_t>(7, n - i0);
                window.run(ext.data(), out_off.data() + i0, in_off.data() + i0, count, med.data() + i0 * L, L);
            }
            for (std::size_t l = 0; l < L; ++l) {
                const auto expected = brute_median(seq[l], k);
                for (std::size_t i = 0; i < n; ++i) {
                    ASSERT_EQ(med[i * L + l], expected[i]) << "k " << k << " n " << n << " lane " << l << " i " << i;
                }
            }
        }
    }
}

TEST(MedianFilterTest, RejectsEvenOrNonPositiveKernels)
{
    EXPECT_THROW(MedianFilter(0), std::invalid_argument);
    EXPECT_THROW(MedianFilter(4), std::invalid_argument);
    EXPECT_THROW(MedianFilter(-3), std::invalid_argument);
    EXPECT_THROW(LaneMedianWindow(0), std::invalid_argument);
    EXPECT_THROW(LaneMedianWindow(6), std::invalid_argument);
}

TEST(HarmonicTest, KeepsASustainedToneAndRemovesClicks)
{
    const int sr = 22050;
    const std::size_t n = 3 * sr;
    const auto tone = test::cosine_wave(440.0, n, sr, 0.5);
    std::vector<std::size_t> positions;
    for (std::size_t p = sr / 4; p < n; p += sr / 2) {
        positions.push_back(p);
    }
    const auto clicks = test::impulses(n, positions, 1.0f);

    // Tone alone: almost unchanged away from the ends.
    const auto h_tone = harmonic(tone);
    ASSERT_EQ(h_tone.size(), n);
    double err = 0.0;
    for (std::size_t i = sr / 2; i < n - sr / 2; ++i) {
        err = std::max(err, static_cast<double>(std::abs(h_tone[i] - tone[i])));
    }
    EXPECT_LT(err, 0.01);

    // Clicks alone: almost nothing left.
    const auto h_clicks = harmonic(clicks);
    EXPECT_LT(energy(h_clicks, 0, n), 0.02 * energy(clicks, 0, n));

    // Both: the tone's energy stays, the clicks' goes.
    std::vector<float> both(n);
    for (std::size_t i = 0; i < n; ++i) {
        both[i] = tone[i] + clicks[i];
    }
    const auto h_both = harmonic(both);
    std::vector<float> residue(n);
    for (std::size_t i = 0; i < n; ++i) {
        residue[i] = h_both[i] - tone[i];
    }
    EXPECT_LT(energy(residue, sr / 2, n - sr / 2), 0.05 * energy(clicks, sr / 2, n - sr / 2));
}

// The whole matrices at once, straight from the definition, with the shared STFT and ISTFT.
std::vector<float> reference_harmonic(const std::vector<float>& y, float margin, int k)
{
    const ComplexMatrix X = stft(y, 2048, 512);
    const Matrix S = magnitude(X);
    Matrix H(S.rows, S.cols);
    Matrix P(S.rows, S.cols);
    for (std::size_t b = 0; b < S.rows; ++b) {
        const auto m = brute_median(std::vector<float>(S.row(b), S.row(b) + S.cols), k);
        std::copy(m.begin(), m.end(), H.row(b));
    }
    for (std::size_t t = 0; t < S.cols; ++t) {
        std::vector<float> col(S.rows);
        for (std::size_t b = 0; b < S.rows; ++b) {
            col[b] = S(b, t);
        }
        const auto m = brute_median(col, k);
        for (std::size_t b = 0; b < S.rows; ++b) {
            P(b, t) = m[b];
        }
    }
    ComplexMatrix Y = X;
    for (std::size_t i = 0; i < Y.data.size(); ++i) {
        const double h = H.data[i];
        const double p = static_cast<double>(margin) * P.data[i];
        const double mask = std::max(h, p) < std::numeric_limits<float>::min() ? 0.0 : h * h / (h * h + p * p);
        Y.data[i] *= static_cast<float>(mask);
    }
    return istft(Y, 2048, 512, y.size());
}

TEST(HarmonicTest, StreamedResultEqualsTheWholeMatrixDefinition)
{
    std::mt19937 rng(11);
    std::normal_distribution<float> g(0.0f, 0.2f);
    for (std::size_t n : {3000u, 22050u + 77u}) {
        std::vector<float> y(n);
        for (std::size_t i = 0; i < n; ++i) {
            y[i] = g(rng) * (i % 4000 < 300 ? 3.0f : 0.3f) + 0.3f * static_cast<float>(std::sin(0.07 * static_cast<double>(i)));
        }
        const auto expected = reference_harmonic(y, 3.0f, 31);
        const auto got = harmonic(y, 3.0, 31);
        ASSERT_EQ(got.size(), n);
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_NEAR(got[i], expected[i], 2e-5) << i;
        }
    }
}

TEST(HarmonicTest, ReturnsTheInputLengthForAnySize)
{
    for (std::size_t n : {0u, 1u, 511u, 512u, 1000u, 2049u, 12345u}) {
        std::vector<float> y(n, 0.0f);
        for (std::size_t i = 0; i < n; ++i) {
            y[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
        }
        const auto h = harmonic(y);
        ASSERT_EQ(h.size(), n);
        for (float v : h) {
            ASSERT_TRUE(std::isfinite(v));
        }
    }
    const auto silent = harmonic(std::vector<float>(30000, 0.0f));
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return v == 0.0f; }));
}

TEST(HarmonicTest, LargerMarginKeepsLessAndInvalidArgumentsThrow)
{
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.0f, 0.1f);
    std::vector<float> y(40000);
    for (std::size_t i = 0; i < y.size(); ++i) {
        y[i] = g(rng) + 0.2f * static_cast<float>(std::sin(0.1 * static_cast<double>(i)));
    }
    const double e1 = energy(harmonic(y, 1.0), 0, y.size());
    const double e3 = energy(harmonic(y, 3.0), 0, y.size());
    EXPECT_LT(e3, e1);

    EXPECT_THROW(harmonic(y, 0.5), std::invalid_argument);
    EXPECT_THROW(harmonic(y, std::nan("")), std::invalid_argument);
    EXPECT_THROW(harmonic(y, std::numeric_limits<double>::infinity()), std::invalid_argument);
    EXPECT_THROW(harmonic(y, 3.0, 30), std::invalid_argument);
    EXPECT_THROW(harmonic(y, 3.0, 0), std::invalid_argument);
}

}  // namespace
}  // namespace sorvana::dsp
