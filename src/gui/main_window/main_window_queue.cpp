// Main window analysis queue, the list side: choosing and adding files (drops, the file chooser,
// the command line), the quality probes, the pending-changes set, saving pending changes and
// marking tracks for re-analysis.
#include "gui/main_window/main_window.h"
#include "gui/main_window/main_window_internal.h"

#include "core/jobs/worker.h"
#include "core/text/audio_paths.h"
#include "dsp/rounding.h"
#include "gui/widgets/checkmark_box.h"
#include "gui/widgets/drop_table.h"
#include "gui/platform/gui_thread.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QThread>
#include <QThreadPool>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <limits>

#include <algorithm>

namespace sorvana::gui {

namespace {

using detail::file_exists;
using detail::QUALITY_WAIT_MS;

}  // namespace

// Chosen, dropped or opened paths all go through add_paths, which expands them to audio files,
// makes a record and a row for each new one and starts its quality probe. Probe results come back
// later by key, because a record may have been renamed or removed in the meantime. Saving and
// re-analysis work on the selected records, refuse to start while jobs are busy, and deal with
// missing files before going on. Changes to the records end in a history save, immediate or
// scheduled.
void MainWindow::choose_files() {
    const QStringList files =
        QFileDialog::getOpenFileNames(this, QString::fromUtf8("Chọn bài nhạc"),
                                      QDir::home().filePath(QStringLiteral("Music")), detail::audio_file_filter());
    if (!files.isEmpty()) add_paths(files);
}

std::vector<std::filesystem::path> MainWindow::expand_paths(const QStringList& paths) const {
    std::vector<std::filesystem::path> given;
    given.reserve(static_cast<std::size_t>(paths.size()));
    // toStdString gives UTF-8, which a path built directly from it would misread on Windows;
    // path_from_text does the conversion.
    for (const QString& path : paths) given.push_back(core::path_from_text(path.toStdString()));
    return core::expand_audio_paths(given);
}

void MainWindow::add_paths(const QStringList& paths) {
    SORVANA_ASSERT_GUI_THREAD();
    const std::vector<std::filesystem::path> expanded = expand_paths(paths);
    // Starting at minus infinity lets any time pass as newest when the list is empty.
    double newest_existing = -std::numeric_limits<double>::infinity();
    for (const auto& entry : track_list) newest_existing = std::max(newest_existing, entry.second.added_at);
    int added = 0;
    table->setUpdatesEnabled(false);
    std::vector<QString> new_keys;
    std::vector<const core::TrackResult*> new_rows;
    // The shortcut below is valid only without a header sort and while added times never go
    // backwards, within the batch and against the existing records. One exception sends the whole
    // batch to a full reorder.
    bool in_order = header_sort.column < 0;
    for (const std::filesystem::path& path : expanded) {
        core::TrackResult record(path);
        record.original_path = path;
        const QString key = TrackList::key_of(record);
        // Skips files already listed as well as repeats within this batch, since earlier ones have
        // been inserted by then.
        if (track_list.contains(key)) continue;
        in_order = in_order && record.added_at >= newest_existing &&
                   (new_rows.empty() || record.added_at >= new_rows.back()->added_at);
        new_rows.push_back(&track_list.insert(key, std::move(record)));
        new_keys.push_back(key);
        ++added;
    }
    // New records are the newest, so they belong at one end of the added-time order: they go
    // there directly and only they are filtered, instead of re-sorting and re-filtering every row.
    const bool newest_first = actions.sort_order_combo->currentIndex() == 0;
    const int first = newest_first ? 0 : table->rowCount();
    if (in_order && newest_first) {
        // Rows and keys are both reversed, so the last file added comes out on top: adding A, B, C
        // to a list holding X gives C, B, A, X.
        std::reverse(new_rows.begin(), new_rows.end());
        std::vector<QString> keys(new_keys.rbegin(), new_keys.rend());
        keys.reserve(track_list.size());
        const QSet<QString> fresh(new_keys.begin(), new_keys.end());
        for (const auto& entry : track_list)
            if (!fresh.contains(entry.first)) keys.push_back(entry.first);
        // The list takes the same order as the rows inserted at the top, so that the two agree.
        track_list.reorder(keys);
        insert_rows(0, new_rows);
    } else {
        append_rows(new_rows);
    }
    table->setUpdatesEnabled(true);
    // Records are looked up again by key, and only once their rows exist, because scheduling a
    // probe redraws the row.
    for (const QString& key : new_keys)
        if (core::TrackResult* record = track_list.find(key)) schedule_quality_scan(*record);
    // Appending 3 rows to 10 filters rows 10 to 12. With nothing added the last row lies before
    // the first, which makes an empty range.
    filter_rows(search_input->text(), first, first + added - 1);
    set_status(QString::fromUtf8("Đã thêm %1 bài · Tổng %2").arg(added).arg(track_list.size()));
    if (added == 0) return;
    if (!in_order) reorder_tracks(false);
    history.save();
    // Started from the event loop, so this method and its caller finish before the analysis
    // begins.
    if (actions.auto_analyze_check->isChecked()) QTimer::singleShot(0, this, &MainWindow::analyze_pending);
}

void MainWindow::open_paths(const QStringList& paths) {
    QStringList present;
    QStringList missing;
    for (const QString& given : paths) {
        // A desktop may hand over file URLs instead of paths.
        const QString local = given.startsWith(QLatin1String("file:")) ? QUrl(given).toLocalFile() : given;
        const QFileInfo info(local);
        if (!local.isEmpty() && info.exists())
            present << info.absoluteFilePath();
        else
            missing << (local.isEmpty() ? given : local);
    }
    if (!present.isEmpty()) add_paths(present);
    if (missing.isEmpty()) return;
    QStringList names;
    // Names at most three: with 5 missing paths, three are named and 2 are counted.
    for (int i = 0; i < missing.size() && i < 3; ++i) names << QFileInfo(missing[i]).fileName();
    QString text = names.join(QStringLiteral(", "));
    if (missing.size() > 3) text += QString::fromUtf8(" … và %1 đường dẫn khác").arg(missing.size() - 3);
    const QString note = QString::fromUtf8("Không tìm thấy: %1").arg(text);
    // When some files were found, add_paths has just set its own status, so the note is joined to
    // that text and does not replace it.
    set_status(present.isEmpty() ? note : status_label->text() + QString::fromUtf8(" · ") + note);
}

// ---- quality probes ----

void MainWindow::schedule_quality_scan(core::TrackResult& result) {
    const QString key = TrackList::key_of(result);
    // One probe per key at a time; a file that is not there is not probed.
    if (jobs.probing(key) || !file_exists(result.path)) return;
    auto* job = new core::QualityWorker(result.path);
    // Both signals are connected before start_probe, so even a very quick result is not missed.
    connect(job->notifier(), &core::WorkerSignals::finished, this,
            [this](const QString& k, const QVariant& value) { quality_finished(k, value.value<core::AudioQuality>()); });
    connect(job->notifier(), &core::WorkerSignals::failed, this, &MainWindow::quality_failed);
    // The earlier result is cleared first, so the row shows the probe as pending and not old
    // values.
    result.quality = core::AudioQuality{};
    result.quality.state = core::QualityState::Pending;
    render_row(track_list.row_of(key), result);
    jobs.start_probe(key, job);
}

void MainWindow::quality_finished(const QString& original_key, const core::AudioQuality& quality) {
    SORVANA_ASSERT_GUI_THREAD();
    // Released before the lookup, so the key is free again even when the record is gone.
    jobs.release_probe(original_key);
    core::TrackResult* record = track_list.find(original_key);
    if (record == nullptr) {
        // The probe still carries the key it started with. A record renamed since then is found
        // through its original path.
        for (auto& [key, candidate] : track_list) {
            if (candidate.original_path && detail::path_qtext(*candidate.original_path) == original_key) {
                record = &candidate;
                break;
            }
        }
    }
    // The track was removed during the probe, so the result is dropped.
    if (record == nullptr) return;
    record->quality = quality;
    // Fills in a missing duration only, rounded to one decimal with ties to even: 200.25 becomes
    // 200.2.
    if (!record->duration && quality.duration) record->duration = dsp::round_half_even(*quality.duration, 1);
    render_row(*record);
    history.schedule();
}

void MainWindow::quality_failed(const QString& original_key, const QString& message) {
    SORVANA_ASSERT_GUI_THREAD();
    jobs.release_probe(original_key);
    core::TrackResult* record = track_list.find(original_key);
    if (record == nullptr) return;
    // Starts from an empty quality, so a failed probe leaves no earlier bitrate behind.
    record->quality = core::AudioQuality{};
    record->quality.state = core::QualityState::Error;
    record->quality.error = message.toStdString();
    render_row(track_list.row_of(original_key), *record);
    history.schedule();
}

void MainWindow::wait_for_quality_scans() {
    if (!jobs.any_probe()) return;
    // The wait is limited, so some probes may still be running afterwards.
    jobs.wait_for_probes(QUALITY_WAIT_MS);
    // Lets results queued for this thread reach quality_finished before the caller reads the
    // records.
    QCoreApplication::processEvents();
}

// ---- pending file changes ----

std::pair<int, QStringList> MainWindow::save_changes_for_results(const std::vector<core::TrackResult*>& tracks) {
    // Done first, so the copies made below carry the probe results that arrived in time.
    wait_for_quality_scans();
    // Keys, not pointers: a rename moves a record to a new key, which ends its old entry.
    std::vector<QString> keys;
    keys.reserve(tracks.size());
    for (const core::TrackResult* track : tracks) keys.push_back(TrackList::key_of(*track));
    int saved = 0;
    QStringList errors;
    for (const QString& old_key : keys) {
        core::TrackResult* stored = track_list.find(old_key);
        // The entry may have ended since its key was taken; it counts neither as saved nor as an
        // error.
        if (stored == nullptr) continue;
        const QString file_name = detail::file_name_text(stored->path);
        if (!file_exists(stored->path)) {
            errors << QString::fromUtf8("%1: Không tìm thấy file").arg(file_name);
            continue;
        }
        // The fix works on a copy, since it may change the path and with it the key, while the
        // stored record must still be found under the old one.
        core::TrackResult record = *stored;
        const QStringList fix_errors = auto_fix_after_analysis(record, record);
        const QString new_key = TrackList::key_of(record);
        core::TrackResult* now = nullptr;
        if (new_key != old_key) {
            // The record moves to its new key, and from here on only the returned pointer is used.
            now = replace_result_key(old_key, record);
        } else {
            *stored = record;
            now = stored;
            render_row(track_list.row_of(old_key), *now);
        }
        if (!fix_errors.isEmpty()) {
            // A partly failed fix stays pending under the record's current key, so it can be saved
            // again later.
            track_list.mark_pending(TrackList::key_of(*now));
            errors << QString::fromUtf8("%1: %2").arg(file_name, fix_errors.join(QStringLiteral("; ")));
        } else {
            track_list.clear_pending(TrackList::key_of(*now));
            // The mark may still stand under the key used before a rename, so both are cleared.
            track_list.clear_pending(old_key);
            ++saved;
        }
    }
    return {saved, errors};
}

void MainWindow::save_all_changes() {
    const QString title = QString::fromUtf8("Lưu thay đổi");
    if (jobs.busy()) {
        QMessageBox::information(this, title, QString::fromUtf8("Hãy chờ phân tích xong trước khi lưu thay đổi."));
        return;
    }
    const std::vector<core::TrackResult*> selected = selected_results(true);
    if (selected.empty()) {
        QMessageBox::information(this, title, QString::fromUtf8("Hãy chọn ít nhất một bài đã phân tích để lưu."));
        return;
    }
    // Missing files are settled before the question, so the number shown is the number of tracks
    // that will be written.
    const std::vector<core::TrackResult*> live = resolve_missing_selection(selected, title);
    if (live.empty()) return;
    const auto answer = QMessageBox::question(
        this, QString::fromUtf8("Lưu thay đổi đang chọn"),
        QString::fromUtf8("Áp dụng cho %1 bài đang chọn?\n\nSORVANA sẽ ghi BPM/Key/Energy và đổi tên theo mẫu hiện tại. "
                          "Tag được ghi trực tiếp vào file; cả lượt (tag và tên file) có thể hoàn tác bằng Ctrl+Z.")
            .arg(live.size()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    // Kept as a named object so the scope lasts until the method returns: all tags and renames of
    // this run then form one batch to undo.
    const auto change = jobs.changes().scope(core::journal::BatchCommand::AutoFix, QString::fromUtf8("Lưu thay đổi"));
    const auto [saved, errors] = save_changes_for_results(live);
    history.save();
    show_selected_details();
    finish_file_action(QString::fromUtf8("Đã lưu thay đổi cho"), saved, errors);
}

// ---- re-analysis ----

void MainWindow::reanalyze_selected() {
    const std::vector<core::TrackResult*> selected = selected_results();
    if (selected.empty() || jobs.busy()) return;
    std::vector<core::TrackResult*> missing;
    for (core::TrackResult* record : selected) {
        // Missing tracks are marked and skipped; the others are still queued.
        if (!file_exists(record->path)) {
            mark_missing(*record);
            missing.push_back(record);
            continue;
        }
        record->status = core::TrackStatus::ReanalysisPending;
        record->error.clear();
        render_row(*record);
    }
    history.save();
    // One lost file: offer to find it; once found, the selection is taken again from the start.
    if (missing.size() == 1 && offer_relocate(*missing.front())) {
        // The second run marks the remaining tracks again, which changes nothing, and now includes
        // the one that was found.
        reanalyze_selected();
        return;
    }
    // With every selected file missing there is nothing to start; if only some are missing, the
    // rest go on to analysis.
    if (missing.size() == selected.size()) {
        set_status(QString::fromUtf8("Không thể phân tích lại: file đã bị di chuyển hoặc xóa"));
        return;
    }
    analyze_pending();
}

}  // namespace sorvana::gui
