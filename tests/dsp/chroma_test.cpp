// Chroma features: the CQT folding map, the STFT chroma filter bank's known weights, pure tones
// and the self-check triad landing on their pitch classes, CENS on constant and quantised
// chromas, and bit-identical results from concurrent threads.
#include "dsp/chroma.h"
#include "dsp/hpss.h"
#include "dsp/stft.h"

#include "support/dsp_fixtures.h"
#include "support/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <vector>

namespace sorvana::dsp {
namespace {

constexpr int SR = 22050;

std::size_t argmax_row(const Matrix& m, std::size_t t)
{
    std::size_t best = 0;
    for (std::size_t r = 1; r < m.rows; ++r) {
        if (m(r, t) > m(best, t)) {
            best = r;
        }
    }
    return best;
}

std::vector<double> mean_rows(const Matrix& m)
{
    std::vector<double> v(m.rows, 0.0);
    for (std::size_t r = 0; r < m.rows; ++r) {
        for (std::size_t t = 0; t < m.cols; ++t) {
            v[r] += m(r, t);
        }
    }
    return v;
}

TEST(ChromaTest, CqtFoldingMap)
{
    const auto map = cq_to_chroma_map(252, 36, 12);
    ASSERT_EQ(map.size(), 252u);
    for (int b = 0; b < 252; ++b) {
        EXPECT_EQ(map[static_cast<std::size_t>(b)], ((b % 36) + 1) / 3 % 12) << b;
    }
    EXPECT_EQ(map[35], 0);   // just below the next C
    EXPECT_EQ(map[135], 9);  // A4
    const auto identity = cq_to_chroma_map(24, 12, 12);
    for (int b = 0; b < 24; ++b) {
        EXPECT_EQ(identity[static_cast<std::size_t>(b)], b % 12);
    }
    // fmin on A rolls the classes: its first bin is A (9).
    EXPECT_EQ(cq_to_chroma_map(12, 12, 12, 55.0)[0], 9);
    EXPECT_THROW(cq_to_chroma_map(252, 20, 12), std::invalid_argument);
}

TEST(ChromaTest, FilterBankWeightsOfKnownBins)
{
    const auto bank = chroma_filter_bank(SR, 4096, 0.0, 12);
    ASSERT_EQ(bank->rows, 12u);
    ASSERT_EQ(bank->cols, 2049u);
    // Bin 82 (441.43 Hz): mostly A, a little A# and G#.
    EXPECT_NEAR((*bank)(9, 82), 0.866, 0.001);
    EXPECT_NEAR((*bank)(10, 82), 0.147, 0.001);
    EXPECT_NEAR((*bank)(8, 82), 0.094, 0.001);
    // Each column's length is its octave weight: Gaussian over octaves centred at 880 Hz.
    for (std::size_t k : {10u, 41u, 82u, 163u, 327u, 654u}) {
        double norm = 0.0;
        for (std::size_t c = 0; c < 12; ++c) {
            norm += static_cast<double>((*bank)(c, k)) * (*bank)(c, k);
        }
        const double octs = std::log2(static_cast<double>(k) * 22050.0 / 4096.0 / 27.5);
        const double expected = std::exp(-0.5 * std::pow((octs - 5.0) / 2.0, 2.0));
        EXPECT_NEAR(std::sqrt(norm), expected, 1e-5) << k;
    }
    EXPECT_NEAR(std::exp(-0.5 * std::pow((std::log2(440.0 / 27.5) - 5.0) / 2.0, 2.0)), 0.8825, 1e-4);
    EXPECT_EQ(chroma_filter_bank(SR, 4096, 0.0, 12), bank);  // cached
    EXPECT_THROW(chroma_filter_bank(SR, 1, 0.0, 12), std::invalid_argument);
}

TEST(ChromaTest, PureToneChromasPeakAtTheirPitchClass)
{
    const std::size_t n = 6 * SR;
    struct Tone {
        double hz;
        std::size_t pitch_class;
    };
    const Tone tones[] = {{440.0, 9}, {440.0 * std::pow(2.0, 0.3 / 12.0), 9}, {261.6256, 0}, {196.0 * std::pow(2.0, 0.3 / 12.0), 7}};
    for (const Tone& tone : tones) {
        const auto y = test::cosine_wave(tone.hz, n, SR, 0.5);
        const Matrix cq = chroma_cqt(y, SR);
        ASSERT_EQ(cq.rows, 12u);
        ASSERT_EQ(cq.cols, 1 + n / 2048);
        const Matrix st = chroma_stft_from_power(stft_power(y, 4096, 2048), SR);
        ASSERT_EQ(st.cols, cq.cols);
        for (std::size_t t = 5; t + 5 < cq.cols; ++t) {
            ASSERT_EQ(argmax_row(cq, t), tone.pitch_class) << tone.hz << " frame " << t;
            ASSERT_FLOAT_EQ(cq(tone.pitch_class, t), 1.0f);
            ASSERT_EQ(argmax_row(st, t), tone.pitch_class) << tone.hz << " frame " << t;
            ASSERT_FLOAT_EQ(st(tone.pitch_class, t), 1.0f);
        }
    }
}

TEST(ChromaTest, SelfCheckTriadAndItsHarmonicPart)
{
    const auto y = test::self_check_signal();
    ASSERT_EQ(y.size(), 264600u);
    const auto h = harmonic(y, 3.0);
    const Matrix cq = chroma_cqt(h, SR);
    EXPECT_EQ(cq.cols, 130u);
    const Matrix cens = chroma_cens_from_chroma(cq);
    const Matrix st = chroma_stft_from_power(stft_power(h, 4096, 2048), SR);
    for (const Matrix* m : {&cq, &cens}) {
        auto v = mean_rows(*m);
        std::vector<std::size_t> order(12);
        for (std::size_t i = 0; i < 12; ++i) {
            order[i] = i;
        }
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return v[a] > v[b]; });
        std::vector<std::size_t> top(order.begin(), order.begin() + 3);
        std::sort(top.begin(), top.end());
        EXPECT_EQ(top, (std::vector<std::size_t>{0, 4, 9}));  // C, E, A
    }
    // The STFT chroma's Gaussian bumps are a semitone wide at 220 Hz, and A3 is the loudest
    // tone (0.38 against 0.16 and 0.14), so its neighbours G# and A# get some of it; classes
    // next to no chord tone stay low.
    const auto v = mean_rows(st);
    for (std::size_t pc : {0u, 4u}) {
        EXPECT_GT(v[pc] / static_cast<double>(st.cols), 0.12) << pc;
    }
    EXPECT_NEAR(v[9] / static_cast<double>(st.cols), 1.0, 1e-6);
    for (std::size_t pc : {2u, 6u, 7u}) {
        EXPECT_LT(v[pc] / static_cast<double>(st.cols), 0.02) << pc;
    }
}

