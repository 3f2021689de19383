// The window's analysis queue against sorvana-cli on the same files in the same run (offscreen):
// a folder of generated tracks dropped with auto-fix on (tags and pattern names written), timed to
// the last "Hoàn tất"; files per minute of both; the longest gap between 10 ms timer ticks on the
// GUI thread while the batch runs (auto-fix writes included), also without the time the thread
// waited for a CPU (other processes' turn on a loaded machine); peak resident memory of both.
//   build/bench/queue_bench [TRACKS=40] [SECONDS=180] [CLI_PATH]
// SORVANA_BENCH_VERBOSE=1 prints every gap over 50 ms with the status line at that moment.
#include "bench_media.h"
#include "core/analyzer/analyzer.h"
#include "gui/main_window/main_window.h"
#include "gui/main_window_probe.h"
#include "gui/theme/theme.h"
#include "gui/widgets/checkmark_box.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

using namespace sorvana;

namespace {

namespace fs = std::filesystem;

// A major chord over a kick at 128 BPM: tempo, key and energy all have something to find.
std::string music_source(int seconds) {
    return "aevalsrc='0.18*sin(2*PI*220*t)+0.12*sin(2*PI*277.18*t)+0.12*sin(2*PI*329.63*t)+"
           "0.5*sin(2*PI*55*t)*exp(-18*mod(t\\,0.46875))':s=44100:d=" +
           std::to_string(seconds);
}

// `count` tracks in `folder`, cycling through MP3, FLAC, AAC in M4A and WAVE.
void make_tracks(const fs::path& sources, const fs::path& folder, int count) {
    fs::create_directories(folder);
    const std::vector<std::string> extensions = {".mp3", ".flac", ".m4a", ".wav"};
    for (int i = 0; i < count; ++i) {
        const fs::path source = sources / ("source" + extensions[static_cast<std::size_t>(i) % extensions.size()]);
        fs::copy_file(source, folder / core::path_from_text("Bài hát " + std::to_string(i) + source.extension().string()));
    }
}

// CPU time of the calling thread: on a loaded machine a gap may be other processes' turn.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Time the calling thread has spent runnable but waiting for a CPU (Linux schedstat), or 0.
double thread_run_delay_ms() {
    std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
    if (file == nullptr) return 0;
    unsigned long long cpu_ns = 0, wait_ns = 0;
    const int read = std::fscanf(file, "%llu %llu", &cpu_ns, &wait_ns);
    std::fclose(file);
    return read == 2 ? static_cast<double>(wait_ns) / 1e6 : 0;
}

// Runs a program with its output discarded and waits for it; the peak resident memory of that
// child alone (its own children included, this process's memory not), or a negative value when
// it could not be run or failed.
double run_child_peak_rss_mb(const QString& program, const QStringList& args) {
    std::vector<std::string> text{program.toStdString()};
    for (const QString& a : args) text.push_back(a.toStdString());
    std::vector<char*> argv;
    for (std::string& t : text) argv.push_back(t.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double peak_rss_mb(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    core::limit_numeric_library_threads();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    gui::apply_app_style(app);
    const int count = argc > 1 ? std::atoi(argv[1]) : 40;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 180;
    const QString cli = argc > 3 ? QString::fromLocal8Bit(argv[3])
                                 : QCoreApplication::applicationDirPath() + QStringLiteral("/../src/cli/sorvana-cli");

    QTemporaryDir dir;
    const fs::path root = core::path_from_text(dir.path().toStdString());
    const fs::path sources = root / "sources";
    fs::create_directories(sources);
    QElapsedTimer made;
    made.start();
    bench::ffmpeg(music_source(seconds), {"-c:a", "libmp3lame", "-b:a", "320k"}, sources / "source.mp3");
    bench::ffmpeg(music_source(seconds), {"-c:a", "flac"}, sources / "source.flac");
    bench::ffmpeg(music_source(seconds), {"-c:a", "aac", "-b:a", "256k"}, sources / "source.m4a");
    bench::ffmpeg(music_source(seconds), {"-c:a", "pcm_s16le"}, sources / "source.wav");
    make_tracks(sources, root / "cli", count);
    make_tracks(sources, root / "window", count);
    std::printf("tracks=%d seconds_each=%d (made in %.1f s)\n", count, seconds, static_cast<double>(made.elapsed()) / 1000.0);

    auto settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
    gui::MainWindow window(root / "history.json", nullptr, std::move(settings));
    const int jobs = probe(window).jobs().analysis_pool()->maxThreadCount();

    // The command-line tool first, with the same number of jobs and the same auto-fix.
    QElapsedTimer cli_clock;
    cli_clock.start();
    const double cli_peak = run_child_peak_rss_mb(
        cli, {"analyze", "--no-progress", "--jobs", QString::number(jobs), "--format", "json", "--write-tags",
              "--rename", "1", QString::fromStdString(core::path_text(root / "cli"))});
    if (cli_peak < 0) {
        std::fprintf(stderr, "could not run %s\n", qPrintable(cli));
        return 1;
    }
    const double cli_seconds = static_cast<double>(cli_clock.elapsed()) / 1000.0;

    probe(window).auto_fix_check()->setChecked(true);
    probe(window).actions().auto_analyze_check->setChecked(true);
    probe(window).side().pattern_combo->setCurrentIndex(0);
    window.show();
    // The window's first painting is start-up work, not the batch's.
    if (!QTest::qWaitForWindowExposed(&window)) std::fprintf(stderr, "the window was not shown\n");
    QTest::qWait(500);

    // The GUI thread's longest gap between two ticks of a 10 ms timer while the batch runs.
    const bool verbose = qEnvironmentVariable("SORVANA_BENCH_VERBOSE") == "1";
    QElapsedTimer tick_clock;
    qint64 last_tick = 0;
    qint64 longest_gap = 0;
    double last_cpu = thread_cpu_ms();
    double longest_cpu = 0;
    // A gap on a loaded machine is partly other threads' turn: what is left after the GUI
    // thread's wait for a CPU is its own work or blocking.
    double last_delay = thread_run_delay_ms();
    double longest_own = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = tick_clock.elapsed();
        const double cpu = thread_cpu_ms();
        const double delay = thread_run_delay_ms();
        const double gap = static_cast<double>(now - last_tick);
        if (verbose && now - last_tick > 50)
            std::printf("  gap %lld ms (GUI thread CPU %.0f ms, waiting for a CPU %.0f ms) at %lld ms: %s\n",
                        static_cast<long long>(now - last_tick), cpu - last_cpu, delay - last_delay,
                        static_cast<long long>(now), qPrintable(probe(window).status_label()->text()));
        longest_cpu = std::max(longest_cpu, cpu - last_cpu);
        longest_own = std::max(longest_own, gap - (delay - last_delay));
        last_cpu = cpu;
        last_delay = delay;
        longest_gap = std::max(longest_gap, now - last_tick);
        last_tick = now;
    });

    QElapsedTimer window_clock;
    window_clock.start();
    tick_clock.start();
    ticker.start(10);
    window.add_paths({QString::fromStdString(core::path_text(root / "window"))});
    if (verbose) std::printf("  add_paths returned at %lld ms\n", static_cast<long long>(tick_clock.elapsed()));
    // An event loop rather than QTest::qWaitFor, which sleeps between its rounds and would show
    // as gaps of its own.
    QEventLoop batch;
    const auto finished = [&] { return !window.busy() && probe(window).jobs().done() >= probe(window).jobs().total() && probe(window).jobs().total() > 0; };
    QObject::connect(&ticker, &QTimer::timeout, &batch, [&] {
        if (finished()) batch.quit();
    });
    if (!finished()) batch.exec();
    const bool done = finished();
    ticker.stop();
    const double window_seconds = static_cast<double>(window_clock.elapsed()) / 1000.0;
    int fixed = 0;
    for (const auto& [key, record] : probe(window).tracks()) fixed += record.status == core::TrackStatus::AutoFixed;

    std::printf("jobs=%d (window pool = sorvana-cli --jobs)\n", jobs);
    std::printf("sorvana-cli analyze --write-tags --rename 1: %.1f s, %.1f files/min, peak_rss=%.0f MB\n", cli_seconds,
                count * 60.0 / cli_seconds, cli_peak);
    std::printf("window drop -> last \"Hoàn tất\": %.1f s, %.1f files/min, auto-fixed=%d/%d%s\n", window_seconds,
                count * 60.0 / window_seconds, fixed, count, done ? "" : " (timed out)");
    std::printf("window throughput / cli throughput = %.3f (target >= 0.95)\n", cli_seconds / window_seconds);
    std::printf("longest GUI-thread gap between 10 ms ticks: %lld ms (target <= 100)\n",
                static_cast<long long>(longest_gap));
    std::printf("  of which the GUI thread's own CPU time, largest between two ticks: %.0f ms\n", longest_cpu);
    std::printf("  longest gap less the GUI thread's wait for a CPU (machine load): %.0f ms\n", longest_own);
    std::printf("window peak_rss=%.0f MB (target <= %d MB: 350 per job + the window)\n", peak_rss_mb(RUSAGE_SELF),
                350 * jobs + 350);
    std::printf("status: %s\n", qPrintable(probe(window).status_label()->text()));
    return done && fixed == count ? 0 : 1;
}
