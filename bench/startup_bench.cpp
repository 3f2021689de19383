// Launch-to-window time of the application: starts the real program offscreen (with a fresh
// data and settings folder) and measures from the launch until it reports its main window shown.
// Variants: the built-in development placeholder endpoint, an unreachable loopback port, and a
// 20,000-track history; plus the start-up road in-process (gate and main window) against the
// local HTTPS test service, whose trust anchors a real launch cannot be given.
//   startup_bench [RUNS]        prints one line of figures per variant
#include "core/history/history.h"
#include "gui/dialogs/bootstrap_ui.h"
#include "gui/main_window/main_window.h"
#include "support/temp_dir.h"
#include "support/update_test_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace sorvana;

namespace {

// Collects one time per successful run and prints their spread. print sorts ms in place, so the
// order of the runs is lost, and takes the element at size / 2 as the median: with 5 runs that is
// the third smallest, with 4 runs it is also the third, not the mean of the middle two.
struct Figures {
    std::vector<double> ms;
    void print(const char* name) {
        std::sort(ms.begin(), ms.end());
        // The calls to front and back and the median index below need at least one element.
        if (ms.empty()) {
            std::printf("%-46s  no run reached the window\n", name);
            return;
        }
        std::printf("%-46s  min %7.1f ms   median %7.1f ms   max %7.1f ms   (%zu runs)\n", name, ms.front(),
                    ms[ms.size() / 2], ms.back(), ms.size());
    }
};

// One launch of the real program; milliseconds until it printed its "window shown" line.
double launch(const std::filesystem::path& home, const QProcessEnvironment& extra) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("SORVANA_BENCH_STARTUP", "1");
    env.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString((home / "runtime").string()));
    std::filesystem::create_directories(home / "runtime");
    // The XDG rules want the runtime folder open to its owner alone, and Qt checks for that, so
    // the mode is replaced, not added to.
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    // Applied last, so a variant's own value wins over the inherited environment and the settings
    // above.
    for (const auto& key : extra.keys()) env.insert(key, extra.value(key));
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer timer;
    // The clock runs before start(), so creating the process is part of the figure.
    timer.start();
    process.start(SORVANA_APP_PATH, {});
    QByteArray out;
    double shown = -1;
    // The second condition goes on reading after the exit, so a line printed just before it still
    // counts.
    while (process.state() != QProcess::NotRunning || process.bytesAvailable() > 0) {
        process.waitForReadyRead(100);
        // The output is accumulated because the awaited text may arrive split over two reads.
        out += process.readAllStandardOutput();
        if (shown < 0 && out.contains("SORVANA window shown")) shown = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        // A launch still running after a minute is killed. A time already taken is kept; without
        // one the result stays -1.
        if (timer.elapsed() > 60000) {
            process.kill();
            break;
        }
    }
    process.waitForFinished(10000);
    return shown;
}

// Makes a new home folder for each run, so no run finds the settings or data of an earlier one,
// and fills its history first when history_tracks is above zero.
void external_variant(const char* name, int runs, const QProcessEnvironment& extra, size_t history_tracks = 0) {
    Figures figures;
    for (int i = 0; i < runs; ++i) {
        test::TempDir home("sorvana-startup-bench-");
        if (history_tracks > 0) {
            std::vector<core::TrackResult> tracks;
            tracks.reserve(history_tracks);
            for (size_t t = 0; t < history_tracks; ++t) {
                core::TrackResult r(home / ("music/Nghệ sĩ " + std::to_string(t % 500) + "/Bài " + std::to_string(t) + ".mp3"));
                r.bpm = 90.0 + static_cast<double>(t % 60);
                // The number and the letter both follow t, and 12 is even, so twelve codes come
                // out: t = 0 gives 1B, t = 1 gives 2A, t = 11 gives 12A.
                r.camelot = std::to_string(1 + t % 12) + (t % 2 ? "A" : "B");
                r.energy = static_cast<int>(1 + t % 10);
                tracks.push_back(std::move(r));
            }
            // This lies under home / "data", the folder that launch passes as XDG_DATA_HOME, and
            // must be written before the launch.
            core::save_history(home / "data" / "Cadenzo Lite" / "history.json", tracks);
        }
        const double ms = launch(home.path(), extra);
        // Launches that returned -1 are left out, so the printed number of runs can be lower than
        // asked for.
        if (ms >= 0) figures.ms.push_back(ms);
    }
    figures.print(name);
}

void in_process_variant(int runs) {
    Figures gate_figures, total_figures;
    test::TempDir dir("sorvana-startup-bench-");
    test::UpdateTestServer server(dir / "server");
    server.set_config({{"policy",
                        {{"payload",
                          {{"latest_version", "2.5.1"},
                           {"minimum_supported_version", "2.0"},
                           {"download_url", server.url("/pkg/p.zip")},
                           {"sha256", std::string(64, 'a')},
                           {"policy_expires_at", "2099-01-01T00:00:00Z"}}}}}});
    for (int i = 0; i < runs; ++i) {
        // One server answers all runs, but each run has its own data folder, so nothing stored by
        // an earlier gate shortens a later one.
        const core::UpdateSetup setup{dir / ("data" + std::to_string(i)), server.base_url(), server.pki().public_key_b64,
                                      server.pki().ca_pem, {server.official_host()}};
        QElapsedTimer timer;
        timer.start();
        auto context = gui::BootstrapGuard(setup).run();
        gate_figures.ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        // The timer is not restarted after the gate, so the second figure includes the first.
        gui::MainWindow window(dir / ("history" + std::to_string(i) + ".json"));
        window.show();
        // Handles the events queued by show() before the clock is read.
        QCoreApplication::processEvents();
        total_figures.ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    gate_figures.print("in-process, test service answering: gate");
    total_figures.print("in-process, test service answering: to window");
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QStandardPaths::setTestModeEnabled(true);
    // Must precede the QApplication, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("launch-to-window, %d runs each (%s)\n", runs, SORVANA_APP_PATH);
    external_variant("placeholder endpoint (.invalid)", runs, {});
    QProcessEnvironment unreachable;
    unreachable.insert("CADENZO_API_BASE_URL", "https://127.0.0.1:9");  // nothing listens on the discard port
    external_variant("unreachable loopback port", runs, unreachable);
    external_variant("placeholder endpoint, 20,000-track history", runs, {}, 20000);
    in_process_variant(runs);
    return 0;
}