TEST(ChromaTest, SilenceGivesZeroChromasAndBadArgumentsThrow)
{
    const std::vector<float> silent(3 * SR, 0.0f);
    for (const Matrix& m : {chroma_cqt(silent, SR), chroma_stft_from_power(stft_power(silent, 4096, 2048), SR),
                            chroma_cens_from_chroma(chroma_cqt(silent, SR))}) {
        EXPECT_EQ(m.rows, 12u);
        EXPECT_EQ(m.cols, 1 + silent.size() / 2048);
        EXPECT_TRUE(std::all_of(m.data.begin(), m.data.end(), [](float v) { return v == 0.0f; }));
    }
    const Matrix empty = chroma_cqt(std::vector<float>{}, SR);
    EXPECT_EQ(empty.rows, 12u);
    EXPECT_EQ(empty.cols, 1u);
    EXPECT_THROW(chroma_cqt(silent, SR, 2048, 20), std::invalid_argument);
    EXPECT_THROW(chroma_cqt(silent, SR, 2048, 36, 0), std::invalid_argument);
    EXPECT_THROW(chroma_stft_from_power(Matrix(1, 4), SR), std::invalid_argument);
    EXPECT_THROW(chroma_cens_from_chroma(Matrix(12, 4), 0), std::invalid_argument);
}

