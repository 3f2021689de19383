// End-to-end analysis cost: analyze_file on 1-, 3-, 6- and 10-minute 44.1 kHz stereo tracks
// (decoding and resampling included), the CPU time of each stage on the 6-minute one (the shared
// STFT pass of mel, energy and harmonic separation is one stage), and
// `sorvana-cli analyze` throughput over many 6-minute files with 1 and 2 jobs. Peak memory is the
// process's (or the largest CLI run's) maximum resident set.
// Environment: SORVANA_BENCH_FILES (default 20) files for the CLI runs; SORVANA_CLI overrides
// the path of sorvana-cli (default: the build tree's src/cli/sorvana-cli).
#include "core/analyzer/analyzer.h"
#include "core/analyzer/analyzer_energy_internal.h"
#include "core/analyzer/analyzer_key_decision.h"
#include "core/analyzer/analyzer_spectra_internal.h"
#include "core/analyzer/analyzer_tempo_internal.h"
#include "core/analyzer/audio_loader_internal.h"
#include "support/wav_file.h"

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QStringList>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr int RATE = 44100;
constexpr double BPM = 126.0;

// A dance-like track: kick on every beat, off-beat noise hats, a minor chord loop and bass,
// rendered one second at a time so that making it costs no memory worth measuring.
void write_track(const fs::path& path, double seconds) {
    const std::size_t frames = static_cast<std::size_t>(seconds * RATE);
    sorvana::test::WavWriter out(path, frames, 2, RATE, sorvana::test::WavEncoding::Pcm16Truncated);
    const double beat = 60.0 / BPM;
    const double two_pi = 2.0 * std::numbers::pi;
    const int chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62}};  // Am F C G
    std::uint32_t noise = 0x9E3779B9u;
    std::vector<float> block;
    for (std::size_t start = 0; start < frames; start += RATE) {
        const std::size_t n = std::min<std::size_t>(RATE, frames - start);
        block.resize(n * 2);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(start + i) / RATE;
            const double in_beat = std::fmod(t, beat);
            const auto bar = static_cast<std::size_t>(t / (4 * beat));
            const int* chord = chords[(bar / 2) % 4];
            double v = 0.5 * std::exp(-in_beat / 0.08) * std::sin(two_pi * (45.0 * in_beat + 2.0 * (1 - std::exp(-in_beat / 0.03))));
            const double off = in_beat - beat / 2;
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            if (off >= 0) v += 0.12 * std::exp(-off / 0.015) * (static_cast<double>(noise) / 4294967295.0 - 0.5);
            for (int k = 0; k < 3; ++k) {
                const double f = 440.0 * std::pow(2.0, (chord[k] - 69) / 12.0);
                v += 0.06 * (std::sin(two_pi * f * t) + 0.3 * std::sin(two_pi * 2 * f * t));
            }
            const double bass = 440.0 * std::pow(2.0, (chord[0] - 24 - 69) / 12.0);
            v += 0.18 * std::exp(-in_beat / 0.3) * std::sin(two_pi * bass * t);
            block[2 * i] = static_cast<float>(v);
            block[2 * i + 1] = static_cast<float>(0.9 * v);
        }
        out.append(block);
    }
    out.close();
}

