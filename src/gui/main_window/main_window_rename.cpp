// Main window renames and tag rewrites of the selected tracks: one file name typed by hand, the
// rename pattern over the analysed tracks (tags first when asked), undoing a pattern rename, and
// writing the analysis tags again. Keys follow every rename; the player lets go of a file
// before it is renamed by hand.
#include "gui/main_window/main_window.h"
#include "gui/main_window/main_window_internal.h"

#include "core/metadata/analysis_tags.h"
#include "core/metadata/rename.h"
#include "gui/widgets/checkmark_box.h"

#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>

#include <filesystem>

namespace sorvana::gui {

namespace fs = std::filesystem;

using detail::error_line;
using detail::file_exists;
using detail::file_name_text;
using detail::u8;

// Renames the file of exactly one selected track. A missing file has to be found again first, and
// the dialog opens only if the path exists after that offer.
void MainWindow::edit_selected_filename() {
    const auto selected = selected_results();
    const QString title = u8("Sửa tên bài");
    if (selected.empty()) {
        QMessageBox::information(this, title, u8("Hãy chọn một bài nhạc."));
        return;
    }
    if (selected.size() > 1) {
        QMessageBox::information(this, title, u8("Mỗi lần chỉ sửa tên một bài để tránh nhầm file."));
        return;
    }
    core::TrackResult* record = selected.front();
    if (!file_exists(record->path)) {
        mark_missing(*record);
        if (!offer_relocate(*record) || !file_exists(record->path)) return;
    }
    wait_for_quality_scans();
    bool accepted = false;
    // Only the stem is edited; the extension is shown in the prompt and stays. For "song.mp3" the
    // field starts with "song" and the prompt names ".mp3". Cancelling leaves before the change
    // scope opens and before the player is stopped.
    const QString stem = QInputDialog::getText(
        this, u8("Sửa tên bài nhạc"), u8("Tên file mới (giữ nguyên %1):").arg(detail::path_qtext(record->path.extension())),
        QLineEdit::Normal, detail::path_qtext(record->path.stem()), &accepted);
    if (!accepted) return;
    try {
        // The scope is kept in a named variable so that it lives until the end of the try block
        // and covers the whole rename; an unnamed temporary would end on this line.
        const auto change = jobs.changes().scope(core::journal::BatchCommand::Rename, u8("Sửa tên bài"));
        stop_player_for(*record, true);
        // Taken before the rename, which changes the path the key is made from. The record
        // returned for the new key then replaces the local pointer, so the title and status show
        // the new name.
        const QString old_key = TrackList::key_of(*record);
        core::rename_track_to(*record, stem.toStdString());
        record = replace_result_key(old_key, *record);
        card.track_title->setText(file_name_text(record->path));
        set_status(u8("Đã sửa tên: ") + file_name_text(record->path));
    } catch (const std::exception& e) {
        QMessageBox::warning(this, u8("Không sửa được tên"), QString::fromUtf8(e.what()));
    }
}

// Writes the tags again to the analysed tracks of the selection, after a question that names the
// target field and the number of files. The change scope opens only once the user has agreed.
void MainWindow::tag_selected() {
    const auto live = live_analysed_selection(u8("Ghi tag"));
    if (live.empty()) return;
    const auto answer = QMessageBox::question(this, u8("Xác nhận ghi tag"),
                                              u8("Ghi Key/BPM và Energy vào %1 của %2 file?")
                                                  .arg(side.energy_target_combo->currentText())
                                                  .arg(live.size()),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes) return;
    const auto change = jobs.changes().scope(core::journal::BatchCommand::WriteTags, u8("Ghi tag"));
    // The lambda runs once for each record and asks for the energy target and tag style there,
    // from the combo box and the settings.
    const auto [written, errors] = write_files_batch(
        u8("Đang ghi tag"), live, [this](core::TrackResult& record) { core::write_tags(record, energy_target(), tag_style()); });
    history.save();
    finish_file_action(u8("Đã ghi tag"), written, errors);
}

// Previews, confirms and runs the pattern rename. Pattern, zero padding and key format are read
// once before the preview, so the batch builds names from the same values the user was shown.
void MainWindow::rename_selected() {
    const auto live = live_analysed_selection(u8("Đổi tên"));
    if (live.empty()) return;

    const std::string pattern = side.pattern_combo->currentText().toStdString();
    const bool zero_pad = side.zero_pad_check->isChecked();
    // Text that names no key format falls back to Camelot, the same default rename_key_format()
    // gives for an empty choice.
    const core::KeyFormat key_format =
        core::state_from_text<core::KeyFormat>(rename_key_format().toStdString()).value_or(core::KeyFormat::Camelot);
    // Shows the first five names and a count for the rest: twelve tracks give five lines and "7
    // others". A name that can't be built shows its error in the list, but the track stays in the
    // batch.
    QStringList preview;
    for (std::size_t i = 0; i < live.size() && i < 5; ++i) {
        try {
            preview << u8("• ") + file_name_text(core::build_renamed_path(*live[i], pattern, zero_pad, std::nullopt, key_format));
        } catch (const std::exception& e) {
            preview << u8("• ") + error_line(live[i]->path, e.what());
        }
    }
    if (live.size() > 5) preview << u8("… và %1 file khác").arg(live.size() - 5);
    const auto answer = QMessageBox::question(
        this, u8("Xác nhận đổi tên"),
        u8("Tên mới dự kiến:\n\n%1\n\nKhông ghi đè file trùng tên. Tiếp tục?").arg(preview.join(QLatin1Char('\n'))),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes) return;

    const bool write_tags = side.write_tags_check->isChecked();
    const auto change = jobs.changes().scope(core::journal::BatchCommand::Rename, u8("Đổi tên theo mẫu"));
    // The first callback does the work for one record, the second runs for a record that failed. A
    // file that fails adds to the errors and the batch reports both totals at the end.
    const auto [renamed, errors] = detail::run_file_batch(
        this, u8("Đang đổi tên"), live,
        [&](core::TrackResult& record) {
            // The old key is needed twice after the rename: to move the list entry and to clear
            // the pending mark.
            const QString old_key = TrackList::key_of(record);
            if (write_tags) core::write_tags(record, energy_target(), tag_style());
            core::rename_track(record, pattern, zero_pad, std::nullopt, key_format);
            replace_result_key(old_key, record);
            // Pending marks are held by key. When tags were written, the marks under the new and
            // the old name both go, so none is left behind for a name no longer in use; without a
            // tag write the new name is marked instead.
            if (write_tags) {
                track_list.clear_pending(TrackList::key_of(record));
                track_list.clear_pending(old_key);
            } else {
                track_list.mark_pending(TrackList::key_of(record));
            }
            render_row(record);
            return true;
        },
        // A failed tag write skips the rename; the record keeps the key it has now.
        [this](core::TrackResult& record) {
            track_list.mark_pending(TrackList::key_of(record));
            render_row(record);
        });
    history.save();
    show_selected_details();
    finish_file_action(u8("Đã đổi tên"), renamed, errors);
}

// Takes each selected track back to its name before the pattern rename. A failure is collected
// with its path and the loop goes on, so one locked file doesn't hold up the others.
void MainWindow::undo_selected() {
    const auto selected = selected_results();
    const auto change = jobs.changes().scope(core::journal::BatchCommand::Rename, u8("Khôi phục tên gốc"));
    QStringList errors;
    int restored = 0;
    for (core::TrackResult* record : selected) {
        const QString old_key = TrackList::key_of(*record);
        // A copy, because undo_rename() may change the record's path. Comparing the two tells a
        // real restore from a track that had nothing to undo: three selected with one never
        // renamed reports two restored.
        const fs::path before = record->path;
        try {
            core::undo_rename(*record);
            if (record->path != before) {
                replace_result_key(old_key, *record);
                ++restored;
            } else {
                // The path didn't change, so the old key still finds the row and repainting is
                // enough.
                render_row(track_list.row_of(old_key), *record);
            }
        } catch (const std::exception& e) {
            errors << error_line(record->path, e.what());
        }
    }
    history.save();
    show_selected_details();
    finish_file_action(u8("Đã khôi phục"), restored, errors);
}

}  // namespace sorvana::gui
