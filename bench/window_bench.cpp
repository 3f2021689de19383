// Window figures at the scale of a large DJ library (offscreen): restoring 20,000 analysed
// tracks, switching the sort order, a search keystroke and clearing it, drawing one row, adding
// 2,000 dropped files, and the peak resident memory. Prints one line per figure.
//   build/bench/window_bench [TRACKS]
#include "core/history/history.h"
#include "gui/main_window/main_window.h"
#include "gui/main_window_probe.h"
#include "gui/theme/theme.h"
#include "gui/widgets/checkmark_box.h"
#include "gui/widgets/drop_table.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

using namespace sorvana;

namespace {

// Builds count analysed tracks whose fields cycle with different periods, so sorting and filtering
// meet varied values. Each track also gets a one-byte file on disk, so its path exists. The folder
// must exist already, because ofstream does not create it and the failure would go unnoticed here.
std::vector<core::TrackResult> library(const std::filesystem::path& folder, int count) {
    // Read in parallel with keys by the same index: entry 0 is 1A and G# Minor, entry 7 is 8B and
    // C Major.
    const char* camelots[] = {"1A", "2B", "3A", "4B", "5A", "6B", "7A", "8B", "9A", "10B", "11A", "12B"};
    const char* keys[] = {"G# Minor", "F# Major", "A# Minor", "G# Major", "C Minor", "A# Major",
                          "D Minor", "C Major", "E Minor", "D Major", "F# Minor", "E Major"};
    std::vector<core::TrackResult> tracks;
    tracks.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto path = folder / ("Nghệ sĩ " + std::to_string(i % 977) + " - Bài hát số " + std::to_string(i) + ".mp3");
        std::ofstream(path) << "x";
        core::TrackResult t(path);
        t.original_path = path;
        // One second apart in index order, so no two tracks share an added time.
        t.added_at = 1.7e9 + i;
        t.status = core::TrackStatus::AutoFixed;
        // Runs from 90 to 169.75 in quarter steps: i = 83 gives 90 + 3 + 0.75 = 93.75.
        t.bpm = 90.0 + (i % 80) + 0.25 * (i % 4);
        t.bpm_note = "Tempo ổn định";
        t.camelot = camelots[i % 12];
        t.musical_key = keys[i % 12];
        t.energy = 1 + i % 10;
        t.confidence = 0.2 + (i % 50) / 100.0;
        t.key_ambiguous = i % 9 == 0;
        t.duration = 120.0 + i % 300;
        t.analysis_engine_version = "2.5.0";
        // Every fifth track gets the lower bitrate, the one-in-five split behind the quality
        // filter figures in main.
        t.quality = core::AudioQuality::make("MP3", i % 5 == 0 ? 192000 : 320000, 44100, {}, 2, t.duration, false, core::QualityState::Valid);
        tracks.push_back(std::move(t));
    }
    return tracks;
}

// Wall time and the GUI thread's own CPU time: on a shared machine the second shows what the
// window itself costs when other processes take turns on the cores.
struct Stopwatch {
    QElapsedTimer wall;
    double cpu_start = 0;
    // Counts the calling thread only, in milliseconds: 2 s and 500,000 ns give 2000.5. Work done
    // on other threads shows up in the wall time but not here.
    static double cpu_now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    }
    void restart() {
        wall.restart();
        cpu_start = cpu_now();
    }
    double wall_ms() const { return static_cast<double>(wall.nsecsElapsed()) / 1e6; }
    double cpu_ms() const { return cpu_now() - cpu_start; }
};

