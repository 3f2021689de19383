#include "dsp/fft.h"
#include "dsp/stft.h"
#include "support/dsp_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace sorvana::dsp {
namespace {

using test::cosine_wave;

TEST(FftTest, BinFrequenciesFollowTheRealFftGrid) {
    const auto f = fft_frequencies(22050, 2048);
    ASSERT_EQ(f.size(), 1025u);
    EXPECT_EQ(f[0], 0.0);
    EXPECT_DOUBLE_EQ(f[1], 10.7666015625);
    EXPECT_EQ(f.back(), 11025.0);
    EXPECT_DOUBLE_EQ(fft_frequencies(22050, 4096)[1], 5.38330078125);
    EXPECT_THROW(fft_frequencies(0, 2048), std::invalid_argument);
}

TEST(FftTest, RealAndComplexTransformsAgreeAndInvert) {
    for (int n : {8, 9, 1000}) {
        std::vector<float> x(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(0.37 * i) + 0.1 * i);
        const RealFft r(n);
        std::vector<std::complex<float>> X(static_cast<std::size_t>(r.bins()));
        r.forward(x.data() + 0, X.data());
        std::vector<std::complex<float>> xc(x.begin(), x.end()), Xc(static_cast<std::size_t>(n));
        ComplexFft(n).forward(xc.data(), Xc.data());
        double scale = 0;
        for (float v : x) scale += std::abs(v);
        for (std::size_t k = 0; k < X.size(); ++k) EXPECT_LE(std::abs(X[k] - Xc[k]), 1e-6 * scale) << n << " " << k;
        std::vector<float> back(static_cast<std::size_t>(n));
        r.inverse(X.data(), back.data());
        for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(back[i] / static_cast<float>(n), x[i], 1e-4);
    }
    EXPECT_THROW(RealFft(0), std::invalid_argument);
}

TEST(FftTest, UnalignedBuffersGiveTheSameBits) {
    const int n = 2048;
    std::vector<float> storage(static_cast<std::size_t>(n) + 1);
    for (int i = 0; i <= n; ++i) storage[static_cast<std::size_t>(i)] = static_cast<float>(std::cos(0.01 * i * i));
    AlignedBuffer<float> aligned(static_cast<std::size_t>(n));
    std::copy_n(storage.data() + 1, n, aligned.data());
    const RealFft r(n);
    std::vector<std::complex<float>> a(static_cast<std::size_t>(r.bins()) + 1), b(static_cast<std::size_t>(r.bins()));
    r.forward(storage.data() + 1, a.data() + 1);  // both misaligned
    r.forward(aligned.data(), b.data());
    for (std::size_t k = 0; k < b.size(); ++k) ASSERT_EQ(a[k + 1], b[k]);
}

TEST(StftTest, WindowIsPeriodicHann) {
    const auto& w = window_values(Window::hann, 2048);
    double sum = 0, sq = 0;
    for (float v : w) {
        sum += v;
        sq += double(v) * v;
    }
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_EQ(w[1024], 1.0f);
    EXPECT_FLOAT_EQ(w[512], 0.5f);
    EXPECT_NEAR(sum, 1024.0, 1e-3);
    EXPECT_NEAR(sq, 768.0, 1e-3);
}

TEST(StftTest, FrameCountsOfCentredFrames) {
    const std::vector<float> y(264600, 0.0f);
    EXPECT_EQ(stft(y, 2048, 256).cols, 1034u);
    EXPECT_EQ(stft(y, 2048, 512).cols, 517u);
    EXPECT_EQ(stft(y, 4096, 2048).cols, 130u);
    EXPECT_EQ(stft(y, 4096, 2048).rows, 2049u);
    EXPECT_EQ(frame_count(264600, 256), 1034u);
    // Empty input still has one (all-zero) frame, as centred framing implies.
    const auto X = stft(std::vector<float>{}, 2048, 512);
    EXPECT_EQ(X.cols, 1u);
    for (auto c : X.data) EXPECT_EQ(c, std::complex<float>{});
}

TEST(StftTest, ImpulseAtAFrameCentreIsFlat) {
    const std::size_t positions[] = {10 * 512};
    const auto y = test::impulses(20000, positions);
    const Matrix M = magnitude(stft(y, 2048, 512));
    for (std::size_t k = 0; k < M.rows; ++k) {
        EXPECT_NEAR(M(k, 10), 1.0f, 1e-6) << k;
        EXPECT_NEAR(M(k, 9), 0.5f, 1e-6) << k;
        EXPECT_NEAR(M(k, 11), 0.5f, 1e-6) << k;
        EXPECT_EQ(M(k, 5), 0.0f);
    }
}

TEST(StftTest, CosineAtABinCentre) {
    const int k0 = 100;
    const auto y = cosine_wave(k0 * 22050.0 / 2048, 22050, 22050);
    const Matrix M = magnitude(stft(y, 2048, 512));
    for (std::size_t t : {5u, 20u, 35u}) {
        EXPECT_NEAR(M(k0, t), 512.0f, 0.05f);
        EXPECT_NEAR(M(k0 - 1, t), 256.0f, 0.05f);
        EXPECT_NEAR(M(k0 + 1, t), 256.0f, 0.05f);
        for (std::size_t k = 0; k < M.rows; ++k)
            if (k + 1 < std::size_t(k0) || k > std::size_t(k0) + 1) {
                EXPECT_LT(M(k, t), 0.01f) << k;
            }
    }
}

TEST(StftTest, SpectrogramShortcutsMatchTheComplexRoute) {
    std::mt19937 rng(7);
    std::normal_distribution<float> g(0.0f, 0.3f);
    std::vector<float> y(30011);
    for (auto& v : y) v = g(rng);
    const ComplexMatrix X = stft(y, 2048, 512);
    EXPECT_EQ(stft_magnitude(y, 2048, 512), magnitude(X));
    EXPECT_EQ(stft_power(y, 2048, 512), power(X));
    // Rectangular window: frame t centred, no taper.
    const auto R = stft(y, 1024, 256, Window::rectangular);
    double dc = 0;
    for (int i = -512; i < 512; ++i) dc += y[static_cast<std::size_t>(10 * 256 + i)];
    EXPECT_NEAR(R(0, 10).real(), dc, 1e-3);
}

TEST(StftTest, InverseReconstructsTheSignal) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    for (std::size_t n : {5000u, 22050u, 22051u}) {
        std::vector<float> y(n);
        for (auto& v : y) v = u(rng);
        const auto back = istft(stft(y, 2048, 512), 2048, 512, n);
        ASSERT_EQ(back.size(), n);
        for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(back[i], y[i], 2e-6) << n << " at " << i;
        // Requested lengths beyond the frames are zero-padded.
        const auto longer = istft(stft(y, 2048, 512), 2048, 512, n + 3000);
        ASSERT_EQ(longer.size(), n + 3000);
        EXPECT_EQ(longer.back(), 0.0f);
    }
}

TEST(StftTest, InvalidArgumentsThrow) {
    const std::vector<float> y(100, 0.0f);
    EXPECT_THROW(stft(y, 0, 512), std::invalid_argument);
    EXPECT_THROW(stft(y, 2048, 0), std::invalid_argument);
    EXPECT_THROW(istft(ComplexMatrix(10, 3), 2048, 512, 100), std::invalid_argument);
    EXPECT_THROW(window_values(Window::hann, 0), std::invalid_argument);
}

}  // namespace
}  // namespace sorvana::dsp
