// Main window glue to the history file: restore at start, debounced saves after changes.
#include "gui/main_window/main_window.h"

#include "core/history/history.h"

#include "gui/main_window/main_window_internal.h"
#include "gui/widgets/drop_table.h"

#include <algorithm>

namespace sorvana::gui {

// Records read from the history go into the track list, each new key gets a table row, and only
// then are quality probes started and the rows put in order. A damaged file still yields the
// records that could be read. The short methods at the end hand saving to the same history object,
// so restoring and saving share one path and one writer.
void MainWindow::restore_history() {
    core::HistoryReading reading = core::read_history(history.path());
    std::vector<core::TrackResult>& loaded = reading.tracks;
    QString damaged_note;
    if (reading.damaged) {
        const auto aside = core::damaged_history_name(history.path());
        // Set before anything else can trigger a save, and also when no record could be read.
        history.writer().keep_aside_before_saving(aside);
        damaged_note = QString::fromUtf8("Tệp lịch sử bị hỏng, đã đọc được %1 bài; bản cũ được giữ lại: %2")
                           .arg(loaded.size())
                           .arg(detail::file_name_text(aside));
    }
    if (loaded.empty()) {
        if (!damaged_note.isEmpty()) set_status(damaged_note);
        return;
    }
    int pending = 0;
    int missing = 0;
    table->setUpdatesEnabled(false);
    track_list.reserve(static_cast<qsizetype>(loaded.size()));
    std::vector<core::TrackResult*> to_probe;
    std::vector<const core::TrackResult*> new_rows;
    std::vector<bool> new_rows_exist;
    new_rows.reserve(loaded.size());
    for (core::TrackResult& record : loaded) {
        const QString key = TrackList::key_of(record);
        std::error_code error;
        // This overload reports errors instead of throwing, so an unreadable path counts as
        // missing and cannot stop the restore.
        const bool exists = std::filesystem::exists(record.path, error);
        if (!exists)
            ++missing;
        else if (!record.analyzed())
            ++pending;
        // Asked before the insert, which makes the key known; a second record with the same key
        // then adds no second row.
        const bool known = track_list.contains(key);
        core::TrackResult& stored = track_list.insert(key, std::move(record));
        if (!known) {
            new_rows.push_back(&stored);
            new_rows_exist.push_back(exists);
        }
        if (exists && stored.quality.state != core::QualityState::Valid) to_probe.push_back(&stored);
    }
    append_rows(new_rows, new_rows_exist);
    table->setUpdatesEnabled(true);
    // Probes wait until the rows exist, because scheduling one redraws the record's row.
    for (core::TrackResult* record : to_probe) schedule_quality_scan(*record);
    reorder_tracks(false);
    QString text = QString::fromUtf8("Đã khôi phục lịch sử · %1 bài").arg(track_list.size());
    if (pending > 0) text += QString::fromUtf8(" · %1 bài cần phân tích").arg(pending);
    if (missing > 0) text += QString::fromUtf8(" · %1 file không còn ở vị trí cũ").arg(missing);
    set_status(damaged_note.isEmpty() ? text : damaged_note + QStringLiteral(" · ") + text);
}

void MainWindow::save_history() { history.save(); }

void MainWindow::flush_history() { history.flush(); }

void MainWindow::schedule_history_save(int delay_ms) { history.schedule(delay_ms); }

}  // namespace sorvana::gui
