// Main window analysis queue, the job side: starting the analysis of pending tracks on the pool,
// the jobs' progress, results and failures on the GUI thread, auto-fix after each track, the
// batch's counters and busy state, stopping a batch, and letting go of the jobs at the end. The
// auto-fix job that follows a finished analysis is in main_window_auto_fix.cpp.
#include "gui/main_window/main_window.h"
#include "gui/main_window/main_window_internal.h"

#include "core/jobs/worker.h"
#include "gui/widgets/checkmark_box.h"
#include "gui/widgets/drop_table.h"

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
    std::vector<core::TrackResult*> candidates;
    for (auto& [key, record] : results) {
        if (active_workers.contains(key)) continue;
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
        save_history();
        set_status(QString::fromUtf8(some_missing ? "Không có file còn tồn tại cần phân tích"
                                                  : "Không có bài mới cần phân tích"));
        return;
    }
    queue_total = static_cast<int>(pending.size());
    queue_done = 0;
    stopping_batch = false;
    progress->setRange(0, queue_total);
    progress->setValue(0);
    progress->show();
    for (core::TrackResult* record : pending) {
        const QString key = record_key(*record);
        record->status = core::TrackStatus::Analysing;
        render_row(row_by_path.value(key, -1), *record);
        auto* job = new core::AnalysisWorker(record->path);
        const core::WorkerSignals* notifier = job->notifier();
        connect(notifier, &core::WorkerSignals::progress, this, &MainWindow::analysis_progress);
        connect(notifier, &core::WorkerSignals::finished, this, [this](const QString& k, const QVariant& value) {
            analysis_finished(k, value.value<core::TrackResult>());
        });
        connect(notifier, &core::WorkerSignals::failed, this, &MainWindow::analysis_failed);
        active_workers.insert(key, job);
        thread_pool->start(job);
    }
    set_analyze_enabled(false);
    set_status(QString::fromUtf8("Đang phân tích %1 bài…").arg(pending.size()));
}

QString MainWindow::job_record_key(const QString& job_key) const { return relocated_jobs.value(job_key, job_key); }

void MainWindow::release_job(const QString& job_key) {
    relocated_jobs.remove(job_key);
    delete active_workers.take(job_key);
}

void MainWindow::follow_job_to_new_key(const QString& old_key, const QString& new_key) {
    if (old_key == new_key) return;
    for (auto it = relocated_jobs.begin(); it != relocated_jobs.end(); ++it)
        if (it.value() == old_key) it.value() = new_key;
    if (active_workers.contains(old_key) && !relocated_jobs.contains(old_key)) relocated_jobs.insert(old_key, new_key);
}

void MainWindow::analysis_progress(const QString& original_key, int percent) {
    if (queue_closed) return;
    const int row = row_by_path.value(job_record_key(original_key), -1);
    QTableWidgetItem* cell = row >= 0 ? table->item(row, COL_PROGRESS) : nullptr;
    if (cell == nullptr) return;
    cell->setText(QStringLiteral("%1%").arg(std::clamp(percent, 0, 100)));
    cell->setTextAlignment(Qt::AlignCenter);
}

void MainWindow::analysis_finished(const QString& original_key, core::TrackResult analyzed) {
    if (queue_closed) return;
    const QString old_key = job_record_key(original_key);
    core::TrackResult* stored = results.find(old_key);
    if (stored == nullptr) {
        // The record left the list while its job ran: nothing to apply the result to.
        release_job(original_key);
        schedule_history_save();
        advance_queue();
        return;
    }
    core::TrackResult previous = std::move(*stored);
    // A record relocated while its job ran: the values describe the file now at its new path.
    if (old_key != original_key) analyzed.path = previous.path;
    results.erase(old_key);
    pending_file_changes.remove(old_key);

    analyzed.original_path = previous.original_path ? previous.original_path : std::optional(analyzed.path);
    analyzed.quality = previous.quality;
    // Only this track's file is written below: wait for its probe alone, not for the whole pool.
    wait_for_quality_scan(old_key);
    analyzed.added_at = previous.added_at;
    // The job leaves before the render, so the row shows the record's own progress text.
    release_job(original_key);
    if (auto_fix_check->isChecked()) {
        // The values show at once; the file is written off the GUI thread, and the queue
        // advances when that job reports (the window stays busy until then).
        results.insert(old_key, std::move(analyzed));
        start_auto_fix(old_key, previous);
        return;
    }
    mark_pending_file_change(analyzed);

    const QString new_key = record_key(analyzed);
    core::TrackResult& now = results.insert(new_key, std::move(analyzed));
    const int row = row_by_path.contains(old_key) ? row_by_path.take(old_key) : -1;
    if (row >= 0) row_by_path.insert(new_key, row);
    render_row(row, now);
    if (file_exists(now.path)) schedule_quality_scan(now);
    schedule_history_save();
    if (first_selected_row() == row && row >= 0) show_selected_details();
    advance_queue();
}

