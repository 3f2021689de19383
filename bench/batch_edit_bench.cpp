// End-to-end figures of the batch editing commands on 1,000 generated 30-second files of
// mixed containers: a tag patch (artist, genre, a 500 KB cover) on every file, then a batch
// rename of all of them, each run on the GUI thread one file at a time with the progress
// dialog, through the main window's batch steps. Prints total and per-file time, the longest GUI stall
// (the longest gap between two ticks of a 5 ms timer on the GUI thread) and peak memory.
// Usage: batch_edit_bench [files]   (default 1000)
#include "core/metadata/batch_rename_run.h"
#include "core/metadata/batch_rename.h"
#include "core/metadata/editable.h"
#include "core/metadata/quality.h"
#include "core/history/history.h"
#include "gui/dialogs/batch_editor.h"
#include "gui/main_window/main_window.h"
#include "gui/main_window_probe.h"
#include "gui/widgets/drop_table.h"
#include "bench_media.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QWidget>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

using namespace sorvana;
namespace fs = std::filesystem;

namespace {

// A real JPEG padded after its end marker to 500 KB.
std::string cover_500kb(const fs::path& dir) {
    const fs::path jpg = dir / "cover.jpg";
    bench::ffmpeg("testsrc=size=640x640:rate=1", {"-frames:v", "1"}, jpg);
    QFile f(QString::fromStdString(core::path_text(jpg)));
    f.open(QIODevice::ReadOnly);
    std::string bytes = f.readAll().toStdString();
    bytes.resize(500 * 1024, '\0');
    return bytes;
}

// Longest gap between two ticks of a 5 ms timer on the GUI thread while it runs.
class StallMeter {
public:
    StallMeter() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            longest_ = std::max(longest_, clock_.restart());
        });
    }
    void start() {
        longest_ = 0;
        clock_.start();
        timer_.start();
    }
    qint64 stop() {
        timer_.stop();
        return std::max(longest_, clock_.elapsed());
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

long peak_rss_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

void print(const char* what, int files, double total_ms, qint64 stall_ms, int failed) {
    std::printf("%-34s files=%d total=%.0f ms per_file=%.2f ms longest_gui_stall=%lld ms failed=%d peak_rss=%ld MB\n",
                what, files, total_ms, total_ms / files, static_cast<long long>(stall_ms), failed, peak_rss_mb());
}


// The window's command path after the dialogs: the real MainWindow over the files, every row
// selected, its batch steps called as its commands call them.
class BatchPath {
public:
    BatchPath(const std::vector<fs::path>& files, const fs::path& dir) {
        std::vector<core::TrackResult> records;
        double added = 1.7e9;
        for (const auto& f : files) {
            core::TrackResult r(f);
            r.original_path = f;
            r.added_at = added--;
            records.push_back(r);
        }
        core::save_history(dir / "history.json", records);
        window_ = std::make_unique<gui::MainWindow>(
            dir / "history.json", nullptr,
            std::make_unique<QSettings>(QString::fromStdString(core::path_text(dir / "settings.ini")),
                                        QSettings::IniFormat));
        window_->show();
        probe(window_).table()->selectAll();
    }
    const char* description() const {
        return "MainWindow::apply_batch_tags / plan_batch_rename_live / apply_batch_rename";
    }

    int tag_patch(const std::map<std::string, std::string>& changes, const std::string& cover) {
        const auto [done, errors] = window_->apply_batch_tags(window_->selected_results(), changes, {},
                                                              core::CoverChange::replaced(cover, "image/jpeg"));
        return static_cast<int>(errors.size());
    }

    std::pair<double, int> rename(const std::string& tpl) {
        QElapsedTimer clock;
        clock.start();
        const auto selected = window_->selected_results();
        core::BatchRenameSpec spec;
        spec.template_text = tpl;
        const auto plan = window_->plan_batch_rename_live(selected, spec);
        const double plan_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        const auto [done, errors] = window_->apply_batch_rename(selected, plan);
        return {plan_ms, static_cast<int>(errors.size())};
    }

private:
    std::unique_ptr<gui::MainWindow> window_;
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    QTemporaryDir tmp;
    const fs::path dir = core::path_from_text(tmp.path().toStdString());
    std::printf("generating %d files of 30 s in 8 container kinds...\n", count);
    std::fflush(stdout);
    const auto files = bench::mixed_library(dir, count);
    const std::string cover = cover_500kb(dir);
    for (const auto& f : files) core::read_audio_quality(f);  // warm the file cache

    BatchPath path(files, dir);
    std::printf("command path: %s\n", path.description());
    StallMeter meter;

    QElapsedTimer clock;
    meter.start();
    clock.start();
    const int tag_failures = path.tag_patch({{"artist", "Nghệ sĩ Benchmark"}, {"genre", "House"}}, cover);
    const double tag_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    print("batch tag patch (artist, genre, 500 KB cover)", count, tag_ms, meter.stop(), tag_failures);

    meter.start();
    clock.start();
    const auto [plan_ms, rename_failures] = path.rename("{artist} - {title}");
    const double rename_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    print("batch rename (plan + renames)", count, rename_ms, meter.stop(), rename_failures);
    std::printf("  of which planning (reads every file's tags once): %.0f ms, %.2f ms per file\n", plan_ms, plan_ms / count);
    return 0;
}
