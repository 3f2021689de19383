#include "dsp/db.h"
#include "dsp/mel.h"
#include "dsp/onset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace sorvana::dsp {
namespace {

TEST(OnsetStrengthTest, SteadySpectrogramGivesZeros) {
    Matrix S(128, 50);
    for (std::size_t b = 0; b < S.rows; ++b)
        for (std::size_t t = 0; t < S.cols; ++t) S(b, t) = -30.0f + float(b % 7);
    for (float v : onset_strength(S, 256)) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(onset_strength(S, 256).size(), 50u);
    EXPECT_EQ(onset_strength_columns(S, 2, 512).size(), 25u);
    EXPECT_TRUE(onset_strength(Matrix(128, 0), 256).empty());
}

TEST(OnsetStrengthTest, StepAppearsAfterThePad) {
    const float delta = 6.5f;
    for (std::size_t j : {1u, 10u, 20u}) {
        Matrix S(128, 40, -50.0f);
        for (std::size_t b = 0; b < S.rows; ++b)
            for (std::size_t t = j; t < S.cols; ++t) S(b, t) += delta;
        const auto env = onset_strength(S, 256);  // pad 1 + 2048/512 = 5
        for (std::size_t t = 0; t < env.size(); ++t) EXPECT_EQ(env[t], t == j + 4 ? delta : 0.0f) << j << " " << t;
    }
    // Every second column at hop 512: pad 1 + 2048/1024 = 3, step between used columns 4 and 5.
    Matrix S(128, 40, -50.0f);
    for (std::size_t b = 0; b < S.rows; ++b)
        for (std::size_t t = 9; t < S.cols; ++t) S(b, t) += delta;
    const auto env = onset_strength_columns(S, 2, 512);
    ASSERT_EQ(env.size(), 20u);
    for (std::size_t t = 0; t < env.size(); ++t) EXPECT_EQ(env[t], t == 5 + 2 ? delta : 0.0f) << t;
}

TEST(OnsetStrengthTest, MedianAcrossBandsUsesTheMiddlePair) {
    Matrix S(4, 10, 0.0f);
    // Rises of 1, 2, 3, 4 dB in the four bands at column 2: median (2 + 3) / 2.
    for (std::size_t b = 0; b < 4; ++b)
        for (std::size_t t = 2; t < 10; ++t) S(b, t) = float(b + 1);
    const auto env = onset_strength(S, 512, 2048);  // pad 1 + 2 = 3
    EXPECT_EQ(env[1 + 3], 2.5f);
    EXPECT_THROW(onset_strength(S, 0), std::invalid_argument);
    EXPECT_THROW(onset_strength(S, 256, 2048, 0), std::invalid_argument);
}

TEST(OnsetStrengthTest, ClickTrainPeaksAtTheClickFrames) {
    // The start-up self-check signal: an A minor triad plus a 25 ms 1500 Hz click every 0.5 s.
    const int sr = 22050;
    std::vector<float> y(264600);
    for (std::size_t n = 0; n < y.size(); ++n) {
        const double t = double(n) / sr;
        double v = 0.38 * std::sin(2 * std::numbers::pi * 220.0 * t) + 0.16 * std::sin(2 * std::numbers::pi * 261.6256 * t) +
                   0.14 * std::sin(2 * std::numbers::pi * 329.6276 * t);
        const std::size_t k = n % 11025;
        if (k <= 550) v += 0.55 * std::exp(-8.0 * double(k) / 550) * std::sin(2 * std::numbers::pi * 1500.0 * double(k) / sr);
        y[n] = float(std::clamp(v, -1.0, 1.0));
    }
    Matrix S = melspectrogram(y, sr, 2048, 256, 128, sr / 2.0);
    power_to_db_inplace(S);
    const auto env = onset_strength(S, 256);
    ASSERT_EQ(env.size(), 1034u);
    for (std::size_t t = 0; t < 5; ++t) EXPECT_EQ(env[t], 0.0f);
    // Within each beat period the strongest frame is the first or second after the click's
    // (fractional) frame: 44, 87, 131, 174 for the clicks at frames 43.07, 86.13, 129.2, 172.3.
    const std::size_t first_peaks[] = {44, 87, 131, 174};
    for (int beat = 1; beat < 23; ++beat) {
        const double click_frame = beat * 11025.0 / 256;
        const std::size_t lo = std::size_t(click_frame - 20), hi = std::size_t(click_frame + 20);
        std::size_t best = lo;
        for (std::size_t t = lo; t <= hi; ++t)
            if (env[t] > env[best]) best = t;
        if (beat <= 4) {
            EXPECT_EQ(best, first_peaks[beat - 1]);
        }
        EXPECT_GE(best, std::size_t(std::ceil(click_frame))) << "beat " << beat;
        EXPECT_LE(best, std::size_t(std::ceil(click_frame)) + 1) << "beat " << beat;
    }
    // The click at sample 0 falls inside the zero pad.
    for (std::size_t t = 0; t < 20; ++t) EXPECT_LT(env[t], env[44] / 4) << t;
    const auto coarse = onset_strength_columns(S, 2, 512);
    ASSERT_EQ(coarse.size(), 517u);
    for (std::size_t t = 0; t < 3; ++t) EXPECT_EQ(coarse[t], 0.0f);
}

TEST(PeakPickTest, ReferenceExamples) {
    const auto detect = [](std::vector<float> x) { return onset_detect(x, 22050, 512); };
    std::vector<float> x(40, 0.0f);
    x[10] = 1.0f;
    EXPECT_EQ(detect(x), std::vector<int>{10});
    x[12] = 1.0f;
    EXPECT_EQ(detect(x), (std::vector<int>{10, 12}));
    x[12] = 0.0f;
    x[11] = 1.0f;
    EXPECT_EQ(detect(x), std::vector<int>{10});  // 11 falls in the wait after 10
    std::vector<float> rise(40, 0.0f);
    for (int i = 0; i < 20; ++i) rise[std::size_t(i)] = float(i) / 19.0f;
    EXPECT_EQ(detect(rise), (std::vector<int>{16, 18}));
    // Frame 0 is tested like any other.
    std::vector<float> first(10, 0.0f);
    first[0] = 3.0f;
    EXPECT_EQ(detect(first), std::vector<int>{0});
    // Normalisation: an offset and a scale change nothing.
    std::vector<float> shifted(40, 5.0f);
    shifted[10] = 7.0f;
    EXPECT_EQ(detect(shifted), std::vector<int>{10});
}

TEST(PeakPickTest, NothingToPick) {
    EXPECT_TRUE(onset_detect(std::vector<float>{}, 22050, 512).empty());
    EXPECT_TRUE(onset_detect(std::vector<float>(50, 0.0f), 22050, 512).empty());
    EXPECT_TRUE(onset_detect(std::vector<float>(50, 0.3f), 22050, 512).empty());
    std::vector<float> nan(50, 0.0f);
    nan[3] = 1.0f;
    nan[7] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(onset_detect(nan, 22050, 512).empty());
    EXPECT_THROW(peak_pick(nan, 1, 0, 1, 1, 0.1, 1), std::invalid_argument);
    EXPECT_THROW(peak_pick(nan, -1, 1, 1, 1, 0.1, 1), std::invalid_argument);
    EXPECT_THROW(onset_detect(nan, 22050, 0), std::invalid_argument);
}

}  // namespace
}  // namespace sorvana::dsp
