// Constant-Q transform: bin frequencies, filter design facts, and the magnitudes a unit cosine
// gives in the top octave and (through the resampling steps) in lower octaves.
#include "dsp/cqt.h"
#include "dsp/cqt_filters.h"

#include "support/dsp_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace sorvana::dsp {
namespace {

constexpr int SR = 22050;
constexpr int BPO = 36;
constexpr int N_BINS = 252;

double q_factor()
{
    const double r = std::pow(2.0, 2.0 / BPO);
    return (r + 1.0) / (r - 1.0);
}

// Mean of |C| over frames away from both ends.
double interior_mean(const Matrix& C, std::size_t bin)
{
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t t = 10; t + 10 < C.cols; ++t) {
        sum += C(bin, t);
        ++count;
    }
    return sum / static_cast<double>(count);
}

TEST(CqtTest, BinFrequenciesAndFilterDesign)
{
    const auto f = cqt_frequencies(N_BINS, NOTE_C1_HZ, BPO, 0.0);
    ASSERT_EQ(f.size(), 252u);
    EXPECT_NEAR(f[0], 32.7032, 1e-4);
    EXPECT_NEAR(f[99], 220.0, 1e-9);
    EXPECT_NEAR(f[108], 261.6256, 1e-4);
    EXPECT_NEAR(f[120], 329.6276, 1e-4);
    EXPECT_NEAR(f[135], 440.0, 1e-9);
    EXPECT_NEAR(f[216], 2093.0045, 1e-4);
    EXPECT_NEAR(cqt_frequencies(N_BINS, NOTE_C1_HZ, BPO, 0.5)[135], 440.0 * std::pow(2.0, 0.5 / 36), 1e-9);

    const auto alpha = relative_bandwidth(f);
    EXPECT_NEAR(alpha.front(), 0.0192517, 1e-7);
    EXPECT_NEAR(alpha[100], 0.0192517, 1e-7);
    EXPECT_NEAR(1.0 / alpha[100], 51.9434, 1e-4);
    const auto wl = wavelet_lengths(f, alpha, SR);
    EXPECT_NEAR(wl.lengths[0], 35023, 1.0);
    EXPECT_NEAR(wl.lengths[216], 547.23, 0.01);
    EXPECT_NEAR(wl.lengths[251], 278.93, 0.01);
    EXPECT_NEAR(wl.cutoff, 4165.5, 0.1);

    // Top octave at 22 050 Hz: 36 filters over the 513 bins of a 1024-point FFT, sparse.
    const SparseBasis b = design_octave_basis(std::span(f).subspan(216, 36), std::span(alpha).subspan(216, 36), SR);
    EXPECT_EQ(b.n_fft, 1024);
    ASSERT_EQ(b.rows(), 36u);
    for (std::size_t r = 0; r < b.rows(); ++r) {
        const auto nnz = b.row_start[r + 1] - b.row_start[r];
        EXPECT_GE(nnz, 10u) << r;
        EXPECT_LE(nnz, 24u) << r;
    }
}

TEST(CqtTest, UnitCosineMagnitudesAcrossOctaves)
{
    const std::size_t n = 6 * SR;
    const auto f = cqt_frequencies(N_BINS, NOTE_C1_HZ, BPO, 0.0);
    {
        const Matrix C = cqt_magnitude(test::cosine_wave(f[216], n, SR), SR, 2048, NOTE_C1_HZ, N_BINS, BPO, 0.0);
        ASSERT_EQ(C.rows, 252u);
        ASSERT_EQ(C.cols, 1 + n / 2048);
        EXPECT_NEAR(interior_mean(C, 216), 11.70, 0.05);
        EXPECT_NEAR(interior_mean(C, 215), 5.87, 0.1);
        EXPECT_NEAR(interior_mean(C, 217), 5.87, 0.1);
        EXPECT_LT(interior_mean(C, 219), 0.2);
        EXPECT_LT(interior_mean(C, 213), 0.2);
    }
    {
        const Matrix C = cqt_magnitude(test::cosine_wave(f[234], n, SR), SR, 2048, NOTE_C1_HZ, N_BINS, BPO, 0.0);
        EXPECT_NEAR(interior_mean(C, 234), 9.83, 0.05);
    }
    // Lower octaves go through one to five halvings: still about sqrt(L)/2 = sqrt(Q sr / f)/2.
    for (int bin : {135, 108, 36}) {
        const Matrix C = cqt_magnitude(test::cosine_wave(f[bin], n, SR), SR, 2048, NOTE_C1_HZ, N_BINS, BPO, 0.0);
        const double expected = 0.5 * std::sqrt(q_factor() * SR / f[bin]);
        EXPECT_NEAR(interior_mean(C, bin) / expected, 1.0, 0.02) << bin;
        std::size_t argmax = 0;
        for (std::size_t k = 0; k < C.rows; ++k) {
            if (C(k, C.cols / 2) > C(argmax, C.cols / 2)) {
                argmax = k;
            }
        }
        EXPECT_EQ(argmax, static_cast<std::size_t>(bin));
    }
    EXPECT_NEAR(0.5 * std::sqrt(q_factor() * SR / 440.0), 25.5, 0.05);
}

