// Main window relinking: finding a missing track's file again by hand (checked against the old
// name and duration), by scanning a folder (indexed once, matched by name signature and
// duration beside the event loop, doubtful pairs confirmed), and opening the old folder.
#include "gui/main_window/main_window.h"
#include "gui/main_window/main_window_internal.h"

#include "core/text/audio_paths.h"
#include "core/relink/relink.h"
#include "dsp/rounding.h"
#include "gui/platform/file_manager.h"
#include "gui/widgets/batch_progress.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <filesystem>

namespace sorvana::gui {

namespace fs = std::filesystem;

using core::resolved_path;
using detail::file_exists;
using detail::file_name_text;
using detail::u8;

namespace {

// Only builds the path; nothing checks that the folder exists. Both file dialogs use it as a
// starting point and nothing else depends on it.
QString music_folder() { return QDir::home().filePath(QStringLiteral("Music")); }

// "84%": the score as a whole percentage.
QString percent_text(double score) { return QString::number(dsp::round_to_int(score * 100.0)) + "%"; }

}  // namespace

// Asks what to do about a missing file and returns true only when the track has a file again. Both
// searches work on the current selection and not on `result`, so the record passed in has to be
// one of the selected tracks. Cancelling or closing the box returns false and changes nothing.
bool MainWindow::offer_relocate(core::TrackResult& result) {
    QMessageBox box(QMessageBox::Warning, u8("Không tìm thấy file gốc"),
                    u8("Không tìm thấy file gốc:\n") + detail::path_qtext(result.path), QMessageBox::NoButton, this);
    box.setInformativeText(u8("Bạn có thể chọn lại file hoặc quét một thư mục để tự tìm."));
    QPushButton* by_hand = box.addButton(u8("Tìm file"), QMessageBox::AcceptRole);
    QPushButton* by_folder = box.addButton(u8("Tự động tìm"), QMessageBox::ActionRole);
    box.addButton(u8("Hủy"), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == by_hand) return relocate_selected_missing_file();
    if (box.clickedButton() == by_folder) {
        // The folder scan returns nothing and shows its own summary, so success is read from the
        // record: relinking writes the new path into it, and that path is tested next.
        relink_selected_missing_files();
        return file_exists(result.path);
    }
    return false;
}

// Works on the first selected track only. The track's file may be gone; what counts is whether its
// parent folder is still there.
void MainWindow::open_old_selected_folder() {
    const auto selected = selected_results();
    if (selected.empty()) return;
    const fs::path folder = selected.front()->path.parent_path();
    // With an error code, a drive that is gone or a folder that can't be read counts as "not a
    // directory" instead of throwing out of the handler.
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        QMessageBox::information(this, u8("Thư mục cũ không còn"), u8("Không còn thư mục:\n") + detail::path_qtext(folder));
        return;
    }
    // An empty string means the folder opened; any other text is the reason and goes straight into
    // the warning.
    const QString failure = open_folder(detail::path_qtext(folder));
    if (!failure.isEmpty()) QMessageBox::warning(this, u8("Không mở được thư mục cũ"), failure);
}

