// Peak picking by hand-computed parabolas, the tuning histogram's left-edge rule, and the
// tuning of pure tones (in tune and 30 cents sharp) from signals and power spectra.
#include "dsp/stft.h"
#include "dsp/tuning.h"

#include "support/dsp_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace sorvana::dsp {
namespace {

constexpr int SR = 22050;

float semitones_above_a440(double semitones)
{
    return static_cast<float>(440.0 * std::pow(2.0, semitones / 12.0));
}

bool on_grid(double t)
{
    const double steps = (t + 0.5) / 0.01;
    return std::abs(steps - std::round(steps)) < 1e-9 && t >= -0.5 && t <= 0.49 + 1e-12;
}

TEST(TuningTest, PiptrackInterpolatesAParabolicPeak)
{
    // n_fft 2048 (1025 bins), one frame: a peak 1, 3, 2 at bins 99..101 (about 1077 Hz).
    Matrix S(1025, 2);
    S(99, 0) = 1.0f;
    S(100, 0) = 3.0f;
    S(101, 0) = 2.0f;
    S(300, 0) = 0.2f;   // below 0.1 x max? no: 0.2 > 0.3 is false -> gated out
    S(5, 0) = 2.5f;     // 54 Hz, below fmin
    S(100, 1) = 1.0f;   // second frame: a lone bin, no offset
    const PitchTrack p = piptrack(S, SR);
    // a = 2 + 1 - 6 = -3, b = (2 - 1) / 2 = 0.5, offset = -b / a = 1/6; height 3 + 0.5 * 0.5 / 6.
    EXPECT_NEAR(p.pitches(100, 0), (100.0 + 1.0 / 6.0) * SR / 2048.0, 1e-3);
    EXPECT_NEAR(p.magnitudes(100, 0), 3.0 + 0.5 * 0.5 / 6.0, 1e-6);
    EXPECT_EQ(p.pitches(300, 0), 0.0f);
    EXPECT_EQ(p.pitches(5, 0), 0.0f);
    EXPECT_EQ(p.pitches(101, 0), 0.0f);
    EXPECT_NEAR(p.pitches(100, 1), 100.0 * SR / 2048.0, 1e-3);
    EXPECT_FLOAT_EQ(p.magnitudes(100, 1), 1.0f);
}

TEST(TuningTest, HistogramReturnsTheLeftEdgeOfTheFullestBin)
{
    struct Case {
        double semitones;  // deviation of every frequency from the grid
        double expected;
    };
    const Case cases[] = {{0.004, 0.0}, {-0.004, -0.01}, {0.253, 0.25}, {-0.315, -0.32}, {0.499, 0.49}};
    for (const Case& c : cases) {
        std::vector<float> f = {semitones_above_a440(c.semitones), semitones_above_a440(12 + c.semitones),
                                semitones_above_a440(-7 + c.semitones), semitones_above_a440(0.2)};
        const double t = pitch_tuning(f);
        EXPECT_NEAR(t, c.expected, 1e-12) << c.semitones;
        EXPECT_TRUE(on_grid(t)) << t;
    }
    // At 36 bins per octave the unit is a third of a semitone: 0.3 semitones = 0.9 -> -0.1.
    const std::vector<float> sharp = {semitones_above_a440(0.3)};
    EXPECT_NEAR(pitch_tuning(sharp, 0.01, 36), -0.10, 0.011);

    EXPECT_EQ(pitch_tuning(std::vector<float>{}), 0.0);
    EXPECT_EQ(pitch_tuning(std::vector<float>{0.0f, -3.0f}), 0.0);
    EXPECT_THROW(pitch_tuning(std::vector<float>{440.0f}, 0.0), std::invalid_argument);
    EXPECT_THROW(pitch_tuning(std::vector<float>{440.0f}, 0.01, 0), std::invalid_argument);
}

TEST(TuningTest, PureTonesFromSignalAndFromPowerSpectrum)
{
    const std::size_t n = 4 * SR;
    const auto in_tune = test::cosine_wave(440.0, n, SR, 0.5);
    const auto sharp = test::cosine_wave(440.0 * std::pow(2.0, 0.3 / 12.0), n, SR, 0.5);

    const double t0 = estimate_tuning(in_tune, SR, 12);
    EXPECT_LE(std::abs(t0), 0.05);
    EXPECT_TRUE(on_grid(t0));
    EXPECT_NEAR(estimate_tuning(sharp, SR, 12), 0.30, 0.05);
    EXPECT_LE(std::abs(estimate_tuning(in_tune, SR, 36)), 0.05);

    // The streamed form equals the matrix form on the same magnitude spectrogram.
    std::vector<float> chord(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / SR;
        chord[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 221.3 * t) + 0.2 * std::sin(2 * std::numbers::pi * 263.0 * t) +
                                      0.1 * std::sin(2 * std::numbers::pi * 1234.5 * t));
    }
    for (int bpo : {12, 36}) {
        EXPECT_EQ(estimate_tuning(chord, SR, bpo),
                  estimate_tuning_from_spectrum(stft_magnitude(chord, 2048, 512), SR, 2048, bpo));
    }

    const Matrix P0 = stft_power(in_tune, 4096, 2048);
    const Matrix P1 = stft_power(sharp, 4096, 2048);
    const double p0 = estimate_tuning_from_spectrum(P0, SR, 4096, 12);
    EXPECT_LE(std::abs(p0), 0.05);
    EXPECT_TRUE(on_grid(p0));
    EXPECT_NEAR(estimate_tuning_from_spectrum(P1, SR, 4096, 12), 0.30, 0.05);
}

TEST(TuningTest, NothingToTrackGivesZeroAndBadShapesThrow)
{
    EXPECT_EQ(estimate_tuning(std::vector<float>(SR, 0.0f), SR, 12), 0.0);
    EXPECT_EQ(estimate_tuning(std::vector<float>{}, SR, 36), 0.0);

    // A bass-band power spectrum: a 100 Hz tone, bins above 500 Hz zeroed -> no peaks in 150..4000 Hz.
    Matrix P = stft_power(test::cosine_wave(100.0, 2 * SR, SR, 0.5), 4096, 2048);
    for (std::size_t k = 0; k < P.rows; ++k) {
        const double f = static_cast<double>(k) * 22050.0 / 4096.0;
        if (f < 45.0 || f > 500.0) {
            std::fill(P.row(k), P.row(k) + P.cols, 0.0f);
        }
    }
    EXPECT_EQ(estimate_tuning_from_spectrum(P, SR, 4096, 12), 0.0);
    EXPECT_EQ(estimate_tuning_from_spectrum(Matrix(2049, 0), SR, 4096, 12), 0.0);

    EXPECT_THROW(estimate_tuning_from_spectrum(P, SR, 2048, 12), std::invalid_argument);
    EXPECT_THROW(estimate_tuning_from_spectrum(P, 0, 4096, 12), std::invalid_argument);
    EXPECT_THROW(estimate_tuning(std::vector<float>(100, 0.0f), SR, 0), std::invalid_argument);
    EXPECT_THROW(piptrack(Matrix(1, 3), SR), std::invalid_argument);
}

}  // namespace
}  // namespace sorvana::dsp
