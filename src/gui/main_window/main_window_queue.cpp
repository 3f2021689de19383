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

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace sorvana::gui {

namespace {

using detail::file_exists;

constexpr int QUALITY_WAIT_MS = 2500;

}  // namespace

int MainWindow::recommended_analysis_workers() {
    const int processors = QThread::idealThreadCount();
    const int count = processors > 0 ? processors : 4;
    return std::min(6, std::max(2, count / 2));
}

void MainWindow::choose_files() {
    const QStringList files =
        QFileDialog::getOpenFileNames(this, QString::fromUtf8("Chọn bài nhạc"),
                                      QDir::home().filePath(QStringLiteral("Music")), detail::audio_file_filter());
    if (!files.isEmpty()) add_paths(files);
}

std::vector<std::filesystem::path> MainWindow::expand_paths(const QStringList& paths) const {
    std::vector<std::filesystem::path> given;
    given.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) given.push_back(core::path_from_text(path.toStdString()));
    return core::expand_audio_paths(given);
}

void MainWindow::add_paths(const QStringList& paths) {
    const std::vector<std::filesystem::path> expanded = expand_paths(paths);
    int added = 0;
    table->setUpdatesEnabled(false);
    std::vector<QString> new_keys;
    std::vector<const core::TrackResult*> new_rows;
    for (const std::filesystem::path& path : expanded) {
        core::TrackResult record(path);
        record.original_path = path;
        const QString key = record_key(record);
        if (results.contains(key)) continue;
        new_rows.push_back(&results.insert(key, std::move(record)));
        new_keys.push_back(key);
        ++added;
    }
    append_rows(new_rows);
    table->setUpdatesEnabled(true);
    for (const QString& key : new_keys)
        if (core::TrackResult* record = results.find(key)) schedule_quality_scan(*record);
    filter_tracks(search_input->text());
    set_status(QString::fromUtf8("Đã thêm %1 bài · Tổng %2").arg(added).arg(results.size()));
    if (added == 0) return;
    reorder_tracks(false);
    save_history();
    if (auto_analyze_check->isChecked()) QTimer::singleShot(0, this, &MainWindow::analyze_pending);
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
    for (int i = 0; i < missing.size() && i < 3; ++i) names << QFileInfo(missing[i]).fileName();
    QString text = names.join(QStringLiteral(", "));
    if (missing.size() > 3) text += QString::fromUtf8(" … và %1 đường dẫn khác").arg(missing.size() - 3);
    const QString note = QString::fromUtf8("Không tìm thấy: %1").arg(text);
    set_status(present.isEmpty() ? note : status_label->text() + QString::fromUtf8(" · ") + note);
}

// ---- quality probes ----

void MainWindow::schedule_quality_scan(core::TrackResult& result) {
    const QString key = record_key(result);
    if (quality_workers.contains(key) || !file_exists(result.path)) return;
    auto* job = new core::QualityWorker(result.path);
    connect(job->notifier(), &core::WorkerSignals::finished, this,
            [this](const QString& k, const QVariant& value) { quality_finished(k, value.value<core::AudioQuality>()); });
    connect(job->notifier(), &core::WorkerSignals::failed, this, &MainWindow::quality_failed);
    quality_workers.insert(key, job);
    result.quality = core::AudioQuality{};
    result.quality.state = core::QualityState::Pending;
    render_row(row_by_path.value(key, -1), result);
    quality_thread_pool->start(job);
}

void MainWindow::quality_finished(const QString& original_key, const core::AudioQuality& quality) {
    delete quality_workers.take(original_key);
    core::TrackResult* record = results.find(original_key);
    if (record == nullptr) {
        for (auto& [key, candidate] : results) {
            if (candidate.original_path && detail::path_qtext(*candidate.original_path) == original_key) {
                record = &candidate;
                break;
            }
        }
    }
    if (record == nullptr) return;
    record->quality = quality;
    if (!record->duration && quality.duration) record->duration = dsp::round_half_even(*quality.duration, 1);
    render_row(*record);
    schedule_history_save();
}

void MainWindow::quality_failed(const QString& original_key, const QString& message) {
    delete quality_workers.take(original_key);
    core::TrackResult* record = results.find(original_key);
    if (record == nullptr) return;
    record->quality = core::AudioQuality{};
    record->quality.state = core::QualityState::Error;
    record->quality.error = message.toStdString();
    render_row(row_by_path.value(original_key, -1), *record);
    schedule_history_save();
}

void MainWindow::wait_for_quality_scans() {
    if (quality_workers.isEmpty()) return;
    quality_thread_pool->waitForDone(QUALITY_WAIT_MS);
    QCoreApplication::processEvents();
}

