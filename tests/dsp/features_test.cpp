#include "dsp/features.h"
#include "dsp/stft.h"
#include "support/dsp_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace sorvana::dsp {
namespace {

TEST(RmsTest, ConstantAndSine) {
    const float a = 0.3f;
    const std::vector<float> y(264600, a);
    const auto r = rms(y, 2048, 512);
    ASSERT_EQ(r.size(), 517u);
    EXPECT_FLOAT_EQ(r[0], a / std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(r[100], a);
    EXPECT_NEAR(r.back(), a * std::sqrt(1432.0 / 2048.0), 1e-6);
    const auto s = test::cosine_wave(441.0, 22050, 22050);  // whole cycles per frame of 2048? close enough
    const auto rs = rms(s, 2048, 512);
    for (std::size_t t = 4; t + 4 < rs.size(); ++t) EXPECT_NEAR(rs[t], 1.0 / std::sqrt(2.0), 0.01);
    EXPECT_EQ(rms(std::vector<float>{}, 2048, 512), std::vector<float>{0.0f});
    EXPECT_EQ(rms(y, 4096, 2048).size(), 130u);
    EXPECT_THROW(rms(y, 0, 512), std::invalid_argument);
}

TEST(SpectralTest, CentroidOfABinCentredToneIsItsFrequency) {
    const double f0 = 93 * 22050.0 / 2048;
    const Matrix S = stft_magnitude(test::cosine_wave(f0, 22050, 22050), 2048, 512);
    const auto c = spectral_centroid(S, 22050);
    ASSERT_EQ(c.size(), S.cols);
    for (std::size_t t = 5; t < 35; ++t) EXPECT_NEAR(c[t], f0, 1e-3 * f0);
    const auto flat = spectral_flatness(S);
    for (std::size_t t = 5; t < 35; ++t) EXPECT_LT(flat[t], 1e-3);
}

TEST(SpectralTest, SilenceAndNoise) {
    const Matrix silent = stft_magnitude(std::vector<float>(10000, 0.0f), 2048, 512);
    for (float v : spectral_centroid(silent, 22050)) EXPECT_EQ(v, 0.0f);
    for (float v : spectral_flatness(silent)) EXPECT_FLOAT_EQ(v, 1.0f);
    std::mt19937 rng(5);
    std::normal_distribution<float> g(0.0f, 0.1f);
    std::vector<float> noise(44100);
    for (auto& v : noise) v = g(rng);
    const Matrix S = stft_magnitude(noise, 2048, 512);
    const auto f = spectral_flatness(S);
    double mean = 0;
    for (std::size_t t = 5; t < 80; ++t) mean += f[t] / 75;
    EXPECT_NEAR(mean, 0.561, 0.03);
    const auto c = spectral_centroid(S, 22050);
    EXPECT_NEAR(c[40], 11025.0 / 2, 600.0);
    EXPECT_THROW(spectral_centroid(Matrix(1, 3), 22050), std::invalid_argument);
    EXPECT_THROW(spectral_flatness(S, 0.0), std::invalid_argument);
}

TEST(SpectralTest, FlatnessMatchesTheDirectFormula) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(0.0f, 2.0f);
    Matrix S(1025, 7);
    for (auto& v : S.data) v = u(rng);
    S(3, 2) = 0.0f;  // floored at amin
    S(4, 2) = 1e-20f;
    const auto f = spectral_flatness(S);
    for (std::size_t t = 0; t < S.cols; ++t) {
        double lsum = 0, sum = 0;
        for (std::size_t k = 0; k < S.rows; ++k) {
            const double p = std::max(1e-10, double(S(k, t)) * S(k, t));
            lsum += std::log(p);
            sum += p;
        }
        EXPECT_NEAR(f[t], std::exp(lsum / 1025) / (sum / 1025), 1e-5) << t;
    }
}

// The sums run eight frames at a time with a scalar tail: every frame of a wide matrix must get
// exactly what it gets alone (a one-frame matrix takes only the scalar path), rare values included.
TEST(SpectralTest, WideAndSingleFrameSpectraGiveTheSameBits) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 3.0f);
    Matrix S(1025, 37);
    for (auto& v : S.data) v = u(rng);
    S(10, 3) = std::numeric_limits<float>::infinity();
    S(11, 4) = std::numeric_limits<float>::quiet_NaN();
    S(12, 5) = 1e-30f;  // its square is subnormal: below amin 1e-45 it takes the slow path
    S(13, 6) = 0.0f;
    for (const double amin : {1e-10, 1e-45}) {
        for (const double power : {2.0, 1.0}) {
            const auto wide = spectral_flatness(S, amin, power);
            for (std::size_t t = 0; t < S.cols; ++t) {
                Matrix one(S.rows, 1);
                for (std::size_t k = 0; k < S.rows; ++k) one(k, 0) = S(k, t);
                const float alone = spectral_flatness(one, amin, power)[0];
                EXPECT_TRUE(std::memcmp(&alone, &wide[t], sizeof alone) == 0)
                    << "frame " << t << " amin " << amin << " power " << power << ": " << alone << " vs " << wide[t];
            }
        }
    }
    const auto wide = spectral_centroid(S, 22050);
    for (std::size_t t = 0; t < S.cols; ++t) {
        Matrix one(S.rows, 1);
        for (std::size_t k = 0; k < S.rows; ++k) one(k, 0) = S(k, t);
        const float alone = spectral_centroid(one, 22050)[0];
        EXPECT_TRUE(std::memcmp(&alone, &wide[t], sizeof alone) == 0) << "frame " << t;
    }
}

}  // namespace
}  // namespace sorvana::dsp