void MainWindow::analysis_failed(const QString& original_key, const QString& message) {
    if (queue_closed) return;
    const QString key = job_record_key(original_key);
    release_job(original_key);
    if (core::TrackResult* record = results.find(key)) {
        record->status = record->analyzed() ? core::TrackStatus::ReanalysisFailed : core::TrackStatus::AnalysisFailed;
        record->error = message.toStdString();
        render_row(row_by_path.value(key, -1), *record);
    }
    schedule_history_save();
    advance_queue();
}

void MainWindow::advance_queue() {
    ++queue_done;
    progress->setValue(std::min(queue_done, progress->maximum()));
    set_status(QString::fromUtf8("Đã xử lý %1/%2").arg(queue_done).arg(queue_total));
    if (queue_done >= queue_total) finish_batch();
}

void MainWindow::finish_batch() {
    history_save_timer.stop();
    save_history();
    set_analyze_enabled(true);
    const auto analysed = std::count_if(results.begin(), results.end(), [](const auto& entry) { return entry.second.analyzed(); });
    set_status(QString::fromUtf8(stopping_batch ? "Đã dừng · %1 bài đã phân tích" : "Hoàn tất · %1 bài đã phân tích")
                   .arg(analysed));
    QTimer::singleShot(PROGRESS_HIDE_DELAY_MS, progress, &QProgressBar::hide);
}

void MainWindow::set_analyze_enabled(bool enabled) {
    for (QPushButton* button : {top_analyze_button, analyze_button, clear_button}) button->setEnabled(enabled);
    stop_button->setVisible(busy());
    stop_button->setEnabled(busy());
    selection_changed();
}

void MainWindow::stop_analysis() {
    if (!busy()) return;
    int taken = 0;
    for (auto it = active_workers.begin(); it != active_workers.end();) {
        if (!thread_pool->tryTake(it.value())) {
            ++it;
            continue;
        }
        const QString key = job_record_key(it.key());
        relocated_jobs.remove(it.key());
        delete it.value();
        it = active_workers.erase(it);
        ++taken;
        if (core::TrackResult* record = results.find(key)) {
            record->status = core::TrackStatus::ReanalysisPending;
            record->error.clear();
            render_row(row_by_path.value(key, -1), *record);
        }
    }
    stopping_batch = true;
    queue_total = std::max(queue_done, queue_total - taken);
    progress->setRange(0, std::max(queue_total, 1));
    progress->setValue(queue_done);
    if (active_workers.isEmpty()) {
        finish_batch();
        return;
    }
    stop_button->setEnabled(false);
    schedule_history_save();
    set_status(QString::fromUtf8("Đang dừng · chờ %1 bài đang phân tích xong").arg(active_workers.size()));
}

void MainWindow::close_queue() {
    queue_closed = true;
    thread_pool->clear();
    finish_auto_fix_jobs();
    for (auto it = active_workers.constBegin(); it != active_workers.constEnd(); ++it) {
        core::TrackResult* record = results.find(job_record_key(it.key()));
        if (record == nullptr) continue;
        record->status = core::TrackStatus::ReanalysisPending;
        record->error.clear();
    }
}

void MainWindow::shut_down_jobs() {
    // Jobs still queued never start; running ones finish first, since they report to this window.
    for (QThreadPool* pool : {thread_pool, fix_thread_pool, quality_thread_pool}) {
        if (pool == nullptr) continue;
        pool->clear();
        pool->waitForDone();
    }
    qDeleteAll(active_workers);
    active_workers.clear();
    qDeleteAll(quality_workers);
    quality_workers.clear();
    relocated_jobs.clear();
}

}  // namespace sorvana::gui
