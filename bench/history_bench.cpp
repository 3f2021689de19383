// Save and load of a 20,000-track history with energy features, the size of a large DJ library.
// Prints the process's peak resident memory at the end.
#include "core/history/history.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>

using namespace sorvana::core;

namespace {

constexpr int TRACKS = 20000;

std::vector<TrackResult> library(const std::filesystem::path& folder) {
    std::vector<TrackResult> out;
    out.reserve(TRACKS);
    for (int i = 0; i < TRACKS; ++i) {
        TrackResult t(folder / path_from_text("Nghệ sĩ " + std::to_string(i % 300) + " - Bài hát số " +
                                              std::to_string(i) + " (Extended Mix).flac"));
        t.original_path = t.path;
        t.status = TrackStatus::Analysed;
        t.bpm = 120.0 + (i % 60) * 0.37;
        t.bpm_type = BpmType::Straight;
        t.bpm_min = *t.bpm - 0.5;
        t.bpm_max = *t.bpm + 0.5;
        t.grid_confidence = 0.874;
        t.time_signature = Meter::FourFour;
        t.bpm_note = "Nhịp ổn định 128.00 BPM";
        t.musical_key = "A Minor";
        t.camelot = "8A";
        t.energy = 1 + i % 10;
        t.duration = 300.0 + i % 120;
        t.confidence = 0.611;
        t.analysis_engine_version = "2.5.0";
        for (int f = 0; f < 23; ++f) t.features["feature_" + std::to_string(f)] = 0.123 * f + i * 1e-4;
        t.quality = AudioQuality::make("FLAC", 1411000, 44100, 16, 2, *t.duration, true, QualityState::Valid);
        out.push_back(std::move(t));
    }
    return out;
}

struct Fixture {
    QTemporaryDir dir;
    std::filesystem::path file;
    std::vector<TrackResult> tracks;
    Fixture() : file(std::filesystem::path(dir.path().toStdString()) / "history.json"),
                tracks(library(std::filesystem::path(dir.path().toStdString()) / "music")) {}
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_SaveHistory20k(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) save_history(f.file, f.tracks);
    state.counters["MB"] = static_cast<double>(std::filesystem::file_size(f.file)) / 1e6;
}
BENCHMARK(BM_SaveHistory20k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadHistory20k(benchmark::State& state) {
    auto& f = fixture();
    save_history(f.file, f.tracks);
    for (auto _ : state) {
        auto back = load_history(f.file);
        if (back.size() != TRACKS) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_LoadHistory20k)->Unit(benchmark::kMillisecond)->Iterations(5);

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