void MainWindow::wait_for_quality_scan(const QString& key) {
    core::QualityWorker* job = quality_workers.value(key);
    if (job == nullptr) return;
    if (quality_thread_pool->tryTake(job)) {
        // Never started: nothing has the file open. The caller probes the file again afterwards.
        quality_workers.remove(key);
        delete job;
        return;
    }
    job->wait_until_done(QUALITY_WAIT_MS);
}

// ---- pending file changes ----

void MainWindow::mark_pending_file_change(const core::TrackResult& result) { pending_file_changes.insert(record_key(result)); }

void MainWindow::clear_pending_file_change(const core::TrackResult& result, const QString& old_key) {
    pending_file_changes.remove(record_key(result));
    if (!old_key.isEmpty()) pending_file_changes.remove(old_key);
}

std::vector<core::TrackResult*> MainWindow::pending_results() {
    std::vector<core::TrackResult*> pending;
    if (pending_file_changes.isEmpty()) return pending;
    for (auto& [key, record] : results)
        if (pending_file_changes.contains(key)) pending.push_back(&record);
    return pending;
}

std::pair<int, QStringList> MainWindow::save_changes_for_results(const std::vector<core::TrackResult*>& tracks) {
    wait_for_quality_scans();
    // Keys, not pointers: a rename moves a record to a new key, which ends its old entry.
    std::vector<QString> keys;
    keys.reserve(tracks.size());
    for (const core::TrackResult* track : tracks) keys.push_back(record_key(*track));
    int saved = 0;
    QStringList errors;
    for (const QString& old_key : keys) {
        core::TrackResult* stored = results.find(old_key);
        if (stored == nullptr) continue;
        const QString file_name = detail::path_qtext(stored->path.filename());
        if (!file_exists(stored->path)) {
            errors << QString::fromUtf8("%1: Không tìm thấy file").arg(file_name);
            continue;
        }
        core::TrackResult record = *stored;
        const QStringList fix_errors = auto_fix_after_analysis(record, record);
        const QString new_key = record_key(record);
        core::TrackResult* now = nullptr;
        if (new_key != old_key) {
            now = replace_result_key(old_key, record);
        } else {
            *stored = record;
            now = stored;
            render_row(row_by_path.value(old_key, -1), *now);
        }
        if (!fix_errors.isEmpty()) {
            mark_pending_file_change(*now);
            errors << QString::fromUtf8("%1: %2").arg(file_name, fix_errors.join(QStringLiteral("; ")));
        } else {
            clear_pending_file_change(*now, old_key);
            ++saved;
        }
    }
    return {saved, errors};
}

void MainWindow::save_all_changes() {
    const QString title = QString::fromUtf8("Lưu thay đổi");
    if (busy()) {
        QMessageBox::information(this, title, QString::fromUtf8("Hãy chờ phân tích xong trước khi lưu thay đổi."));
        return;
    }
    const std::vector<core::TrackResult*> selected = selected_results(true);
    if (selected.empty()) {
        QMessageBox::information(this, title, QString::fromUtf8("Hãy chọn ít nhất một bài đã phân tích để lưu."));
        return;
    }
    const std::vector<core::TrackResult*> live = resolve_missing_selection(selected, title);
    if (live.empty()) return;
    const auto answer = QMessageBox::question(
        this, QString::fromUtf8("Lưu thay đổi đang chọn"),
        QString::fromUtf8("Áp dụng cho %1 bài đang chọn?\n\nSORVANA sẽ ghi BPM/Key/Energy và đổi tên theo mẫu hiện tại. "
                          "Tag được ghi trực tiếp vào file; tên file vẫn có thể hoàn tác từng bài.")
            .arg(live.size()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    const auto [saved, errors] = save_changes_for_results(live);
    save_history();
    show_selected_details();
    finish_file_action(QString::fromUtf8("Đã lưu thay đổi cho"), saved, errors);
}

// ---- re-analysis ----

void MainWindow::reanalyze_selected() {
    const std::vector<core::TrackResult*> selected = selected_results();
    if (selected.empty() || busy()) return;
    std::vector<core::TrackResult*> missing;
    for (core::TrackResult* record : selected) {
        if (!file_exists(record->path)) {
            mark_missing(*record);
            missing.push_back(record);
            continue;
        }
        record->status = core::TrackStatus::ReanalysisPending;
        record->error.clear();
        render_row(*record);
    }
    save_history();
    // One lost file: offer to find it; once found, the selection is taken again from the start.
    if (missing.size() == 1 && offer_relocate(*missing.front())) {
        reanalyze_selected();
        return;
    }
    if (missing.size() == selected.size()) {
        set_status(QString::fromUtf8("Không thể phân tích lại: file đã bị di chuyển hoặc xóa"));
        return;
    }
    analyze_pending();
}

}  // namespace sorvana::gui
