// Main window undo: Ctrl+Z (and the context menu) gives the files of the newest journaled batch
// back their names and tags; the records follow the files' paths, and the status line names
// what was undone. The undo is itself a batch, so the core can undo it in turn.
#include "gui/main_window/main_window.h"
#include "gui/main_window/main_window_internal.h"

#include "core/journal/journal_messages.h"
#include "core/metadata/change_undo.h"

#include <QLabel>
#include <QMessageBox>

#include <set>

namespace sorvana::gui {

using detail::u8;
using core::UndoFileOutcome;
using core::journal::BatchCommand;

namespace {

QString key_of_path(const std::filesystem::path& path) { return QString::fromStdString(core::path_text(path)); }

// An undone analysis write leaves the analysed values out of the file again.
bool undid_analysis_tags(const core::journal::BatchInfo& batch) {
    return batch.command == BatchCommand::WriteTags || batch.command == BatchCommand::AutoFix;
}

}  // namespace

void MainWindow::undo_last_batch() {
    const QString title = u8("Hoàn tác");
    if (jobs.busy()) {
        QMessageBox::information(this, title, u8("Đang phân tích hoặc ghi file; hãy chờ xong rồi hoàn tác."));
        return;
    }
    core::journal::ChangeJournal& journal = jobs.changes().journal();
    const auto newest = journal.newest_undoable();
    if (!newest) {
        set_status(u8(core::journal::messages::NOTHING_TO_UNDO));
        return;
    }
    wait_for_quality_scans();
    // The player lets go of every file the batch touched before they are rewritten or renamed.
    if (const auto content = journal.read(newest->id)) {
        for (const auto& entry : content->entries) {
            for (const auto& path : {entry.path, entry.to}) {
                if (const core::TrackResult* record = track_list.find(key_of_path(path))) stop_player_for(*record, true);
            }
        }
    }
    const core::UndoReport report = core::undo_batch(journal, newest->id);
    jobs.changes().refresh_hint();
    if (!report.batch) {
        set_status(QString::fromStdString(report.refusal));
        return;
    }
    QStringList skipped;
    for (const UndoFileOutcome& outcome : report.files) {
        if (outcome.result == UndoFileOutcome::Result::Skipped) skipped << QString::fromStdString(outcome.message);
        const QString old_key = key_of_path(outcome.path_before_undo);
        core::TrackResult* record = track_list.find(old_key);
        if (!record || outcome.result != UndoFileOutcome::Result::Restored) continue;
        core::TrackResult updated = *record;
        updated.path = outcome.path_after_undo;
        if (outcome.path_after_undo != outcome.path_before_undo) {
            if (updated.original_path && *updated.original_path == updated.path)
                updated.status = core::TrackStatus::RenameUndone;
            record = replace_result_key(old_key, updated);
        }
        const QString key = TrackList::key_of(*record);
        if (outcome.content_restored && record->analyzed()) {
            if (undid_analysis_tags(*report.batch)) track_list.mark_pending(key);
            else if (report.batch->command == BatchCommand::Undo) track_list.clear_pending(key);
        }
        schedule_quality_scan(*record);
        render_row(*record);
    }
    history.save();
    show_selected_details();
    const auto restored = report.count(UndoFileOutcome::Result::Restored) +
                          report.count(UndoFileOutcome::Result::AlreadyAsBefore);
    set_status(u8("Đã hoàn tác lượt #%1 (%2): %3/%4 file")
                   .arg(report.batch->id)
                   .arg(QString::fromStdString(report.batch->label))
                   .arg(restored)
                   .arg(report.files.size()));
    if (!skipped.isEmpty()) {
        QMessageBox::warning(this, u8("Có file không hoàn tác được"), skipped.mid(0, 12).join(QLatin1Char('\n')));
    }
}

}  // namespace sorvana::gui
