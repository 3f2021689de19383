// Key stage of the analysis on a 6-minute signal (the longest the engine analyses): the whole
// detect_key, its chroma front end alone, and detect_key with diagnostics. The tempo envelope is
// prepared once outside the timing. Prints the process's peak resident memory at the end.
#include "core/analyzer/analyzer_key_decision.h"
#include "core/analyzer/analyzer_key_internal.h"
#include "dsp/db.h"
#include "dsp/mel.h"
#include "dsp/onset.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

using namespace sorvana;

namespace {

constexpr int SR = 22050;
constexpr double SECONDS = 360.0;

// I - vi - IV - V in G major, one chord per bar at 124 BPM, bass on every beat, a kick per beat.
std::vector<float> six_minute_track() {
    const double beat = 60.0 / 124.0;
    const int chords[4][3] = {{55, 59, 62}, {52, 55, 59}, {48, 52, 55}, {50, 54, 57}};
    const std::size_t n = static_cast<std::size_t>(SECONDS * SR);
    std::vector<float> y(n);
    const double two_pi = 2.0 * std::numbers::pi;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / SR;
        const int beat_index = static_cast<int>(t / beat);
        const double in_beat = t - beat_index * beat;
        const int* chord = chords[(beat_index / 4) % 4];
        double v = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double f = 440.0 * std::pow(2.0, (chord[k] + 12 - 69) / 12.0);
            v += 0.08 * (std::sin(two_pi * f * t) + 0.5 * std::sin(two_pi * 2 * f * t));
        }
        const double bass_f = 440.0 * std::pow(2.0, (chord[0] - 12 - 69) / 12.0);  // an octave below
        v += 0.2 * std::exp(-2.0 * in_beat) * std::sin(two_pi * bass_f * t);
        v += 0.4 * std::exp(-in_beat / 0.08) * std::sin(two_pi * (45.0 + 65.0 * std::exp(-in_beat / 0.03)) * in_beat);
        y[i] = static_cast<float>(std::clamp(v, -1.0, 1.0));
    }
    return y;
}

struct Fixture {
    std::vector<float> y = six_minute_track();
    std::vector<float> envelope;
    Fixture() {
        dsp::Matrix mel = dsp::melspectrogram(y, SR, 2048, 256);
        dsp::power_to_db_inplace(mel);
        envelope = dsp::onset_strength(mel, 256);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_DetectKey360s(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        const core::KeyDecision k = core::detect_key(f.y, SR, 124.0, f.envelope, nullptr);
        if (k.camelot != "9B") state.SkipWithError(("unexpected key " + k.camelot).c_str());
        benchmark::DoNotOptimize(k);
    }
}
BENCHMARK(BM_DetectKey360s)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_KeyChromaFrontEnd360s(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        const core::detail::KeyChroma c = core::detail::key_chroma(f.y, SR);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_KeyChromaFrontEnd360s)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_DetectKeyWithDiagnostics360s(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        core::KeyDiagnostics d;
        const core::KeyDecision k = core::detect_key(f.y, SR, 124.0, f.envelope, &d);
        benchmark::DoNotOptimize(k);
    }
}
BENCHMARK(BM_DetectKeyWithDiagnostics360s)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
