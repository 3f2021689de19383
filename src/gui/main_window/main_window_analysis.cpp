// Main window analysis queue, the job side: starting the analysis of pending tracks on the pool,
// the jobs' progress, results and failures on the GUI thread, auto-fix after each track, the
// batch's counters and busy state, stopping a batch, and letting go of the jobs at the end. The
// auto-fix job that follows a finished analysis is in main_window_auto_fix.cpp.
#include "gui/main_window/main_window.h"
#include "gui/main_window/main_window_internal.h"

#include "core/jobs/worker.h"
#include "gui/widgets/checkmark_box.h"
#include "gui/widgets/drop_table.h"
#include "gui/platform/gui_thread.h"

#include <QItemSelectionModel>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

namespace sorvana::gui {

namespace {

using detail::file_exists;

constexpr int PROGRESS_HIDE_DELAY_MS = 1400;

}  // namespace

int MainWindow::first_selected_row() const {
    // From the selection's ranges, not its indexes: a selected library of 20,000 rows has 200,000.
    int first = -1;
    for (const QItemSelectionRange& range : table->selectionModel()->selection())
        if (first < 0 || range.top() < first) first = range.top();
    return first;
}

void MainWindow::analyze_pending() {
    SORVANA_ASSERT_GUI_THREAD();
    std::vector<core::TrackResult*> candidates;
    for (auto& [key, record] : track_list) {
        if (jobs.has_job(key)) continue;
        if (!record.analyzed() || record.status == core::TrackStatus::ReanalysisPending) candidates.push_back(&record);
    }
    std::vector<core::TrackResult*> pending;
    bool some_missing = false;
    for (core::TrackResult* record : candidates) {
        if (file_exists(record->path)) {
            pending.push_back(record);
        } else {
            mark_missing(*record);
            some_missing = true;
        }
    }
    if (pending.empty()) {
        history.save();
        set_status(QString::fromUtf8(some_missing ? "Không có file còn tồn tại cần phân tích"
                                                  : "Không có bài mới cần phân tích"));
        return;
    }
    jobs.begin_batch(static_cast<int>(pending.size()));
    progress->setRange(0, jobs.total());
    progress->setValue(0);
    progress->show();
    for (core::TrackResult* record : pending) {
        const QString key = TrackList::key_of(*record);
        record->status = core::TrackStatus::Analysing;
        render_row(track_list.row_of(key), *record);
        auto* job = new core::AnalysisWorker(record->path);
        const core::WorkerSignals* notifier = job->notifier();
        connect(notifier, &core::WorkerSignals::progress, this, &MainWindow::analysis_progress);
        connect(notifier, &core::WorkerSignals::finished, this, [this](const QString& k, const QVariant& value) {
            analysis_finished(k, value.value<core::TrackResult>());
        });
        connect(notifier, &core::WorkerSignals::failed, this, &MainWindow::analysis_failed);
        jobs.start_analysis(key, job);
    }
    set_analyze_enabled(false);
    set_status(QString::fromUtf8("Đang phân tích %1 bài…").arg(pending.size()));
}

void MainWindow::analysis_progress(const QString& original_key, int percent) {
    SORVANA_ASSERT_GUI_THREAD();
    if (jobs.closing()) return;
    const int row = track_list.row_of(jobs.record_key(original_key));
    QTableWidgetItem* cell = row >= 0 ? table->item(row, COL_PROGRESS) : nullptr;
    if (cell == nullptr) return;
    cell->setText(QStringLiteral("%1%").arg(std::clamp(percent, 0, 100)));
    cell->setTextAlignment(Qt::AlignCenter);
}

void MainWindow::analysis_finished(const QString& original_key, core::TrackResult analyzed) {
    SORVANA_ASSERT_GUI_THREAD();
    if (jobs.closing()) return;
    const QString old_key = jobs.record_key(original_key);
    core::TrackResult* stored = track_list.find(old_key);
    if (stored == nullptr) {
        // The record left the list while its job ran: nothing to apply the result to.
        jobs.release(original_key);
        history.schedule();
        advance_queue();
        return;
    }
    const core::TrackResult previous = *stored;
    // A record relocated while its job ran: the values describe the file now at its new path.
    if (old_key != original_key) analyzed.path = previous.path;

    analyzed.original_path = previous.original_path ? previous.original_path : std::optional(analyzed.path);
    analyzed.quality = previous.quality;
    // Only this track's file is written below: wait for its probe alone, not for the whole pool.
    jobs.wait_for_probe(old_key, detail::QUALITY_WAIT_MS);
    analyzed.added_at = previous.added_at;
    // The job leaves before the render, so the row shows the record's own progress text.
    jobs.release(original_key);
    if (auto_fix_check->isChecked()) {
        // The values show at once; the file is written off the GUI thread, and the queue
        // advances when that job reports (the window stays busy until then).
        track_list.renew(old_key, std::move(analyzed));
        start_auto_fix(old_key, previous);
        return;
    }
    core::TrackResult* now = &track_list.renew(old_key, std::move(analyzed));
    if (TrackList::key_of(*now) != old_key) now = replace_result_key(old_key, *now);
    const QString new_key = TrackList::key_of(*now);
    track_list.mark_pending(new_key);
    const int row = track_list.row_of(new_key);
    render_row(row, *now);
    if (file_exists(now->path)) schedule_quality_scan(*now);
    history.schedule();
    if (first_selected_row() == row && row >= 0) show_selected_details();
    advance_queue();
}

void MainWindow::analysis_failed(const QString& original_key, const QString& message) {
    SORVANA_ASSERT_GUI_THREAD();
    if (jobs.closing()) return;
    const QString key = jobs.record_key(original_key);
    jobs.release(original_key);
    if (core::TrackResult* record = track_list.find(key)) {
        record->status = record->analyzed() ? core::TrackStatus::ReanalysisFailed : core::TrackStatus::AnalysisFailed;
        record->error = message.toStdString();
        render_row(track_list.row_of(key), *record);
    }
    history.schedule();
    advance_queue();
}

void MainWindow::advance_queue() {
    jobs.count_done();
    progress->setValue(std::min(jobs.done(), progress->maximum()));
    set_status(QString::fromUtf8("Đã xử lý %1/%2").arg(jobs.done()).arg(jobs.total()));
    if (jobs.done() >= jobs.total()) finish_batch();
}

void MainWindow::finish_batch() {
    history.cancel_scheduled();
    history.save();
    set_analyze_enabled(true);
    const auto analysed = std::count_if(track_list.begin(), track_list.end(), [](const auto& entry) { return entry.second.analyzed(); });
    const bool stopped = jobs.state() == QueueState::Stopping;
    jobs.end_batch();
    set_status(QString::fromUtf8(stopped ? "Đã dừng · %1 bài đã phân tích" : "Hoàn tất · %1 bài đã phân tích")
                   .arg(analysed));
    QTimer::singleShot(PROGRESS_HIDE_DELAY_MS, progress, &QProgressBar::hide);
}

void MainWindow::set_analyze_enabled(bool enabled) {
    for (QPushButton* button : {actions.analyze_button, side.analyze_button, clear_button}) button->setEnabled(enabled);
    stop_button->setVisible(jobs.busy());
    stop_button->setEnabled(jobs.busy());
    selection_changed();
}

void MainWindow::stop_analysis() {
    if (!jobs.busy()) return;
    const std::vector<QString> taken = jobs.take_unstarted_analyses();
    for (const QString& key : taken) {
        if (core::TrackResult* record = track_list.find(key)) {
            record->status = core::TrackStatus::ReanalysisPending;
            record->error.clear();
            render_row(track_list.row_of(key), *record);
        }
    }
    jobs.stop_batch(static_cast<int>(taken.size()));
    progress->setRange(0, std::max(jobs.total(), 1));
    progress->setValue(jobs.done());
    if (!jobs.busy()) {
        finish_batch();
        return;
    }
    stop_button->setEnabled(false);
    history.schedule();
    set_status(QString::fromUtf8("Đang dừng · chờ %1 bài đang phân tích xong").arg(jobs.running_count()));
}

void MainWindow::close_queue() {
    jobs.close();
    finish_auto_fix_jobs();
    for (const QString& key : jobs.analysis_record_keys()) {
        core::TrackResult* record = track_list.find(key);
        if (record == nullptr) continue;
        record->status = core::TrackStatus::ReanalysisPending;
        record->error.clear();
    }
}

void MainWindow::shut_down_jobs() { jobs.shut_down(); }

}  // namespace sorvana::gui