class Fixture {
public:
    static Fixture& get() {
        static Fixture f;
        return f;
    }
    // A track of this many seconds, written on first use.
    const fs::path& track(int seconds = 360) {
        fs::path& path = tracks_[seconds];
        if (path.empty()) {
            path = folder_ / ("track-" + std::to_string(seconds) + ".wav");
            write_track(path, seconds);
        }
        return path;
    }
    const fs::path& folder() const { return folder_; }

private:
    Fixture() {
        folder_ = fs::temp_directory_path() / ("sorvana-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    fs::path folder_;
    std::map<int, fs::path> tracks_;
};

double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peak_rss_mb(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU time per file (the manual time), its minimum and median over the repetitions.
void BM_AnalyzeFile(benchmark::State& state) {
    const fs::path& track = Fixture::get().track(static_cast<int>(state.range(0)));
    sorvana::core::limit_numeric_library_threads();
    for (auto _ : state) {
        const double start = thread_cpu_seconds();
        auto result = sorvana::core::analyze_file(track);
        benchmark::DoNotOptimize(result);
        state.SetIterationTime(thread_cpu_seconds() - start);
    }
    state.counters["peak_rss_MB"] = peak_rss_mb(RUSAGE_SELF);
}
BENCHMARK(BM_AnalyzeFile)
    ->Arg(60)->Arg(180)->Arg(360)->Arg(600)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime()
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

// The stages of one analysis in the pipeline's order, each one's CPU time in milliseconds.
void BM_AnalysisStages(benchmark::State& state) {
    namespace core = sorvana::core;
    const fs::path& track = Fixture::get().track(360);
    std::map<std::string, double> total;
    for (auto _ : state) {
        double t = thread_cpu_seconds();
        auto lap = [&](const char* name) {
            const double now = thread_cpu_seconds();
            total[name] += now - t;
            t = now;
        };
        const core::detail::DecodedAudio audio = core::detail::load_audio(track);
        lap("decode_ms");
        // The shared STFT pass: mel envelopes, energy spectra and the harmonic separation.
        const auto spectra = core::detail::shared_spectra(audio.samples, audio.sample_rate);
        lap("spectra_ms");
        const core::TempoAnalysis tempo = core::analyze_tempo_grid(spectra.envelopes.tempo, audio.sample_rate);
        lap("tempo_ms");
        const core::KeyDecision key =
            core::detect_key(audio.samples, audio.sample_rate, tempo.bpm, spectra.envelopes.tempo, nullptr,
                             tempo.beats ? &*tempo.beats : nullptr, spectra.harmonic);
        lap("key_ms");
        const auto energy = core::detail::energy_from_frames(spectra.energy, audio.samples.size(), audio.sample_rate,
                                                             tempo.bpm, spectra.envelopes.energy);
        lap("energy_ms");
        benchmark::DoNotOptimize(key);
        benchmark::DoNotOptimize(energy);
    }
    for (const auto& [name, seconds] : total) state.counters[name] = 1000.0 * seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AnalysisStages)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

fs::path cli_path() {
    if (const char* env = std::getenv("SORVANA_CLI")) return env;
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "cli" / "sorvana-cli";
}

// N names for the same file (hard links): the CLI sees N files and decodes each one.
std::vector<std::string> library(int files) {
    Fixture& f = Fixture::get();
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i) {
        const fs::path link = f.folder() / ("copy-" + std::to_string(i) + ".wav");
        if (!fs::exists(link)) fs::create_hard_link(f.track(360), link);
        paths.push_back(link.string());
    }
    return paths;
}

void BM_CliAnalyze(benchmark::State& state) {
    const int jobs = static_cast<int>(state.range(0));
    const char* env = std::getenv("SORVANA_BENCH_FILES");
    const int files = env ? std::max(1, std::atoi(env)) : 20;
    const auto paths = library(files);
    const fs::path cli = cli_path();
    if (!fs::exists(cli)) {
        state.SkipWithError(("sorvana-cli not found at " + cli.string()).c_str());
        return;
    }
    double seconds = 0;
    const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
    for (auto _ : state) {
        QStringList args = {"analyze", "--format", "json", "--no-progress", "--jobs", QString::number(jobs)};
        for (const auto& p : paths) args << QString::fromStdString(p);
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        const auto start = std::chrono::steady_clock::now();
        process.start(QString::fromStdString(cli.string()), args);
        process.waitForFinished(-1);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (process.exitCode() != 0) state.SkipWithError("sorvana-cli analyze failed");
    }
    state.counters["files"] = files;
    state.counters["files_per_minute"] = files / seconds * 60.0;
    state.counters["cli_cpu_s"] = cpu_seconds(RUSAGE_CHILDREN) - cpu_before;
    state.counters["largest_run_peak_rss_MB"] = peak_rss_mb(RUSAGE_CHILDREN);
}
BENCHMARK(BM_CliAnalyze)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
