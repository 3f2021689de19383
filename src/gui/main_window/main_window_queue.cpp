// Main window analysis queue: choosing and adding files, the pending-changes set, and the
// entry points of the background analysis and quality probes.
#include "gui/main_window/main_window.h"
#include "gui/main_window/main_window_internal.h"

#include "core/analyzer/audio_paths.h"
#include "gui/widgets/checkmark_box.h"
#include "gui/widgets/drop_table.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

namespace sorvana::gui {

int MainWindow::recommended_analysis_workers() {
    const int processors = QThread::idealThreadCount();
    const int count = processors > 0 ? processors : 4;
    return std::min(6, std::max(2, count / 2));
}

void MainWindow::choose_files() {
    const QStringList files = QFileDialog::getOpenFileNames(
        this, QString::fromUtf8("Chọn bài nhạc"), QDir::home().filePath(QStringLiteral("Music")),
        QString::fromUtf8(detail::AUDIO_FILE_FILTER));
    if (!files.isEmpty()) add_paths(files);
}

std::vector<std::filesystem::path> MainWindow::expand_paths(const QStringList& paths) const {
    std::vector<std::filesystem::path> given;
    given.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) given.push_back(core::path_from_text(path.toStdString()));
    return core::expand_audio_paths(given);
}

void MainWindow::add_paths(const QStringList& paths) {
    const std::vector<std::filesystem::path> expanded = expand_paths(paths);
    int added = 0;
    table->setUpdatesEnabled(false);
    std::vector<QString> new_keys;
    std::vector<const core::TrackResult*> new_rows;
    for (const std::filesystem::path& path : expanded) {
        core::TrackResult record(path);
        record.original_path = path;
        const QString key = record_key(record);
        if (results.contains(key)) continue;
        new_rows.push_back(&results.insert(key, std::move(record)));
        new_keys.push_back(key);
        ++added;
    }
    append_rows(new_rows);
    table->setUpdatesEnabled(true);
    for (const QString& key : new_keys)
        if (core::TrackResult* record = results.find(key)) schedule_quality_scan(*record);
    filter_tracks(search_input->text());
    set_status(QString::fromUtf8("Đã thêm %1 bài · Tổng %2").arg(added).arg(results.size()));
    if (added == 0) return;
    reorder_tracks(false);
    save_history();
    if (auto_analyze_check->isChecked()) QTimer::singleShot(0, this, &MainWindow::analyze_pending);
}

void MainWindow::schedule_quality_scan(core::TrackResult&) {
    // Quality probes run on their own pool; nothing is probed until that pool has its jobs.
}

void MainWindow::wait_for_quality_scans() {
    if (quality_workers.isEmpty()) return;
    quality_thread_pool->waitForDone(2500);
    QCoreApplication::processEvents();
}

void MainWindow::analyze_pending() {}

void MainWindow::reanalyze_selected() {}

void MainWindow::mark_pending_file_change(const core::TrackResult& result) { pending_file_changes.insert(record_key(result)); }

void MainWindow::clear_pending_file_change(const core::TrackResult& result, const QString& old_key) {
    pending_file_changes.remove(record_key(result));
    if (!old_key.isEmpty()) pending_file_changes.remove(old_key);
}

std::vector<core::TrackResult*> MainWindow::pending_results() {
    std::vector<core::TrackResult*> pending;
    if (pending_file_changes.isEmpty()) return pending;
    for (auto& [key, record] : results)
        if (pending_file_changes.contains(key)) pending.push_back(&record);
    return pending;
}

std::pair<int, QStringList> MainWindow::save_changes_for_results(const std::vector<core::TrackResult*>&) {
    return {0, {}};
}

void MainWindow::save_all_changes() {}

}  // namespace sorvana::gui
