// Timing of the DSP operations as the analysis uses them, single thread, on 360 s of audio
// (a 44.1 kHz stereo WAV for decoding). Run: build/bench/dsp_bench. "peak_rss_mb" is the
// process's peak resident memory so far.
#include "dsp/audio_io.h"
#include "dsp/beat_track.h"
#include "dsp/db.h"
#include "dsp/features.h"
#include "dsp/mel.h"
#include "dsp/onset.h"
#include "dsp/stft.h"
#include "support/wav_file.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <unistd.h>

namespace dsp = sorvana::dsp;

namespace {

constexpr int SR = 22050;
constexpr double SECONDS = 360.0;

double peak_rss_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Beats of filtered noise at 126 BPM over a drifting chord: busy enough for every operation.
std::vector<float> music(int sr, double seconds) {
    std::vector<float> y(static_cast<std::size_t>(seconds * sr));
    std::mt19937 rng(1);
    std::normal_distribution<float> g(0.0f, 1.0f);
    const double beat = 60.0 / 126.0 * sr;
    float lp = 0.0f;
    for (std::size_t n = 0; n < y.size(); ++n) {
        const double t = static_cast<double>(n) / sr;
        const double phase = std::fmod(static_cast<double>(n), beat) / sr;
        lp = 0.9f * lp + 0.1f * g(rng);
        const double hit = std::exp(-phase * 30.0) * lp * 2.0;
        const double tone = 0.1 * (std::sin(2 * std::numbers::pi * 110.0 * t) + std::sin(2 * std::numbers::pi * 164.8 * t) +
                                   std::sin(2 * std::numbers::pi * 261.6 * t * (1.0 + 0.0001 * std::sin(t))));
        y[n] = static_cast<float>(std::clamp(hit + tone, -1.0, 1.0));
    }
    return y;
}

const std::vector<float>& signal() {
    static const std::vector<float> y = music(SR, SECONDS);
    return y;
}

bool wav_written = false;

const std::filesystem::path& long_wav() {
    static const std::filesystem::path path = [] {
        wav_written = true;
        const auto p = std::filesystem::temp_directory_path() / ("sorvana-bench-" + std::to_string(getpid()) + ".wav");
        const std::vector<float> y = music(44100, SECONDS);
        std::vector<float> stereo(y.size() * 2);
        for (std::size_t i = 0; i < y.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = y[i];
        sorvana::test::write_wav(p, stereo, 2, 44100);
        return p;
    }();
    return path;
}

void report(benchmark::State& state) { state.counters["peak_rss_mb"] = peak_rss_mb(); }

void BM_LoadMono_360s_44k_stereo(benchmark::State& state) {
    const auto& path = long_wav();
    for (auto _ : state) benchmark::DoNotOptimize(dsp::load_mono(path));
    report(state);
}

void BM_MelDb_Hop256(benchmark::State& state) {
    for (auto _ : state) {
        dsp::Matrix S = dsp::melspectrogram(signal(), SR, 2048, 256, 128, SR / 2.0);
        dsp::power_to_db_inplace(S);
        benchmark::DoNotOptimize(S.data.data());
    }
    report(state);
}

const dsp::Matrix& mel_db() {
    static const dsp::Matrix S = [] {
        dsp::Matrix m = dsp::melspectrogram(signal(), SR, 2048, 256, 128, SR / 2.0);
        dsp::power_to_db_inplace(m);
        return m;
    }();
    return S;
}

void BM_MelDb_And_BothOnsetEnvelopes(benchmark::State& state) {
    for (auto _ : state) {
        dsp::Matrix S = dsp::melspectrogram(signal(), SR, 2048, 256, 128, SR / 2.0);
        dsp::power_to_db_inplace(S);
        benchmark::DoNotOptimize(dsp::onset_strength(S, 256));
        benchmark::DoNotOptimize(dsp::onset_strength_columns(S, 2, 512));
    }
    report(state);
}

void BM_OnsetEnvelopesOnly(benchmark::State& state) {
    const dsp::Matrix& S = mel_db();
    for (auto _ : state) {
        benchmark::DoNotOptimize(dsp::onset_strength(S, 256));
        benchmark::DoNotOptimize(dsp::onset_strength_columns(S, 2, 512));
    }
    report(state);
}

void BM_BeatTrack_WithTempo(benchmark::State& state) {
    const auto env = dsp::onset_strength(mel_db(), 256);
    for (auto _ : state) benchmark::DoNotOptimize(dsp::beat_track(env, SR, 256, 126.0));
    report(state);
}

void BM_BeatTrack_EstimateTempo(benchmark::State& state) {
    const auto env = dsp::onset_strength(mel_db(), 256);
    for (auto _ : state) benchmark::DoNotOptimize(dsp::beat_track(env, SR, 256, std::nullopt));
    report(state);
}

void BM_OnsetDetect_Hop512(benchmark::State& state) {
    const auto env = dsp::onset_strength_columns(mel_db(), 2, 512);
    for (auto _ : state) benchmark::DoNotOptimize(dsp::onset_detect(env, SR, 512));
    report(state);
}

void BM_Stft_2048_512_Complex(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(dsp::stft(signal(), 2048, 512).data.data());
    report(state);
}

void BM_Istft_2048_512(benchmark::State& state) {
    const dsp::ComplexMatrix X = dsp::stft(signal(), 2048, 512);
    for (auto _ : state) benchmark::DoNotOptimize(dsp::istft(X, 2048, 512, signal().size()));
    report(state);
}

void BM_EnergySpectralFeatures(benchmark::State& state) {
    for (auto _ : state) {
        const dsp::Matrix S = dsp::stft_magnitude(signal(), 2048, 512);
        benchmark::DoNotOptimize(dsp::rms(signal(), 2048, 512));
        benchmark::DoNotOptimize(dsp::spectral_centroid(S, SR));
        benchmark::DoNotOptimize(dsp::spectral_flatness(S));
    }
    report(state);
}

void BM_StftPower_4096_2048_And_Rms(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(dsp::stft_power(signal(), 4096, 2048).data.data());
        benchmark::DoNotOptimize(dsp::rms(signal(), 4096, 2048));
    }
    report(state);
}

}  // namespace

BENCHMARK(BM_LoadMono_360s_44k_stereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MelDb_Hop256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MelDb_And_BothOnsetEnvelopes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnsetEnvelopesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BeatTrack_WithTempo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BeatTrack_EstimateTempo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnsetDetect_Hop512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stft_2048_512_Complex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Istft_2048_512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnergySpectralFeatures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StftPower_4096_2048_And_Rms)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    (void)signal();  // synthesise the test signal outside the timed loops
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    if (wav_written) std::filesystem::remove(long_wav(), ec);
    return 0;
}
