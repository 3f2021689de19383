// Chroma front end of the key analysis on a 6-minute signal at 22 050 Hz, single thread: the
// harmonic part, CQT chroma with its tuning estimate (and its two halves), STFT chroma and bass
// chroma from the 4096/2048 power spectrum, CENS, and the sliding median at the heart of the
// harmonic separation. Prints the process's peak resident memory.
#include "dsp/chroma.h"
#include "dsp/cqt.h"
#include "dsp/hpss.h"
#include "dsp/median_filter.h"
#include "dsp/stft.h"
#include "dsp/tuning.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

using namespace sorvana;

namespace {

constexpr int SR = 22050;
constexpr std::size_t N = 360 * SR;

// A minor triad with harmonics, a bass note per beat, noise bursts as drums, at 124 BPM.
const std::vector<float>& signal()
{
    static const std::vector<float> y = [] {
        std::vector<float> out(N);
        std::mt19937 rng(5);
        std::normal_distribution<double> noise(0.0, 1.0);
        const double two_pi = 2.0 * std::numbers::pi;
        const double beat = 60.0 / 124.0;
        for (std::size_t i = 0; i < N; ++i) {
            const double t = static_cast<double>(i) / SR;
            const double in_beat = std::fmod(t, beat);
            double v = 0.0;
            for (double f : {220.0, 261.6256, 329.6276}) {
                v += 0.08 * (std::sin(two_pi * f * t) + 0.4 * std::sin(two_pi * 2 * f * t));
            }
            v += 0.2 * std::exp(-2.0 * in_beat) * std::sin(two_pi * 55.0 * t);
            v += 0.3 * std::exp(-in_beat / 0.02) * noise(rng);
            out[i] = static_cast<float>(std::clamp(v, -1.0, 1.0));
        }
        return out;
    }();
    return y;
}

const std::vector<float>& harmonic_signal()
{
    static const std::vector<float> h = dsp::harmonic(signal(), 3.0);
    return h;
}

void BM_Harmonic(benchmark::State& state)
{
    const auto& y = signal();
    for (auto _ : state) {
        benchmark::DoNotOptimize(dsp::harmonic(y, 3.0));
    }
}

// The 31-point sliding median over 1025 rows of 15 504 values: one of the two passes of the
// harmonic separation at this length (the other runs the same amount along frequency).
void BM_MedianFilter31(benchmark::State& state)
{
    constexpr std::size_t rows = 1025;
    constexpr std::size_t cols = 1 + N / 512;
    std::vector<float> data(rows * cols);
    std::mt19937 rng(9);
    std::exponential_distribution<float> d(1.0f);
    for (float& v : data) {
        v = d(rng);
    }
    std::vector<float> out(data.size());
    dsp::MedianFilter filter(31);
    for (auto _ : state) {
        for (std::size_t r = 0; r < rows; ++r) {
            filter.apply(data.data() + r * cols, out.data() + r * cols, cols);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows * cols));
}

void BM_ChromaCqtWithTuning(benchmark::State& state)
{
    const auto& h = harmonic_signal();
    for (auto _ : state) {
        benchmark::DoNotOptimize(dsp::chroma_cqt(h, SR, 2048, 36, 12));
    }
}

void BM_EstimateTuningFromSignal(benchmark::State& state)
{
    const auto& h = harmonic_signal();
    for (auto _ : state) {
        benchmark::DoNotOptimize(dsp::estimate_tuning(h, SR, 36));
    }
}

void BM_CqtMagnitude(benchmark::State& state)
{
    const auto& h = harmonic_signal();
    for (auto _ : state) {
        benchmark::DoNotOptimize(dsp::cqt_magnitude(h, SR, 2048, dsp::NOTE_C1_HZ, 252, 36, 0.0));
    }
}

// Power spectrum 4096/2048, STFT chroma, and the bass chroma from its 45..500 Hz band, each
// with its own tuning estimate: what the key analysis does after the CQT.
void BM_StftAndBassChroma(benchmark::State& state)
{
    const auto& h = harmonic_signal();
    for (auto _ : state) {
        const dsp::Matrix P = dsp::stft_power(h, 4096, 2048);
        benchmark::DoNotOptimize(dsp::chroma_stft_from_power(P, SR));
        dsp::Matrix bass = P;
        for (std::size_t k = 0; k < bass.rows; ++k) {
            const double f = static_cast<double>(k) * SR / 4096.0;
            if (f < 45.0 || f > 500.0) {
                std::fill(bass.row(k), bass.row(k) + bass.cols, 0.0f);
            }
        }
        benchmark::DoNotOptimize(dsp::chroma_stft_from_power(bass, SR));
    }
}

// The power spectrum alone (part of the previous figure), to separate it from the chroma work.
void BM_StftPower4096(benchmark::State& state)
{
    const auto& h = harmonic_signal();
    for (auto _ : state) {
        benchmark::DoNotOptimize(dsp::stft_power(h, 4096, 2048));
    }
}

void BM_ChromaCens(benchmark::State& state)
{
    static const dsp::Matrix chroma = dsp::chroma_cqt(harmonic_signal(), SR);
    for (auto _ : state) {
        benchmark::DoNotOptimize(dsp::chroma_cens_from_chroma(chroma));
    }
}

BENCHMARK(BM_Harmonic)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MedianFilter31)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ChromaCqtWithTuning)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EstimateTuningFromSignal)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CqtMagnitude)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StftAndBassChroma)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StftPower4096)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ChromaCens)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