// Points one missing track at a file picked by the user and returns true once the record has been
// moved. Selected tracks whose files exist are ignored: three selected with one missing goes
// ahead, while two missing are refused, because one chosen file can't stand for both.
bool MainWindow::relocate_selected_missing_file() {
    std::vector<core::TrackResult*> missing;
    for (core::TrackResult* record : selected_results())
        if (!file_exists(record->path)) missing.push_back(record);
    const QString title = u8("Tìm lại file");
    if (missing.size() != 1) {
        QMessageBox::information(this, title, u8("Hãy chọn đúng một track đang mất file."));
        return false;
    }
    core::TrackResult& record = *missing.front();
    const QString chosen =
        QFileDialog::getOpenFileName(this, u8("Chọn file mới cho track"), music_folder(), detail::audio_file_filter());
    if (chosen.isEmpty()) return false;
    // Resolved before any test, because this same form is checked on disk, looked up in the list
    // and finally stored as the record's path.
    const fs::path target = resolved_path(core::path_from_text(chosen.toStdString()));
    if (!file_exists(target)) {
        QMessageBox::warning(this, u8("File không hợp lệ"), u8("File đã chọn không còn tồn tại."));
        return false;
    }
    // The list is keyed by path: a file another track already stands for cannot be a second track.
    if (track_list.contains(detail::path_qtext(target))) {
        QMessageBox::warning(this, u8("File không hợp lệ"), u8("File đã chọn đang thuộc một track khác trong danh sách."));
        return false;
    }
    // A low score is only a warning here, since the user picked the file: Yes still relinks,
    // though No is the preselected answer. The folder scan is stricter and drops such pairs
    // without asking. A score of 0.42 is shown as 42%.
    const double score = core::relink_confidence(record, target);
    if (score < core::RELINK_ACCEPT_THRESHOLD) {
        const auto answer = QMessageBox::warning(
            this, u8("File có vẻ không khớp"),
            u8("Tên hoặc thời lượng không giống file cũ (confidence %1).\nBạn vẫn muốn thay đường dẫn thủ công không?")
                .arg(percent_text(score)),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) return false;
    }
    // The key follows the record's path, so it has to be taken before the path changes;
    // replace_result_key() needs the old key to find the entry to move.
    const QString old_key = TrackList::key_of(record);
    record.path = target;
    record.original_path = target;
    // An analysed track keeps its results and becomes Relinked; one without an analysis goes back
    // to Pending. The old error text is cleared, as it belonged to the lost file.
    record.status = record.analyzed() ? core::TrackStatus::Relinked : core::TrackStatus::Pending;
    record.error.clear();
    // From here on the record returned by the list is used, not the reference taken before its key
    // changed.
    core::TrackResult* stored = replace_result_key(old_key, record);
    schedule_quality_scan(*stored);
    history.save();
    render_row(*stored);
    show_selected_details();
    set_status(u8("Đã tìm lại: ") + file_name_text(target));
    return true;
}