// Prints the mean of repeats operations and judges it against the target. Wall 80 ms against 100
// prints no remark; wall 130 with CPU 80 is put down to machine load; wall 130 with CPU 120 prints
// OVER. The verdict is text only and does not change the exit code.
void report(const char* name, const Stopwatch& watch, double target_ms, int repeats = 1) {
    const double wall = watch.wall_ms() / repeats;
    const double cpu = watch.cpu_ms() / repeats;
    std::printf("%-46s wall %9.2f ms  cpu %9.2f ms  (target <= %g ms)%s\n", name, wall, cpu, target_ms,
                wall <= target_ms ? "" : cpu <= target_ms ? "  wall over (machine load), cpu within" : "  OVER");
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    gui::apply_app_style(app);
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;

    // Declared before the window, so the folder is removed only after the window has been
    // destroyed.
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    std::filesystem::create_directories(root / "music");
    core::save_history(root / "history.json", library(root / "music", count));
    std::filesystem::create_directories(root / "dropped");
    // Created here, outside any timed section, so that adding them later measures the window and
    // not the writing.
    for (int i = 0; i < 2000; ++i) std::ofstream(root / "dropped" / ("Mới " + std::to_string(i) + ".flac")) << "x";

    Stopwatch timer;
    timer.restart();
    // An INI file in the temporary folder keeps the user's own settings out of the figures.
    auto settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
    gui::MainWindow window(root / "history.json", nullptr, std::move(settings));
    window.show();
    // Layout and painting are queued by show(), so the events are processed before the report
    // reads the clock. The later figures do the same after their change.
    QCoreApplication::processEvents();
    report("construction + restore until shown", timer, 1500);
    // A wrong count is printed but does not stop the run.
    if (probe(window).table()->rowCount() != count) std::printf("unexpected row count %d\n", probe(window).table()->rowCount());

    timer.restart();
    probe(window).actions().sort_order_combo->setCurrentIndex(1);
    QCoreApplication::processEvents();
    report("sort order switch", timer, 400);

    // Focus is given before the restart, so its cost is not charged to the keystroke.
    probe(window).search_input()->setFocus();
    timer.restart();
    // Takes the search from blank to non-blank text; the next key extends a search already in
    // place.
    QTest::keyClick(probe(window).search_input(), Qt::Key_S);
    QCoreApplication::processEvents();
    report("search keystroke (non-blank text)", timer, 60);
    timer.restart();
    QTest::keyClick(probe(window).search_input(), Qt::Key_O);
    QCoreApplication::processEvents();
    report("second keystroke", timer, 60);

    timer.restart();
    probe(window).search_input()->clear();
    QCoreApplication::processEvents();
    report("clearing the search", timer, 60);

    // A query that matches one track hides all the others, and clearing it shows them all again.
    probe(window).search_input()->setText("bai hat so 1234");
    QCoreApplication::processEvents();
    timer.restart();
    // Turns 1234 into 12345, which names a single track. This needs more than 12,345 tracks, as
    // the default count has.
    QTest::keyClick(probe(window).search_input(), Qt::Key_5);
    QCoreApplication::processEvents();
    report("keystroke hiding all but one row", timer, 100);
    timer.restart();
    probe(window).search_input()->clear();
    QCoreApplication::processEvents();
    report("clearing it (every row shown again)", timer, 100);
    timer.restart();
    probe(window).search_input()->setText("zzz");
    QCoreApplication::processEvents();
    report("query matching nothing", timer, 100);
    // Cleared and settled outside the timing, so the filter figure starts from the full list.
    probe(window).search_input()->clear();
    QCoreApplication::processEvents();
    timer.restart();
    probe(window).quality_filter_combo()->setCurrentIndex(1);
    QCoreApplication::processEvents();
    report("quality filter on (hides 4 of 5)", timer, 100);
    timer.restart();
    probe(window).quality_filter_combo()->setCurrentIndex(0);
    QCoreApplication::processEvents();
    report("quality filter off", timer, 100);

    const int renders = 2000;
    auto* record = window.result_for_row(count / 2);
    timer.restart();
    for (int i = 0; i < renders; ++i) {
        // The energy moves through 1 to 10, so each render differs from the one before it.
        record->energy = 1 + i % 10;
        window.render_row(count / 2, *record);
    }
    report("one row render (blank search, mean of 2000)", timer, 1, renders);

    probe(window).search_input()->setText("bai hat so 1");
    timer.restart();
    // Times the call alone: no events are processed before the report, so painting left in the
    // queue is not included.
    window.render_row(count / 2, *record);
    report("one row render with a search text (re-filter)", timer, 60);
    probe(window).search_input()->clear();
    QCoreApplication::processEvents();

    // Switched off before files are added, so that analysis does not start and mix into the adding
    // figures.
    probe(window).actions().auto_analyze_check->setChecked(false);
    std::filesystem::create_directories(root / "dropped40");
    for (int i = 0; i < 40; ++i) std::ofstream(root / "dropped40" / ("Thả " + std::to_string(i) + ".flac")) << "x";
    probe(window).actions().sort_order_combo->setCurrentIndex(0);
    QCoreApplication::processEvents();
    timer.restart();
    window.add_paths({dir.filePath("dropped40")});
    QCoreApplication::processEvents();
    report("40 dropped files added (newest first)", timer, 100);
    timer.restart();
    window.add_paths({dir.filePath("dropped")});
    QCoreApplication::processEvents();
    report("2,000 dropped files added", timer, 1000);
    // The 2040 is the 40 files of the first drop plus the 2,000 of the second.
    if (probe(window).table()->rowCount() != count + 2040) std::printf("unexpected row count %d\n", probe(window).table()->rowCount());

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes, so 460,800 is 450 MB. It is the peak since the process
    // started, which includes building the library above.
    const double peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    std::printf("%-46s %9.1f MB  (target <= 450 MB)%s\n", "peak resident memory", peak_mb, peak_mb <= 450 ? "" : "  OVER");
    gui::TrackList& tracks = gui::probe(window).tracks();
    for (const core::TrackResult* marked : tracks.pending()) tracks.clear_pending(gui::TrackList::key_of(*marked));
    return 0;
}
