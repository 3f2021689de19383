// Throughput of the metadata module: the quality probe over a folder of 1,000 files of mixed
// containers (30 s each, made by ffmpeg; warm file cache), and write_tags on a 4-minute MP3
// that carries a 500 KB cover and on a 200 MB WAVE. Median and 95th percentile per call are reported as counters.
#include "core/metadata/analysis_tags.h"
#include "core/metadata/editable.h"
#include "core/metadata/quality.h"
#include "bench_media.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>

using namespace sorvana::core;
namespace fs = std::filesystem;

namespace {

constexpr int FILES = 1000;

const fs::path& work_dir() {
    static QTemporaryDir dir;
    static const fs::path path = path_from_text(dir.path().toStdString());
    return path;
}

using sorvana::bench::ffmpeg;

const std::vector<fs::path>& mixed_folder() {
    static const std::vector<fs::path> files = sorvana::bench::mixed_library(work_dir(), FILES);
    return files;
}

void report(benchmark::State& state, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
}

void BM_ReadAudioQualityMixedFolder(benchmark::State& state) {
    const auto& files = mixed_folder();
    for (const auto& f : files) read_audio_quality(f);  // warm the file cache
    std::vector<double> ms;
    for (auto _ : state) {
        for (const auto& f : files) {
            const auto t0 = std::chrono::steady_clock::now();
            auto q = read_audio_quality(f);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            if (q.state != QualityState::Valid) state.SkipWithError(("probe failed: " + path_text(f)).c_str());
            benchmark::DoNotOptimize(q);
        }
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations()) * FILES);
    report(state, ms);
}
BENCHMARK(BM_ReadAudioQualityMixedFolder)->Unit(benchmark::kMillisecond)->Iterations(3);

fs::path mp3_with_cover() {
    static const fs::path file = [] {
        const fs::path f = work_dir() / "Long track.mp3";
        ffmpeg("sine=frequency=440:duration=240", {"-c:a", "libmp3lame", "-b:a", "192k"}, f);
        std::mt19937 gen(7);
        std::string cover = "\xff\xd8\xff\xe0";
        cover.resize(500 * 1024);
        for (std::size_t i = 4; i < cover.size(); ++i) cover[i] = static_cast<char>(gen());
        EditableMetadata m;
        m.title = "Long track";
        m.cover_data = cover;
        m.cover_mime = "image/jpeg";
        write_editable_metadata(f, m, true, std::set<std::string>{"title"});
        return f;
    }();
    return file;
}

// Writes the analysis tags again and again, cycling through the energy targets.
void repeated_writes(benchmark::State& state, const fs::path& file) {
    TrackResult track(file);
    track.camelot = "8A";
    track.bpm = 128.0;
    track.energy = 7;
    const auto targets = ENERGY_TARGETS;
    std::vector<double> ms;
    int i = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        write_tags(track, targets[i++ % 4]);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    report(state, ms);
}

void BM_WriteTagsMp3With500KbCover(benchmark::State& state) { repeated_writes(state, mp3_with_cover()); }
BENCHMARK(BM_WriteTagsMp3With500KbCover)->Unit(benchmark::kMillisecond);

// The first write into an untagged file must make room before the audio (a full rewrite).
void BM_WriteTagsFirstTimeUntaggedMp3(benchmark::State& state) {
    const fs::path source = work_dir() / "Untagged.mp3";
    if (!fs::exists(source)) ffmpeg("sine=frequency=440:duration=240", {"-c:a", "libmp3lame", "-b:a", "192k", "-id3v2_version", "0"}, source);
    const fs::path file = work_dir() / "Untagged copy.mp3";
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(source, file, fs::copy_options::overwrite_existing);
        TrackResult track(file);
        track.camelot = "8A";
        track.bpm = 128.0;
        track.energy = 7;
        state.ResumeTiming();
        write_tags(track);
    }
}
BENCHMARK(BM_WriteTagsFirstTimeUntaggedMp3)->Unit(benchmark::kMillisecond);

// A 200 MB WAVE (about 19 minutes of stereo 16-bit audio): every write costs a whole copy of it.
void BM_WriteTagsWav200Mb(benchmark::State& state) {
    const fs::path file = work_dir() / "Long set.wav";
    if (!fs::exists(file)) ffmpeg("sine=frequency=440:duration=1189", {"-c:a", "pcm_s16le"}, file);
    repeated_writes(state, file);
    state.counters["file_mb"] = static_cast<double>(fs::file_size(file)) / 1e6;
}
BENCHMARK(BM_WriteTagsWav200Mb)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
