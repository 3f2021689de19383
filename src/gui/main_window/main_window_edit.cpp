// Main window editing commands: one track's tags, cover and analysis values through the
// single-track editor; tags, analysis values and covers of many tracks through the batch tag
// dialog; rule-based renames through the batch rename dialog with a Before → After preview.
// Long batches run one file at a time under a progress dialog, so the window stays live.
#include "gui/main_window/main_window.h"

#include "core/metadata/analysis_tags.h"
#include "core/metadata/batch_rename_run.h"
#include "core/metadata/editable.h"
#include "core/models/manual_tag.h"
#include "core/models/user_error.h"
#include "core/text/audio_paths.h"
#include "gui/dialogs/batch_editor.h"
#include "gui/dialogs/metadata_editor.h"
#include "gui/main_window/main_window_internal.h"
#include "gui/widgets/batch_progress.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>


namespace sorvana::gui {

namespace fs = std::filesystem;

using core::resolved_path;
using detail::error_line;
using detail::file_name_text;
using detail::u8;

// Common entry check of the batch commands: no running jobs, a selection, and files that can be
// found. An empty result is the single stop signal, so callers return on it without a message of
// their own. The pointers lead to the list's own records and not to copies, so changes made
// through them are changes to the list.
std::vector<core::TrackResult*> MainWindow::batch_selection(const QString& title, const QString& busy_message) {
    if (jobs.busy()) {
        QMessageBox::information(this, title, busy_message);
        return {};
    }
    const auto selected = selected_results();
    if (selected.empty()) {
        QMessageBox::information(this, title, u8("Hãy chọn ít nhất một track."));
        return {};
    }
    // Callers work on what this returns and not on the raw selection, so a track dropped here
    // takes no part in the batch.
    auto live = resolve_missing_selection(selected, title);
    // The wait is skipped when nothing is left to process. Otherwise it comes before the return,
    // so the caller's file access starts after it.
    if (!live.empty()) wait_for_quality_scans();
    return live;
}

// Checks the selection, lets the dialog collect the values, then writes file and record and
// updates the row, the history and the detail card. Several selected tracks are refused and not
// reduced to the first, so one track's tags cannot land on another by mistake.
void MainWindow::edit_selected_tag() {
    const auto selected = selected_results();
    const QString title = u8("Chỉnh sửa bài nhạc");
    if (selected.empty()) {
        QMessageBox::information(this, title, u8("Hãy chọn một bài nhạc."));
        return;
    }
    if (selected.size() > 1) {
        QMessageBox::information(this, title, u8("Mỗi lần hãy chọn một bài để tránh ghi nhầm metadata."));
        return;
    }
    if (resolve_missing_selection(selected, title).empty()) return;
    core::TrackResult* record = selected.front();
    wait_for_quality_scans();

    // The pointer is declared outside the try block because the constructor can throw while the
    // dialog has to live on until its values have been read below.
    std::unique_ptr<TrackMetadataDialog> dialog;
    try {
        dialog = std::make_unique<TrackMetadataDialog>(
            record->path,
            TrackMetadataDialog::Analysis{record->bpm, record->camelot, record->energy, side.energy_target_combo->currentText()},
            this);
    } catch (const std::exception& e) {
        QMessageBox::warning(this, u8("Không đọc được metadata"), QString::fromStdString(e.what()));
        return;
    }
    // Cancel leaves here, before the editor's values reach the file or the record.
    if (dialog->exec() != QDialog::Accepted) return;

    const QString key = TrackList::key_of(*record);
    // The scope is held in a named variable so that it lasts until the method returns and spans
    // both writes below. As an unnamed temporary it would end with this statement.
    const auto change = jobs.changes().scope(core::journal::BatchCommand::EditTrack, u8("Sửa thông tin bài"));
    QStringList errors;
    // The two writes have separate try blocks, so a failed cover or metadata write does not stop
    // the analysis values from being written. The messages are collected and shown together at the
    // end.
    try {
        core::write_editable_metadata(record->path, dialog->values(), dialog->cover_changed());
    } catch (const std::exception& e) {
        errors << QStringLiteral("Metadata/Cover: ") + QString::fromStdString(e.what());
    }
    // The record takes the new values before write_tags() runs, because that call writes from the
    // record. The record changes even if the metadata write above failed or the analysis values
    // are not to be written.
    core::apply_manual_tag(*record, dialog->bpm_input()->value(), dialog->camelot_input()->currentText().toStdString(),
                           dialog->energy_input()->value());
    const bool write_analysis = dialog->write_analysis_check()->isChecked();
    if (write_analysis) {
        try {
            core::write_tags(*record, energy_target(), tag_style());
        } catch (const std::exception& e) {
            errors << QStringLiteral("BPM/Key/Energy: ") + QString::fromStdString(e.what());
        }
    }
    // The pending mark is cleared just when the analysis values were to be written and no step
    // failed. With the box unticked the track stays pending even after a clean metadata write,
    // since the BPM, key and energy now in the record have not been written to the file here.
    if (!errors.isEmpty() || !write_analysis) {
        track_list.mark_pending(TrackList::key_of(*record));
    } else {
        track_list.clear_pending(TrackList::key_of(*record));
    }
    render_row(track_list.row_of(key), *record);
    history.save();
    show_selected_details();
    set_status(u8("Đã cập nhật metadata: ") + file_name_text(record->path));
    if (!errors.isEmpty()) QMessageBox::warning(this, u8("Có mục chưa lưu được"), errors.join(QLatin1Char('\n')));
}

// Runs one callback per track, which applies the text and cover patch first and the analysis
// values second, each if there is something to do. The callback signals a failure by throwing; the
// count and the messages come back from write_files_batch().
std::pair<int, QStringList> MainWindow::apply_batch_tags(const std::vector<core::TrackResult*>& tracks,
                                                         const std::map<std::string, std::string>& changes,
                                                         const BatchAnalysisChanges& analysis,
                                                         const core::CoverChange& cover) {
    // False when analysis values alone were ticked, so those files get no write with an empty
    // patch. It is worked out once because the choice is the same for the whole batch.
    const bool patch = !changes.empty() || cover.kind != core::CoverChange::Kind::Unchanged;
    const auto change = jobs.changes().scope(core::journal::BatchCommand::BatchTags, u8("Sửa TAG hàng loạt"));
    return write_files_batch(u8("Đang sửa TAG hàng loạt"), tracks, [&](core::TrackResult& record) {
        if (patch) core::write_metadata_patch(record.path, changes, cover);
        if (!analysis.empty()) {
            // A ticked value wins, then the record's own, then 0 or an empty key. With just energy
            // 7 ticked, a record at 128 BPM and 8A is written as 128, 8A and 7. Fallback zeros
            // face the same range check as typed values, and an empty key is refused.
            const double bpm = analysis.bpm.value_or(record.bpm.value_or(0.0));
            const std::string camelot = analysis.key.value_or(record.camelot);
            const int energy = analysis.energy.value_or(record.energy.value_or(0));
            if (camelot.empty() || bpm < core::MANUAL_BPM_MIN || bpm > core::MANUAL_BPM_MAX ||
                energy < core::MANUAL_ENERGY_MIN || energy > core::MANUAL_ENERGY_MAX) {
                throw core::UserError(
                    "Key/BPM/Energy chưa đủ để ghi. Hãy phân tích trước hoặc tick đủ cả ba trường.");
            }
            // The three values go in together, including those taken over from the record, and the
            // record has to be updated first because write_tags() reads from it.
            core::apply_manual_tag(record, bpm, camelot, energy);
            core::write_tags(record, energy_target(), tag_style());
        }
        // Reached when nothing above has thrown, so this status stands for a file whose requested
        // writes went through. The old error text is cleared with it, as it no longer applies.
        record.status = core::TrackStatus::BatchTagsEdited;
        record.error.clear();
    });
}

// Passes from selection to dialog to confirmation, and writes no tags until the user has answered
// Yes. The history is saved once after the batch, whether or not some files failed.
void MainWindow::batch_edit_tags() {
    const QString title = u8("Sửa TAG hàng loạt");
    const auto selected = batch_selection(title, u8("Hãy chờ phân tích xong trước khi sửa hàng loạt."));
    if (selected.empty()) return;

    // The first track supplies the starting values of the dialog, with "8A" when it has no key.
    // They are suggestions: just the ticked fields come back as changes, so the first track's
    // values do not spread to the others unasked.
    const core::TrackResult& first = *selected.front();
    BatchTagDialog::Options options;
    options.bpm = first.bpm;
    options.camelot = first.camelot.empty() ? "8A" : first.camelot;
    options.energy = first.energy;
    options.energy_target_label = side.energy_target_combo->currentText();
    BatchTagDialog dialog(static_cast<int>(selected.size()), options, this);
    if (dialog.exec() != QDialog::Accepted) return;
    const auto ticked = dialog.changes();
    // The ticked fields are copied into the map type that apply_batch_tags() takes. If a field
    // name came twice, the map would keep the first.
    const std::map<std::string, std::string> changes(ticked.begin(), ticked.end());
    const BatchAnalysisChanges analysis = dialog.analysis_changes();
    // Accepting the dialog with nothing ticked stops here; otherwise the batch would mark tracks
    // as edited without having written anything to them.
    if (changes.empty() && analysis.empty() && !dialog.cover_changed()) {
        QMessageBox::information(this, title, u8("Chưa chọn trường TAG, Key/BPM/Energy hoặc Cover nào để lưu."));
        return;
    }
    // No is the default button, so pressing Enter by habit does not start writing to many files.
    const auto answer = QMessageBox::question(
        this, u8("Xác nhận sửa TAG hàng loạt"),
        u8("Áp dụng thay đổi cho %1 track đã chọn?\n\nChỉ các trường được tick mới bị ghi; audio stream không bị encode "
           "lại.\nEnergy (nếu chọn) sẽ ghi vào: %2.")
            .arg(selected.size())
            .arg(side.energy_target_combo->currentText()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;

    const auto [updated, errors] = apply_batch_tags(selected, changes, analysis, dialog.cover_change());
    history.save();
    show_selected_details();
    finish_file_action(analysis.empty() ? u8("Đã sửa TAG hàng loạt cho") : u8("Đã sửa TAG + phân tích hàng loạt cho"),
                       updated, errors);
}

// Uses the batch tag dialog in its cover-only form and follows the same path as batch_edit_tags():
// select, choose, confirm, write, save the history.
void MainWindow::batch_change_cover() {
    const QString title = u8("Thay Cover hàng loạt");
    const auto selected = batch_selection(title, u8("Hãy chờ phân tích xong trước khi thay Cover."));
    if (selected.empty()) return;

    BatchTagDialog::Options options;
    options.cover_only = true;
    BatchTagDialog dialog(static_cast<int>(selected.size()), options, this);
    if (dialog.exec() != QDialog::Accepted) return;
    // The dialog can be accepted without a choice of cover. Without this check the tracks would be
    // marked as having a replaced cover although nothing was chosen.
    if (!dialog.cover_changed()) {
        QMessageBox::information(this, title, u8("Hãy chọn ảnh mới hoặc bấm Xóa cover."));
        return;
    }
    const auto answer = QMessageBox::question(
        this, u8("Xác nhận thay Cover"),
        u8("Bạn muốn thay Cover cho %1 track đã chọn?\n\nAudio stream sẽ được giữ nguyên.").arg(selected.size()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;

    const auto [updated, errors] = apply_batch_cover(selected, dialog.cover_change());
    history.save();
    finish_file_action(u8("Đã thay Cover cho"), updated, errors);
}

// Passes an empty change map along with the cover, so no text field is asked to change. Status,
// error and row are updated after the write returns, and an exception from it skips them, so a
// failed file keeps its earlier state in the record.
std::pair<int, QStringList> MainWindow::apply_batch_cover(const std::vector<core::TrackResult*>& tracks,
                                                         const core::CoverChange& cover) {
    const auto change = jobs.changes().scope(core::journal::BatchCommand::BatchCover, u8("Thay Cover hàng loạt"));
    return detail::run_file_batch(this, u8("Đang thay Cover hàng loạt"), tracks, [&](core::TrackResult& record) {
        core::write_metadata_patch(record.path, {}, cover);
        record.status = core::TrackStatus::BatchCoverReplaced;
        record.error.clear();
        render_row(record);
        return true;
    });
}

core::BatchRenamePlan MainWindow::plan_batch_rename_live(const std::vector<core::TrackResult*>& tracks,
                                                         const core::BatchRenameSpec& spec) {
    // Planning reads every file's tags: it runs beside the event loop on copies of the records.
    std::vector<core::TrackResult> copies;
    copies.reserve(tracks.size());
    for (const auto* t : tracks) copies.push_back(*t);
    // The copies are moved into the task and spec is captured by value, so the task shares nothing
    // with the list or the caller while the event loop keeps handling input.
    return run_beside_event_loop(this, u8("Đang đọc tag để lập tên mới"), [copies = std::move(copies), spec] {
        return core::plan_batch_rename(copies, spec);
    });
}

// Turns the plan into path pairs, stops the player on files that will move, then runs the renames
// step by step and carries the results into the records. The plan has to be in the same order as
// tracks, because a step reports its file by index.
std::pair<int, QStringList> MainWindow::apply_batch_rename(const std::vector<core::TrackResult*>& tracks,
                                                          const core::BatchRenamePlan& plan) {
    const auto change = jobs.changes().scope(core::journal::BatchCommand::BatchRename, u8("Đổi tên hàng loạt"));
    // Entries whose name stays the same are kept in the list. Leaving them out would shift the
    // positions, and step.index would then point at the wrong record.
    std::vector<std::pair<fs::path, fs::path>> moves;
    moves.reserve(plan.size());
    for (const auto& [track, destination] : plan) moves.emplace_back(track.path, destination);
    // The player lets go of a file before it is renamed, and forgets it (its reports would name
    // a path that no longer exists).
    for (const auto& [track, destination] : plan)
        if (track.path != destination) stop_player_for(track, true);
    // An optional lets the run be built inside the try block and used after it. If construction
    // throws, the method returns a count of 0 and that one message before any step has run.
    std::optional<core::BatchRenameRun> run;
    try {
        run.emplace(std::move(moves));
    } catch (const std::exception& e) {
        return {0, {QString::fromStdString(e.what())}};
    }
    BatchProgress batch_progress(this, u8("Đang đổi tên hàng loạt"), static_cast<int>(run->total()));
    int renamed = 0;
    QStringList errors;
    // Cancel is looked at between steps, so the outcomes of a finished step are still carried into
    // the records. Files renamed before the cancel keep their new names and are counted in the
    // result.
    while (!run->done() && !batch_progress.cancelled()) {
        for (const auto& step : run->step()) {
            core::TrackResult* record = tracks[step.index];
            switch (step.outcome) {
                case core::BatchRenameStep::Outcome::Failed:
                    errors << error_line(step.path, step.error);
                    break;
                // A file that keeps its name is neither an error nor part of the renamed count.
                case core::BatchRenameStep::Outcome::Unchanged:
                    break;
                case core::BatchRenameStep::Outcome::Renamed: {
                    // The old key must be taken before the path is overwritten, because
                    // replace_result_key() needs the former key together with the updated record
                    // to move the list entry to its new key.
                    const QString old_key = TrackList::key_of(*record);
                    record->path = resolved_path(step.path);
                    record->status = core::TrackStatus::BatchRenamed;
                    record->error.clear();
                    record = replace_result_key(old_key, *record);
                    ++renamed;
                    break;
                }
            }
        }
        batch_progress.advance(static_cast<int>(run->finished()));
    }
    return {renamed, errors};
}

// Goes from the rule to a plan, from the plan to a preview, and renames after the user applies it.
// The same selected vector serves planning and renaming, which keeps the plan's order in step with
// the records.
void MainWindow::batch_rename() {
    const QString title = u8("Đổi tên hàng loạt");
    const auto selected = batch_selection(title, u8("Hãy chờ phân tích xong trước khi đổi tên."));
    if (selected.empty()) return;

    BatchRenameDialog dialog(static_cast<int>(selected.size()), this);
    if (dialog.exec() != QDialog::Accepted) return;
    const core::BatchRenamePlan plan = plan_batch_rename_live(selected, dialog.spec());

    QMessageBox preview(QMessageBox::Question, u8("Preview Batch Rename"), batch_rename_preview_text(plan),
                        QMessageBox::NoButton, this);
    auto* apply = preview.addButton(QStringLiteral("Apply Rename"), QMessageBox::AcceptRole);
    preview.addButton(u8("Hủy"), QMessageBox::RejectRole);
    preview.exec();
    // The buttons are custom ones, so the clicked button is compared and not the return value of
    // exec(). Closing the box or pressing Escape does not yield apply and therefore cancels.
    if (preview.clickedButton() != apply) return;

    const auto [renamed, errors] = apply_batch_rename(selected, plan);
    history.save();
    show_selected_details();
    finish_file_action(u8("Đã đổi tên"), renamed, errors);
}

}  // namespace sorvana::gui
