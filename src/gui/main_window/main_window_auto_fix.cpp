// Main window auto-fix: the options from the sidebar, the write of a record's own pending changes
// (saving), and the background job that writes a freshly analysed track's tags and pattern name
// so the GUI thread never waits for a file copy, a sync to disk or a rename.
#include "gui/main_window/main_window.h"
#include "gui/main_window/main_window_internal.h"

#include "core/jobs/worker.h"
#include "core/metadata/auto_fix.h"
#include "core/metadata/rename.h"
#include "gui/widgets/checkmark_box.h"
#include "gui/platform/gui_thread.h"

#include <QComboBox>
#include <QThreadPool>

namespace sorvana::gui {

using detail::file_exists;

core::AutoFixOptions MainWindow::auto_fix_options() const {
    core::AutoFixOptions options;
    options.energy_target = energy_target();
    options.tag_style = tag_style();
    options.serato_grid = setting_enabled(settings->value("tag_serato_grid"), false);
    options.pattern = side.pattern_combo->currentText().toStdString();
    options.zero_pad = side.zero_pad_check->isChecked();
    options.key_format = core::key_format_from_text(rename_key_format().toStdString());
    return options;
}

QStringList MainWindow::auto_fix_after_analysis(const core::TrackResult& previous, core::TrackResult& analyzed) {
    // The base first: `previous` may be `analyzed` itself (saving a record's own changes).
    const std::string base = core::auto_rename_base(previous);
    const core::AutoFixOutcome outcome = core::auto_fix(analyzed, auto_fix_options(), base);
    QStringList errors;
    for (const std::string& error : outcome.errors) errors << QString::fromStdString(error);
    return errors;
}

void MainWindow::start_auto_fix(const QString& key, const core::TrackResult& previous) {
    core::TrackResult* record = track_list.find(key);
    // The options are read now: a change made while the job waits applies to the next track.
    auto* job = new core::FixWorker(*record, auto_fix_options(), core::auto_rename_base(previous));
    job->set_journal(jobs.changes().queue_batch());
    connect(job->notifier(), &core::WorkerSignals::finished, this,
            [this](const QString& k, const QVariant& value) { auto_fix_finished(k, value.value<core::TrackResult>()); });
    connect(job->notifier(), &core::WorkerSignals::failed, this, &MainWindow::auto_fix_failed);
    // Registered before the render: the row shows the record's own progress text ("100%").
    jobs.start_fix(key, job);
    const int row = track_list.row_of(key);
    render_row(row, *record);
    if (first_selected_row() == row && row >= 0) show_selected_details();
}

void MainWindow::auto_fix_finished(const QString& job_key, const core::TrackResult& fixed) {
    SORVANA_ASSERT_GUI_THREAD();
    // At close the jobs are settled there, from their stored outcome.
    if (jobs.closing()) return;
    settle_auto_fix(job_key, fixed, {});
}

void MainWindow::auto_fix_failed(const QString& job_key, const QString& message) {
    SORVANA_ASSERT_GUI_THREAD();
    if (jobs.closing()) return;
    settle_auto_fix(job_key, std::nullopt, message);
}

void MainWindow::settle_auto_fix(const QString& job_key, const std::optional<core::TrackResult>& fixed,
                                 const QString& failure) {
    const QString key = jobs.record_key(job_key);
    const bool relocated = key != job_key;
    jobs.release(job_key);
    core::TrackResult* record = track_list.find(key);
    if (record == nullptr) {
        // Removed from the list while its file was written: the file keeps what was written.
        history.schedule();
        advance_queue();
        return;
    }
    bool written = false;
    if (relocated) {
        // Found again at another path meanwhile: the write went to the old file, not this one.
        record->status = core::TrackStatus::Analysed;
        record->error.clear();
    } else if (fixed) {
        // Only what auto-fix changes: the rest of the record may have moved on meanwhile.
        record->path = fixed->path;
        record->status = fixed->status;
        record->error = fixed->error;
        written = fixed->status != core::TrackStatus::AutoFixIncomplete;
    } else {
        record->status = core::TrackStatus::AutoFixIncomplete;
        record->error = failure.toStdString();
    }
    const int row_before = track_list.row_of(key);
    core::TrackResult* now = record;
    if (TrackList::key_of(*record) != key) {
        now = replace_result_key(key, *record);
    } else {
        render_row(row_before, *record);
    }
    if (written) {
        track_list.clear_pending(TrackList::key_of(*now));
        track_list.clear_pending(key);
    } else {
        track_list.mark_pending(TrackList::key_of(*now));
    }
    if (!jobs.closing() && file_exists(now->path)) schedule_quality_scan(*now);
    history.schedule();
    const int row = track_list.row_of(TrackList::key_of(*now));
    if (first_selected_row() == row && row >= 0) show_selected_details();
    advance_queue();
}

void MainWindow::finish_auto_fix_jobs() {
    for (const auto& [key, job] : jobs.fix_jobs()) {
        // An unstarted write runs here rather than being dropped: the track was analysed and
        // the user asked for its file to be fixed.
        if (jobs.fix_pool()->tryTake(job))
            job->run();
        else
            while (!job->wait_until_done(1000)) {
            }
        const std::optional<core::TrackResult> fixed = job->outcome();
        settle_auto_fix(key, fixed,
                        fixed ? QString() : core::job_failure_message(nullptr, "ghi tag và đổi tên file"));
    }
}

}  // namespace sorvana::gui
