// Main window services that every file command uses: the missing-file step before a command
// touches files, moving a record to the key of its new path, and the outcome report.
#include "gui/main_window/main_window.h"

#include "gui/main_window/main_window_internal.h"

#include "core/text/audio_paths.h"
#include "gui/widgets/batch_progress.h"
#include "gui/widgets/drop_table.h"

#include <QLineEdit>

#include <QMessageBox>

#include <algorithm>
#include <filesystem>

namespace sorvana::gui {

namespace detail {

QString file_name_text(const std::filesystem::path& path) { return QString::fromStdString(core::file_name_text(path)); }

// For "a.mp3" and the error "disk full" this gives "a.mp3: disk full".
QString error_line(const std::filesystem::path& path, const std::string& error) {
    return file_name_text(path) + QStringLiteral(": ") + QString::fromStdString(error);
}

// Runs `step` on the records in order and turns its three outcomes into a report: true counts as
// changed, false is a silent skip, and a std::exception becomes an error line while the batch goes
// on. Five records with three true, one false and one throw give 3 and one error line.
std::pair<int, QStringList> run_file_batch(QWidget* parent, const QString& label,
                                           const std::vector<core::TrackResult*>& records,
                                           const std::function<bool(core::TrackResult&)>& step,
                                           const std::function<void(core::TrackResult&)>& failed) {
    BatchProgress progress(parent, label, static_cast<int>(records.size()));
    int changed = 0, done = 0;
    QStringList errors;
    for (core::TrackResult* record : records) {
        // Cancelling takes effect between files, so a file in progress is finished first. The
        // records after it are neither counted nor reported.
        if (progress.cancelled()) break;
        try {
            if (step(*record)) ++changed;
        } catch (const std::exception& e) {
            errors << error_line(record->path, e.what());
            // `failed` is optional and runs outside the protection of the try block, so an
            // exception from it would end the whole batch.
            if (failed) failed(*record);
        }
        // Skipped and failed files advance the bar too, so it reaches the total.
        progress.advance(++done);
    }
    return {changed, errors};
}

QString audio_file_filter() {
    return QStringLiteral("Audio (%1);;").arg(QString::fromStdString(core::audio_extension_list("*"))) +
           u8("Tất cả file (*)");
}

}  // namespace detail

namespace {
// Keeps the warning box to a readable height: with 20 errors, the first 12 are shown.
constexpr int MAX_ERROR_LINES = 12;
}  // namespace

// Ties the pending mark to the outcome of each write: success clears it, failure sets it. Records
// not reached after a cancel keep the mark they had.
std::pair<int, QStringList> MainWindow::write_files_batch(const QString& label,
                                                          const std::vector<core::TrackResult*>& records,
                                                          const std::function<void(core::TrackResult&)>& write) {
    return detail::run_file_batch(
        this, label, records,
        [&](core::TrackResult& record) {
            write(record);
            // The key is computed after `write`, so it matches the path the record has by then.
            track_list.clear_pending(TrackList::key_of(record));
            render_row(record);
            return true;
        },
        [this](core::TrackResult& record) {
            track_list.mark_pending(TrackList::key_of(record));
            render_row(record);
        });
}

// The status line always gets the count, for example "Đã sao chép 3 file"; the box appears only
// when something failed.
void MainWindow::finish_file_action(const QString& verb, int count, const QStringList& errors) {
    set_status(QStringLiteral("%1 %2 file").arg(verb).arg(count));
    if (errors.isEmpty()) return;
    QMessageBox::warning(this, QString::fromUtf8("Một số file chưa xử lý được"),
                         errors.mid(0, MAX_ERROR_LINES).join(QLatin1Char('\n')));
}

// Gives the record its new key and returns the record as the list now holds it. If the list had to
// drop another record for this, that one is cleared from the player, the table and the history
// first.
core::TrackResult* MainWindow::replace_result_key(const QString& old_key, const core::TrackResult& result) {
    const TrackList::Rekeyed moved = track_list.rekey(old_key, result, jobs);
    if (moved.dropped_path) {
        // The stale record leaves the player and the table as a removed track would.
        stop_player_for(core::TrackResult(*moved.dropped_path));
        if (moved.dropped_row >= 0) table->removeRow(moved.dropped_row);
        filter_tracks(search_input->text());
        selection_changed();
        history.save();
    }
    render_row(moved.row, *moved.record);
    // Batches come through here once per file, so the write is scheduled instead of being done for
    // each one.
    history.schedule();
    return moved.record;
}

void MainWindow::mark_missing(core::TrackResult& result) {
    core::mark_file_missing(result);
    render_row(result);
}

// An empty result tells the caller to stop; the user has by then been given a message or a status
// text.
std::vector<core::TrackResult*> MainWindow::live_analysed_selection(const QString& action_label) {
    const auto selected = selected_results(true);
    if (selected.empty()) {
        QMessageBox::information(this, action_label, detail::u8("Hãy chọn ít nhất một bài đã phân tích."));
        return {};
    }
    return resolve_missing_selection(selected, action_label);
}

// Returns the records a command may work on, in selection order, and marks the others missing.
// With 4 selected and 1 missing, the user is offered to relocate it: accepting returns all 4,
// declining returns the 3 live ones after a notice. With two or more missing, no such offer is
// made.
std::vector<core::TrackResult*> MainWindow::resolve_missing_selection(const std::vector<core::TrackResult*>& selected,
                                                                      const QString& action_label) {
    std::vector<core::TrackResult*> live;
    int missing = 0;
    for (core::TrackResult* record : selected) {
        if (detail::file_exists(record->path)) {
            live.push_back(record);
        } else {
            mark_missing(*record);
            ++missing;
        }
    }
    if (missing == 0) return live;
    if (missing == 1) {
        const auto lost = std::find_if(selected.begin(), selected.end(),
                                       [](core::TrackResult* record) { return !detail::file_exists(record->path); });
        if (offer_relocate(**lost)) return selected;
    }
    // With nothing left to work on, the status line alone says so, and the empty list ends the
    // command.
    if (live.empty()) {
        set_status(action_label + QString::fromUtf8(": không có file còn tồn tại"));
        return live;
    }
    QMessageBox::information(this, action_label,
                             QString::fromUtf8("Đã bỏ qua %1 file không còn ở vị trí cũ. Bạn có thể chọn từng file để "
                                               "Tìm lại file…")
                                 .arg(missing));
    return live;
}

}  // namespace sorvana::gui