TEST(ChromaTest, CensOfConstantAndQuantisedChromas)
{
    // Constant over 100 frames: the same vector everywhere, the ends included.
    Matrix c(12, 100);
    const float frame[12] = {1.0f, 0, 0, 0, 0.5f, 0, 0, 0.8f, 0, 0.02f, 0, 0};
    for (std::size_t r = 0; r < 12; ++r) {
        std::fill(c.row(r), c.row(r) + c.cols, frame[r]);
    }
    const Matrix cens = chroma_cens_from_chroma(c);
    ASSERT_EQ(cens.rows, 12u);
    ASSERT_EQ(cens.cols, 100u);
    // L1: 1/2.32, 0.5/2.32, 0.8/2.32, 0.02/2.32 -> quantised 1, 0.75, 0.75, 0 -> unit length.
    const double len = std::sqrt(1.0 + 2 * 0.5625);
    for (std::size_t t = 0; t < 100; ++t) {
        for (std::size_t r = 0; r < 12; ++r) {
            const double expected = r == 0 ? 1.0 / len : (r == 4 || r == 7) ? 0.75 / len : 0.0;
            ASSERT_NEAR(cens(r, t), expected, 1e-6) << r << " " << t;
        }
    }

    // Quantisation steps, one frame: 0.5 -> 1, 0.3 -> 0.75, 0.15 -> 0.5, 0.04 and 0.01 -> 0;
    // pitch classes stay in place (rows 5 .. 11 carry energy too).
    Matrix q(12, 1);
    q(11, 0) = 0.5f;
    q(6, 0) = 0.3f;
    q(5, 0) = 0.15f;
    q(0, 0) = 0.04f;
    q(3, 0) = 0.01f;
    const Matrix qc = chroma_cens_from_chroma(q, 41);
    const double qlen = std::sqrt(1.0 + 0.5625 + 0.25);
    EXPECT_NEAR(qc(11, 0), 1.0 / qlen, 1e-6);
    EXPECT_NEAR(qc(6, 0), 0.75 / qlen, 1e-6);
    EXPECT_NEAR(qc(5, 0), 0.5 / qlen, 1e-6);
    EXPECT_EQ(qc(0, 0), 0.0f);
    EXPECT_EQ(qc(3, 0), 0.0f);

    // Smoothing spreads a single active frame over +-20 frames only.
    Matrix pulse(12, 61);
    pulse(9, 30) = 1.0f;
    const Matrix ps = chroma_cens_from_chroma(pulse);
    EXPECT_EQ(ps(9, 9), 0.0f);
    EXPECT_NEAR(ps(9, 10), 1.0f, 1e-6);
    EXPECT_NEAR(ps(9, 50), 1.0f, 1e-6);
    EXPECT_EQ(ps(9, 51), 0.0f);
}

TEST(ChromaTest, ConcurrentRunsMatchASingleRunBitForBit)
{
    const auto y = test::self_check_signal();
    struct Out {
        std::vector<float> h;
        Matrix cq, cens, st;
        bool operator==(const Out&) const = default;
    };
    auto run = [&] {
        Out o;
        o.h = harmonic(y, 3.0);
        o.cq = chroma_cqt(o.h, SR);
        o.cens = chroma_cens_from_chroma(o.cq);
        o.st = chroma_stft_from_power(stft_power(o.h, 4096, 2048), SR);
        return o;
    };
    std::vector<Out> results(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] { results[i] = run(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    const Out single = run();
    for (const Out& r : results) {
        EXPECT_TRUE(r == single);
    }
}

}  // namespace
}  // namespace sorvana::dsp
