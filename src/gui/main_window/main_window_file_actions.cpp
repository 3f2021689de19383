// Main window file actions: the track context menu and its enabled rules, showing the folder,
// saving a copy, copying and moving into a folder, removing tags, deleting files, removing
// tracks from the list and clearing it. Every command tries every selected track and reports
// the failures together; long ones run one file at a time under a progress dialog.
#include "gui/main_window/main_window.h"
#include "gui/main_window/main_window_internal.h"

#include "core/metadata/analysis_tags.h"
#include "core/metadata/file_transfer.h"
#include "gui/platform/file_manager.h"
#include "gui/widgets/context_menu.h"
#include "gui/widgets/drop_table.h"
#include "gui/widgets/player_bar.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

namespace sorvana::gui {

namespace fs = std::filesystem;

using detail::file_exists;
using detail::file_name_text;
using detail::u8;

namespace {

// "• {file name}" for the first `shown` records, then "… và {rest} file khác".
QString preview_names(const std::vector<core::TrackResult*>& records, std::size_t shown) {
    // With 10 records and `shown` 8 this gives eight bullet lines and then "… và 2 file khác";
    // with 8 or fewer the tail line is left out, and an empty list gives an empty string.
    QStringList lines;
    for (std::size_t i = 0; i < records.size() && i < shown; ++i) lines << u8("• ") + file_name_text(records[i]->path);
    if (records.size() > shown) lines << u8("… và %1 file khác").arg(records.size() - shown);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

// The selection, the missing count and the idle state are read once, here, so the enabled flags
// describe the moment the menu was built. The caller takes the returned menu and has to delete it.
QMenu* MainWindow::build_track_context_menu() {
    const auto selected = selected_results();
    // Looks at the disk once per selected record instead of trusting a stored status, so a file
    // that vanished a moment ago already counts as missing.
    const auto missing = static_cast<std::size_t>(std::count_if(
        selected.begin(), selected.end(), [](const core::TrackResult* record) { return !file_exists(record->path); }));
    const bool idle = !jobs.busy();

    auto* menu = new ContextMenu(this);
    menu->setToolTipsVisible(true);
    // Returns the action so that a caller can chain a shortcut or an object name onto it. Passing
    // `this` as the connection's context ends the connection with the window.
    auto add = [this, menu](const char* text, std::function<void()> command, bool enabled, const char* tip = nullptr) {
        QAction* action = menu->addAction(u8(text));
        action->setEnabled(enabled);
        if (tip) action->setToolTip(u8(tip));
        connect(action, &QAction::triggered, this, std::move(command));
        return action;
    };
    add("Mở thư mục chứa bài", [this] { open_selected_folder(); }, true);
    // Relocating replaces one record's file, so it needs exactly one selected track and that track
    // must be missing. The folder scan below only needs one missing file somewhere in the
    // selection: with 3 selected and 1 missing, this entry is disabled and the scan is enabled.
    add("Tìm lại file…", [this] { relocate_selected_missing_file(); }, idle && selected.size() == 1 && missing == 1,
        "Chọn đúng một file mới để thay cho file đang mất.");
    add("Tự động tìm file trong thư mục…", [this] { relink_selected_missing_files(); }, idle && missing > 0,
        "Quét một thư mục, lập chỉ mục một lần rồi ghép các file đang mất.");
    // Opening a folder changes no track, so this entry, like the first one, does not wait for
    // running jobs to end.
    add("Mở thư mục cũ", [this] { open_old_selected_folder(); }, missing > 0);
    add("Lưu bản sao thành…", [this] { save_selected_copy_as(); }, idle);
    add("Sao chép bài tới thư mục…", [this] { copy_selected_to_folder(); }, idle);
    add("Di chuyển bài tới thư mục…", [this] { move_selected_to_folder(); }, idle);
    menu->addSeparator();
    add("Phân tích lại nhạc", [this] { reanalyze_selected(); }, idle);
    add("Sửa tên bài…", [this] { edit_selected_filename(); }, idle);
    add("Sửa Key / BPM / Energy…", [this] { edit_selected_tag(); }, idle);
    add("Ghi lại tag (Re-tag)", [this] { tag_selected(); }, idle);
    add("Hoàn tác lượt thay đổi gần nhất", [this] { undo_last_batch(); }, idle,
        "Trả lại tên và tag cho các file của lượt ghi/đổi tên gần nhất.")
        ->setShortcut(QKeySequence::Undo);
    menu->addSeparator();
    add("Sửa TAG hàng loạt…", [this] { batch_edit_tags(); }, idle);
    add("Thay Cover hàng loạt…", [this] { batch_change_cover(); }, idle);
    add("Đổi tên hàng loạt…", [this] { batch_rename(); }, idle);
    menu->addSeparator();
    add("Xóa khỏi danh sách app", [this] { remove_selected_from_app(); }, idle);
    add("Xóa toàn bộ tag…", [this] { remove_all_tags_selected(); }, idle);
    add("Xóa hẳn file khỏi máy…", [this] { delete_selected_files(); }, idle,
        "Xóa vĩnh viễn khỏi máy; thao tác này không thể hoàn tác.")
        ->setObjectName(ContextMenu::DANGER_ACTION);
    return menu;
}

// `position` is in viewport coordinates, which is what rowAt() expects and what mapToGlobal()
// converts below.
void MainWindow::show_track_context_menu(const QPoint& position) {
    const int row = table->rowAt(position.y());
    // rowAt() gives -1 for a click in the empty area below the last row, and no menu opens there.
    if (row < 0) return;
    const QTableWidgetItem* track = table->item(row, COL_TRACK);
    // A right click inside the selection keeps it, so the command acts on every selected track; a
    // click on any other row replaces the selection with that row. This has to come before the
    // menu is built, because the enabled rules read the selection.
    if (track == nullptr || !track->isSelected()) {
        table->clearSelection();
        table->selectRow(row);
    }
    // The menu is also a child of the window, so without this owner each right click would leave
    // one more menu alive until the window closes. exec() blocks until the menu is closed.
    std::unique_ptr<QMenu> menu(build_track_context_menu());
    menu->exec(table->viewport()->mapToGlobal(position));
}

// Only the first selected track is shown, however many are selected.
void MainWindow::open_selected_folder() {
    const auto selected = selected_results();
    if (selected.empty()) return;
    const fs::path& path = selected.front()->path;
    if (!file_exists(path)) {
        QMessageBox::warning(this, u8("Không tìm thấy file"), detail::path_qtext(path));
        return;
    }
    reveal_in_file_manager(detail::path_qtext(path), this, [this](const QString& error) {
        QMessageBox::warning(this, u8("Không mở được thư mục"), error);
    });
}

void MainWindow::save_selected_copy_as() {
    const auto selected = selected_results();
    if (selected.empty()) return;
    const QString title = u8("Lưu bản sao");
    if (selected.size() > 1) {
        QMessageBox::information(this, title, u8("Hãy chọn một bài để dùng Lưu bản sao thành…"));
        return;
    }
    // Held by value, so the source path stays the same whatever happens to the record while the
    // dialogs run their own event loops.
    const fs::path source = selected.front()->path;
    // extension() keeps its dot, so "song.mp3" gives ".mp3" and the dialog filter becomes "Audio
    // (*.mp3)".
    const QString suffix = detail::path_qtext(source.extension());
    // The overwrite question is this command's own (it names the file), so the dialog asks none.
    const QString chosen = QFileDialog::getSaveFileName(
        this, u8("Lưu bản sao bài nhạc"), detail::path_qtext(source), u8("Audio (*%1);;Tất cả file (*)").arg(suffix),
        nullptr, QFileDialog::DontConfirmOverwrite);
    if (chosen.isEmpty()) return;
    const fs::path target = core::path_from_text(chosen.toStdString());
    // Comes before the existence check, because choosing the source itself would otherwise lead to
    // a question about overwriting the original.
    if (core::same_file(source, target)) {
        QMessageBox::warning(this, title, u8("Hãy chọn tên hoặc vị trí khác file gốc."));
        return;
    }
    // When the copy below is reached with this flag true, the user has already answered Yes.
    // Saving under a new name passes false.
    const bool exists = file_exists(target);
    if (exists) {
        const auto answer = QMessageBox::question(this, u8("Ghi đè file?"),
                                                  u8("%1 đã tồn tại. Ghi đè?").arg(file_name_text(target)),
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
    }
    try {
        // The scope has to be a named object: it lives until the end of the try block and so spans
        // the copy, while a temporary would end before the copy starts.
        const auto change = jobs.changes().scope(core::journal::BatchCommand::CopyMove, u8("Lưu bản sao (ghi đè)"));
        core::copy_file_exact(source, target, exists);
        set_status(u8("Đã lưu bản sao: ") + file_name_text(target));
    } catch (const std::exception& e) {
        QMessageBox::critical(this, u8("Không lưu được bản sao"), QString::fromUtf8(e.what()));
    }
}

void MainWindow::copy_selected_to_folder() {
    const auto selected = selected_results();
    if (selected.empty()) return;
    const QString folder = QFileDialog::getExistingDirectory(this, u8("Chọn thư mục nhận bản sao"),
                                                             detail::path_qtext(selected.front()->path.parent_path()));
    if (folder.isEmpty()) return;
    const fs::path target_folder = core::path_from_text(folder.toStdString());
    // The step returns true whenever the copy does not throw, so `copied` is the number of files
    // copied. The records keep their paths, which is why no key changes and no history save
    // follows.
    const auto [copied, errors] =
        detail::run_file_batch(this, u8("Đang sao chép"), selected, [&](const core::TrackResult& record) {
            core::copy_into_folder(record.path, target_folder);
            return true;
        });
    finish_file_action(u8("Đã sao chép"), copied, errors);
}

// Each moved file goes through three stages: the file on disk, then the path fields of its record,
// then its key in the track list. A throw from the move leaves the record untouched, still
// pointing at the old path.
void MainWindow::move_selected_to_folder() {
    const auto selected = selected_results();
    if (selected.empty()) return;
    const QString folder = QFileDialog::getExistingDirectory(this, u8("Chọn thư mục đích"),
                                                             detail::path_qtext(selected.front()->path.parent_path()));
    if (folder.isEmpty()) return;
    const fs::path target_folder = core::path_from_text(folder.toStdString());
    // Opened only after a folder was chosen, so a cancelled dialog starts no change, and kept to
    // the end of the function so that all moves of this batch fall into one scope.
    const auto change = jobs.changes().scope(core::journal::BatchCommand::CopyMove, u8("Di chuyển bài"));
    const auto [moved, errors] =
        detail::run_file_batch(this, u8("Đang di chuyển"), selected, [&](core::TrackResult& record) {
            // A file already in the chosen folder stays where it is (neither moved nor an error).
            if (core::same_file(record.path.parent_path(), target_folder)) return false;
            // Playback stops before the move because some systems refuse to move a file that is
            // still open.
            stop_player_for(record);
            const auto target = core::move_into_folder(record.path, target_folder);
            // An empty result is a skip: the file is neither counted as moved nor listed as an
            // error, and its record stays as it was.
            if (!target) return false;
            // The old key must be read before `path` is overwritten; afterwards key_of() would
            // work from the new path and the existing entry could not be looked up.
            const QString old_key = TrackList::key_of(record);
            record.path = *target;
            record.original_path = *target;
            record.status = core::TrackStatus::Moved;
            replace_result_key(old_key, record);
            return true;
        });
    show_selected_details();
    finish_file_action(u8("Đã di chuyển"), moved, errors);
}

void MainWindow::remove_selected_from_app() {
    const auto selected = selected_results();
    if (selected.empty()) return;
    remove_results_from_table(selected);
    set_status(u8("Đã xóa khỏi danh sách app"));
}

// Shared by the list-only removal and by file deletion. The order is fixed: stop playback, note
// the rows, erase the records, remove the table rows, then refresh the view. Callers must not use
// the record pointers afterwards.
void MainWindow::remove_results_from_table(const std::vector<core::TrackResult*>& selected) {
    if (selected.empty()) return;
    for (const core::TrackResult* record : selected) stop_player_for(*record);
    std::vector<int> rows;
    // No table row is removed inside this loop, so all collected numbers refer to the same table
    // layout. A record without a row gives a negative number and is only erased from the list.
    for (const core::TrackResult* record : selected) {
        const QString key = TrackList::key_of(*record);  // before the record goes
        const int row = track_list.row_of(key);
        if (row >= 0) rows.push_back(row);
        track_list.erase(key);
    }
    // Rows go from the bottom up: for rows 2 and 5, removing 2 first would shift the other to 4,
    // and the call for 5 would hit the wrong track. unique() only drops neighbouring duplicates,
    // so it relies on the sort.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int row : rows) table->removeRow(row);
    // The list receives the same descending, duplicate-free numbers, counted as the rows stood
    // before removal.
    track_list.rows_removed(rows);
    if (track_list.empty()) {
        reset_details();
        card.track_title->setText(u8("Chọn một bài nhạc để xem chi tiết"));
    }
    filter_tracks(search_input->text());
    selection_changed();
    history.save();
}

void MainWindow::remove_all_tags_selected() {
    const auto selected = selected_results();
    if (selected.empty()) return;
    const auto answer = QMessageBox::warning(
        this, u8("Xóa toàn bộ tag?"),
        u8("Xóa toàn bộ metadata (Title, Artist, Artwork, Key, BPM, Energy…) khỏi %1 file?\nWaveform không bị thay đổi.")
            .arg(selected.size()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    const auto change = jobs.changes().scope(core::journal::BatchCommand::RemoveTags, u8("Xóa toàn bộ tag"));
    // The status changes and the row is redrawn only after the tags are gone, so a file that fails
    // keeps its old status and appears among the errors.
    const auto [cleared, errors] =
        detail::run_file_batch(this, u8("Đang xóa tag"), selected, [this](core::TrackResult& record) {
            core::remove_all_tags(record.path);
            record.status = core::TrackStatus::TagsRemoved;
            render_row(record);
            return true;
        });
    history.save();
    finish_file_action(u8("Đã xóa tag"), cleared, errors);
}

void MainWindow::delete_selected_files() {
    const auto selected = selected_results();
    if (selected.empty()) return;
    const auto answer = QMessageBox::warning(
        this, u8("Xóa hẳn file khỏi máy?"),
        u8("Thao tác này không thể hoàn tác và không đưa vào Thùng rác:\n\n") + preview_names(selected, 8),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    // Collects only the files that were really deleted. Tracks that failed, or were not reached
    // after a cancel, therefore stay in the list.
    std::vector<core::TrackResult*> deleted;
    const auto errors = detail::run_file_batch(this, u8("Đang xóa file"), selected, [&](core::TrackResult& record) {
                            stop_player_for(record);
                            core::delete_file(record.path);
                            deleted.push_back(&record);
                            return true;
                        }).second;
    // The records are erased after the batch rather than inside the step, because the batch still
    // reads a record's path when it reports an error. An empty list returns at once.
    remove_results_from_table(deleted);
    finish_file_action(u8("Đã xóa vĩnh viễn"), static_cast<int>(deleted.size()), errors);
}

// Refuses to run during a job, whichever control calls it. An already empty list skips the
// question but still resets the details, the filter and the status.
void MainWindow::clear_tracks() {
    if (jobs.busy()) return;
    if (!track_list.empty()) {
        const auto answer = QMessageBox::question(
            this, u8("Xác nhận xóa danh sách"),
            u8("Bạn có chắc muốn xóa toàn bộ %1 bài khỏi danh sách?\n\nFile nhạc trên máy sẽ không bị xóa.")
                .arg(track_list.size()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
    }
    // The player stops before the records go, so playback does not outlast the list it came from.
    player_bar->stop();
    track_list.clear();
    table->setRowCount(0);
    reset_details();
    card.track_title->setText(u8("Chọn một bài nhạc để xem chi tiết"));
    progress->hide();
    filter_tracks(search_input->text());
    selection_changed();
    set_status(u8("Đã xóa danh sách"));
    history.save();
}

}  // namespace sorvana::gui