// Collects the missing tracks of the selection, lets a worker match them against the files below a
// chosen folder, then applies the matches one by one on this thread. Each match is scored again
// before it is accepted, and the summary is shown even when nothing was found.
void MainWindow::relink_selected_missing_files() {
    std::vector<core::TrackResult*> missing;
    for (core::TrackResult* record : selected_results())
        if (!file_exists(record->path)) missing.push_back(record);
    if (missing.empty()) {
        QMessageBox::information(this, u8("Tìm lại file"), u8("Các file đang chọn vẫn tồn tại ở vị trí cũ."));
        return;
    }
    // The dialog opens in the first old folder that still exists, else in the music folder. If the
    // first track's folder is gone but the second's remains, it opens in the second's, and later
    // tracks aren't looked at.
    QString start = music_folder();
    for (const core::TrackResult* record : missing) {
        std::error_code error;
        if (fs::is_directory(record->path.parent_path(), error)) {
            start = detail::path_qtext(record->path.parent_path());
            break;
        }
    }
    const QString folder = QFileDialog::getExistingDirectory(this, u8("Chọn thư mục để tìm lại file nhạc"), start);
    if (folder.isEmpty()) return;
    const int count = static_cast<int>(missing.size());
    set_status(u8("Đang tìm lại %1 file…").arg(count));

    // The folder walk, the index and the matching run beside the event loop on copies.
    std::vector<core::TrackResult> lost;
    // `missing` keeps the pointers through which the results are written back; the worker gets
    // full copies of those records instead.
    lost.reserve(missing.size());
    for (const core::TrackResult* record : missing) lost.push_back(*record);
    // The whole list is copied, not just the lost tracks, because the taken paths handed to the
    // index are worked out from both.
    std::vector<core::TrackResult> everyone = track_list.values();
    const fs::path root = core::path_from_text(folder.toStdString());
    core::RelinkMatches matches;
    try {
        // The lambda captures values only and not the window, so the scan has no access to the
        // live list. An exception ends the run before any record has changed, which is why the
        // status then reads 0 of the count.
        matches = run_beside_event_loop(this, u8("Đang quét thư mục"), [root, lost, everyone = std::move(everyone)] {
            const auto candidates = core::expand_audio_paths({root});
            core::RelinkIndex index(candidates, core::relink_taken_paths(everyone, lost));
            return index.match(lost);
        });
    } catch (const std::exception& e) {
        QMessageBox::warning(this, u8("Tìm lại file"), QString::fromStdString(e.what()));
        set_status(u8("Đã tìm lại 0/%1 file").arg(count));
        return;
    }

    QStringList relinked;
    int repaired = 0;
    for (int i = 0; i < count; ++i) {
        core::TrackResult* record = missing[static_cast<std::size_t>(i)];
        set_status(u8("Đang ghép file %1/%2…").arg(i + 1).arg(count));
        // The status line repaints; clicks and keys wait until the records are settled.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        // Matches are keyed by the text of the old path, so the lookup must come before the
        // record's path is overwritten. A track without an entry stays as it was.
        const auto match = matches.find(core::path_text(record->path));
        if (match == matches.end()) continue;
        const fs::path& candidate = match->second;
        // The score falls into one of three bands: below the accept threshold the pair is dropped,
        // from there up to the confirm threshold the user decides, and from the confirm threshold
        // on it is linked without a question.
        const double score = core::relink_confidence(*record, candidate);
        if (score < core::RELINK_ACCEPT_THRESHOLD) continue;
        if (score < core::RELINK_CONFIRM_THRESHOLD) {
            const auto answer = QMessageBox::question(
                this, u8("Xác nhận file tìm thấy"),
                u8("Ứng viên cho %1:\n%2\nConfidence: %3\n\nGắn file này vào track?")
                    .arg(file_name_text(record->path), file_name_text(candidate), percent_text(score)),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes) continue;
        }
        // Name and key are both taken while the record still has its old path: the name for the
        // summary line, the key for moving the list entry.
        const QString old_name = file_name_text(record->path);
        const QString old_key = TrackList::key_of(*record);
        record->path = resolved_path(candidate);
        // Both paths move together, so neither keeps pointing at the lost file.
        record->original_path = record->path;
        record->status = record->analyzed() ? core::TrackStatus::Relinked : core::TrackStatus::Pending;
        record->error.clear();
        replace_result_key(old_key, *record);
        relinked << u8("✓ %1  →  %2").arg(old_name, file_name_text(record->path));
        ++repaired;
    }
    // Counted from the records' present state and not as count minus repaired: a track is
    // unresolved when its key is no longer in the list or its file still doesn't exist. A file
    // that came back during the scan is therefore not reported as missing.
    int unresolved = 0;
    for (const core::TrackResult* record : missing)
        if (!track_list.contains(TrackList::key_of(*record)) || !file_exists(record->path)) ++unresolved;

    history.save();
    show_selected_details();
    set_status(u8("Đã tìm lại %1/%2 file").arg(repaired).arg(count));
    // At most eight pairs are listed to keep the box small. With twelve repaired, eight lines
    // appear while the status line still says twelve.
    QStringList lines = relinked.mid(0, 8);
    if (unresolved > 0) {
        if (!lines.isEmpty()) lines << QString();
        lines << u8("Chưa tìm thấy %1 file. Có thể chọn lại một thư mục khác.").arg(unresolved);
    }
    QMessageBox::information(this, u8("Kết quả tìm lại file"),
                             lines.isEmpty() ? u8("Không tìm thấy file phù hợp.") : lines.join(QLatin1Char('\n')));
}

}  // namespace sorvana::gui