TEST(CqtTest, EarlyDownsamplingForALowTopOctaveKeepsTheScale)
{
    // Three octaves from C1 reach only about 250 Hz: the signal is first decimated by 16 (hop
    // 2048 -> 128), yet a unit cosine still gives about sqrt(L)/2 with L at 22 050 Hz.
    const std::size_t n = 6 * SR;
    const auto f = cqt_frequencies(108, NOTE_C1_HZ, BPO, 0.0);
    for (int bin : {100, 72, 20}) {
        const Matrix C = cqt_magnitude(test::cosine_wave(f[bin], n, SR), SR, 2048, NOTE_C1_HZ, 108, BPO, 0.0);
        ASSERT_EQ(C.rows, 108u);
        ASSERT_EQ(C.cols, 1 + n / 2048);
        const double expected = 0.5 * std::sqrt(q_factor() * SR / f[bin]);
        EXPECT_NEAR(interior_mean(C, bin) / expected, 1.0, 0.02) << bin;
    }
}

TEST(CqtTest, FrameGridEmptyAndSilentInputs)
{
    EXPECT_EQ(cqt_magnitude(std::vector<float>(264600, 0.0f), SR, 2048, NOTE_C1_HZ, N_BINS, BPO, 0.0).cols, 130u);
    const Matrix silent = cqt_magnitude(std::vector<float>(5000, 0.0f), SR, 2048, NOTE_C1_HZ, N_BINS, BPO, 0.0);
    EXPECT_EQ(silent.cols, 3u);
    for (float v : silent.data) {
        EXPECT_EQ(v, 0.0f);
    }
    const Matrix empty = cqt_magnitude(std::vector<float>{}, SR, 2048, NOTE_C1_HZ, N_BINS, BPO, 0.0);
    EXPECT_EQ(empty.rows, 252u);
    EXPECT_EQ(empty.cols, 1u);
}

TEST(CqtTest, InvalidArgumentsThrow)
{
    const std::vector<float> y(4096, 0.0f);
    EXPECT_THROW(cqt_magnitude(y, 0, 2048, NOTE_C1_HZ, N_BINS, BPO, 0.0), std::invalid_argument);
    EXPECT_THROW(cqt_magnitude(y, SR, 0, NOTE_C1_HZ, N_BINS, BPO, 0.0), std::invalid_argument);
    EXPECT_THROW(cqt_magnitude(y, SR, 2048, -1.0, N_BINS, BPO, 0.0), std::invalid_argument);
    EXPECT_THROW(cqt_magnitude(y, SR, 2048, NOTE_C1_HZ, 1, BPO, 0.0), std::invalid_argument);
    EXPECT_THROW(cqt_magnitude(y, SR, 2048, NOTE_C1_HZ, N_BINS, 0, 0.0), std::invalid_argument);
    EXPECT_THROW(cqt_magnitude(y, SR, 2048, NOTE_C1_HZ, N_BINS, BPO, std::nan("")), std::invalid_argument);
    // Seven octaves from C1 reach past Nyquist at 8 kHz.
    EXPECT_THROW(cqt_magnitude(y, 8000, 2048, NOTE_C1_HZ, N_BINS, BPO, 0.0), std::invalid_argument);
}

}  // namespace
}  // namespace sorvana::dsp
