#include "core/jobs/worker.h"

#include "core/journal/batch_recorder.h"

#include "core/analyzer/analyzer.h"
#include "core/metadata/quality.h"

#include <QThread>

#include <chrono>
#include <exception>

namespace sorvana::core {

namespace {

// Where the last owner lets go: on the notifier's own thread it goes at once, elsewhere (a pool
// thread finishing after the window dropped its job) its thread's event loop deletes it.
void release_notifier(WorkerSignals* notifier) {
    if (notifier->thread() == QThread::currentThread())
        delete notifier;
    else
        notifier->deleteLater();
}

// Runs `work` and turns any error into failed(key, message); then marks the job done.
template <class Work>
void guarded(const std::shared_ptr<Worker::State>& state, const QString& key, const char* job_name, Work&& work) {
    WorkerSignals* notifier = state->notifier.get();
    try {
        work(notifier);
    } catch (const std::exception& e) {
        emit notifier->failed(key, job_failure_message(e.what(), job_name));
    } catch (...) {
        emit notifier->failed(key, job_failure_message(nullptr, job_name));
    }
    {
        std::lock_guard lock(state->mutex);
        state->done = true;
    }
    state->done_changed.notify_all();
}

}  // namespace

QString job_failure_message(const char* what, const char* job_name) {
    const QString text = QString::fromUtf8(what ? what : "").trimmed();
    if (!text.isEmpty()) return text;
    return QString::fromUtf8("Lỗi không rõ nguyên nhân trong lúc %1.").arg(QString::fromUtf8(job_name));
}

Worker::State::State() : notifier(new WorkerSignals, &release_notifier) {}

Worker::Worker(std::filesystem::path file)
    : path(std::move(file)),
      key(QString::fromStdString(path_text(path))),
      state_(std::make_shared<State>()) {
    setAutoDelete(false);
}

WorkerSignals* Worker::notifier() const { return state_->notifier.get(); }

bool Worker::wait_until_done(int timeout_ms) const {
    std::unique_lock lock(state_->mutex);
    return state_->done_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return state_->done; });
}

Worker::~Worker() = default;

void AnalysisWorker::run() {
    // Copies: the owner may delete this job as soon as the last notification is out.
    const std::shared_ptr<State> shared = state();
    const QString job_key = key;
    const std::filesystem::path file = path;
    guarded(shared, job_key, "phân tích file", [&](WorkerSignals* out) {
        TrackResult result = analyze_file(file, [&](int percent) { emit out->progress(job_key, percent); });
        emit out->finished(job_key, QVariant::fromValue(std::move(result)));
    });
}

FixWorker::FixWorker(TrackResult analyzed, AutoFixOptions options, std::optional<std::string> base_stem)
    : Worker(analyzed.path),
      record_(std::move(analyzed)),
      options_(std::move(options)),
      base_stem_(std::move(base_stem)),
      outcome_(std::make_shared<std::optional<TrackResult>>()) {}

void FixWorker::run() {
    const std::shared_ptr<State> shared = state();
    const std::shared_ptr<std::optional<TrackResult>> slot = outcome_;
    const QString job_key = key;
    TrackResult record = record_;
    const AutoFixOptions options = options_;
    const std::optional<std::string> base = base_stem_;
    const std::shared_ptr<journal::BatchRecorder> recorder = journal_;
    guarded(shared, job_key, "ghi tag và đổi tên file", [&](WorkerSignals* out) {
        const journal::Recording recording(recorder);
        auto_fix(record, options, base);
        // Stored before the notification: the owner may delete the job once it is handled.
        *slot = record;
        emit out->finished(job_key, QVariant::fromValue(std::move(record)));
    });
}

std::optional<TrackResult> FixWorker::outcome() const {
    std::lock_guard lock(state()->mutex);
    return state()->done ? *outcome_ : std::nullopt;
}

void QualityWorker::run() {
    const std::shared_ptr<State> shared = state();
    const QString job_key = key;
    const std::filesystem::path file = path;
    guarded(shared, job_key, "đọc thông tin file", [&](WorkerSignals* out) {
        emit out->finished(job_key, QVariant::fromValue(read_audio_quality(file)));
    });
}

ExportWorker::ExportWorker(std::filesystem::path output, ExportFormat format, std::vector<TrackResult> records,
                           std::string playlist)
    : Worker(std::move(output)), format_(format), records_(std::move(records)), playlist_(std::move(playlist)) {}

void ExportWorker::run() {
    const std::shared_ptr<State> shared = state();
    const QString job_key = key;
    const std::filesystem::path output = path;
    const ExportFormat format = format_;
    const std::vector<TrackResult> records = records_;
    const std::string playlist = playlist_;
    guarded(shared, job_key, "xuất thư viện", [&](WorkerSignals* out) {
        std::vector<ExportTrack> tracks;
        tracks.reserve(records.size());
        for (const TrackResult& r : records) tracks.push_back(export_track(r));
        write_export(output, format, tracks, playlist);
        emit out->finished(job_key, QVariant::fromValue(static_cast<int>(tracks.size())));
    });
}

}  // namespace sorvana::core
