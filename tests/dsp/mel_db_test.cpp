#include "dsp/db.h"
#include "dsp/mel.h"
#include "dsp/stft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>

namespace sorvana::dsp {
namespace {

TEST(MelTest, SlaneyScale) {
    EXPECT_DOUBLE_EQ(hz_to_mel(1000.0), 15.0);
    EXPECT_NEAR(hz_to_mel(6400.0), 42.0, 1e-12);
    EXPECT_NEAR(hz_to_mel(11025.0), 49.9106, 1e-4);
    EXPECT_DOUBLE_EQ(hz_to_mel(500.0), 7.5);
    for (double f : {0.0, 300.0, 999.0, 1000.0, 4321.0, 11025.0}) EXPECT_NEAR(mel_to_hz(hz_to_mel(f)), f, 1e-9);
}

TEST(MelTest, FilterBankShape) {
    const Matrix W = mel_filter_bank(22050, 2048);
    ASSERT_EQ(W.rows, 128u);
    ASSERT_EQ(W.cols, 1025u);
    const double df = 22050.0 / 2048;
    // Band 0: 0 .. 51.587 Hz, apex 25.794 Hz, unit area, so height 2 / 51.587.
    const double lo_width = 25.794, height = 2.0 / 51.587;
    EXPECT_EQ(W(0, 0), 0.0f);
    EXPECT_NEAR(W(0, 1), df / lo_width * height, 1e-4);
    EXPECT_NEAR(W(0, 2), 2 * df / lo_width * height, 1e-4);
    EXPECT_NEAR(W(0, 3), (51.587 - 3 * df) / lo_width * height, 1e-4);
    EXPECT_EQ(W(0, 5), 0.0f);
    // Band 127 peaks at 10735.6 Hz and ends exactly at Nyquist.
    std::size_t apex = 0;
    for (std::size_t k = 0; k < W.cols; ++k)
        if (W(127, k) > W(127, apex)) apex = k;
    EXPECT_NEAR(static_cast<double>(apex) * df, 10735.6, df / 2 + 1e-9);
    EXPECT_EQ(W(127, 1024), 0.0f);
    EXPECT_GT(W(127, 1023), 0.0f);
    for (std::size_t i = 0; i < W.rows; ++i) {
        double sum = 0;
        int nonzero = 0;
        for (std::size_t k = 0; k < W.cols; ++k) {
            sum += W(i, k);
            nonzero += W(i, k) > 0;
        }
        EXPECT_GT(nonzero, 0) << "band " << i;
        EXPECT_NEAR(sum, 2048.0 / 22050.0, 0.1 * 2048.0 / 22050.0) << "band " << i;
    }
    // Every FFT bin feeds at most two bands.
    for (std::size_t k = 0; k < W.cols; ++k) {
        int feeds = 0;
        for (std::size_t i = 0; i < W.rows; ++i) feeds += W(i, k) > 0;
        EXPECT_LE(feeds, 2) << k;
    }
    // The first 38 centres are below 1 kHz and evenly spaced 25.794 Hz apart.
    EXPECT_LT(mel_to_hz(hz_to_mel(11025.0) / 129 * 38), 1000.0);
    EXPECT_NEAR(mel_to_hz(hz_to_mel(11025.0) / 129), 25.794, 1e-3);
}

TEST(MelTest, SpectrogramIsTheBankTimesThePowerSpectrum) {
    std::mt19937 rng(11);
    std::normal_distribution<float> g(0.0f, 0.2f);
    std::vector<float> y(40000);
    for (auto& v : y) v = g(rng);
    const Matrix M = melspectrogram(y, 22050, 2048, 256, 128, 11025.0);
    const Matrix P = stft_power(y, 2048, 256);
    const Matrix W = mel_filter_bank(22050, 2048);
    ASSERT_EQ(M.rows, 128u);
    ASSERT_EQ(M.cols, P.cols);
    for (std::size_t t : {0u, 1u, 77u, 156u}) {
        for (std::size_t i = 0; i < 128; i += 9) {
            double ref = 0;
            for (std::size_t k = 0; k < W.cols; ++k) ref += double(W(i, k)) * P(k, t);
            EXPECT_NEAR(M(i, t), ref, 1e-4 * ref + 1e-9) << i << "," << t;
        }
    }
    EXPECT_EQ(mel_from_power(P, 22050), M);
    // A tone at 1000 Hz puts its energy in the bands around 15 mel.
    std::vector<float> tone(22050);
    for (std::size_t n = 0; n < tone.size(); ++n) tone[n] = float(std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(n) / 22050));
    const Matrix T = melspectrogram(tone, 22050);
    std::size_t best = 0;
    for (std::size_t i = 0; i < 128; ++i)
        if (T(i, 20) > T(best, 20)) best = i;
    const double centre = mel_to_hz(hz_to_mel(11025.0) / 129 * double(best + 1));
    EXPECT_NEAR(centre, 1000.0, 40.0);
    EXPECT_THROW(mel_filter_bank(22050, 2048, 0), std::invalid_argument);
    EXPECT_THROW(mel_filter_bank(22050, 2048, 128, 500, 100), std::invalid_argument);
}

TEST(DbTest, ReferenceExamples) {
    Matrix a(1, 2);
    a.data = {1.0f, 1e-12f};
    EXPECT_EQ(power_to_db(a).data, (std::vector<float>{0.0f, -80.0f}));
    a.data = {100.0f, 1.0f};
    EXPECT_EQ(power_to_db(a).data, (std::vector<float>{20.0f, 0.0f}));
    Matrix z(3, 4, 0.0f);
    for (float v : power_to_db(z).data) EXPECT_EQ(v, -100.0f);
    // Without a floor; and against a reference level.
    a.data = {1.0f, 1e-12f};
    EXPECT_EQ(power_to_db(a, 1.0, 1e-10, std::nullopt).data, (std::vector<float>{0.0f, -100.0f}));
    a.data = {100.0f, 1.0f};
    EXPECT_EQ(power_to_db(a, 100.0).data, (std::vector<float>{0.0f, -20.0f}));
    // The floor is global, not per frame.
    Matrix two(1, 2);
    two.data = {1e4f, 1e-6f};
    EXPECT_EQ(power_to_db(two).data[1], -40.0f);
    EXPECT_THROW(power_to_db(a, 1.0, 0.0), std::invalid_argument);
    EXPECT_THROW(power_to_db(a, 1.0, 1e-10, -1.0), std::invalid_argument);
    EXPECT_TRUE(power_to_db(Matrix()).empty());
}

// Decibels are the C library's 10 log10f(max(amin, v)) bit for bit, however they are computed:
// values across every binade, odd lengths (a scalar tail), zero, subnormal, one, infinity, NaN.
TEST(DbTest, EveryValueIsTheLibrarysLogarithm) {
    std::vector<float> values;
    for (std::uint32_t bits = 0x00000001u; bits < 0x7f800000u; bits += 0x00012345u) {
        values.push_back(std::bit_cast<float>(bits));
    }
    for (const float v : {0.0f, 1.0f, 1e-10f, 1e-12f, 2.0f, 0.5f, std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min(), -3.0f}) {
        values.push_back(v);
    }
    if (values.size() % 8 == 0) values.push_back(3.0f);  // keep a scalar tail
    for (const double amin : {1e-10, 1e-45}) {
        Matrix S(1, values.size());
        std::copy_n(values.begin(), S.data.size(), S.data.begin());
        const Matrix db = power_to_db(S, 1.0, amin, std::nullopt);
        for (std::size_t i = 0; i < S.data.size(); ++i) {
            const float want = 10.0f * std::log10(std::max(static_cast<float>(amin), S.data[i]));
            ASSERT_EQ(std::bit_cast<std::uint32_t>(db.data[i]), std::bit_cast<std::uint32_t>(want))
                << "v " << S.data[i] << " amin " << amin;
        }
    }
}

}  // namespace
}  // namespace sorvana::dsp
