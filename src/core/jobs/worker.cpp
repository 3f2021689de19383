#include "core/jobs/worker.h"

#include "core/analyzer/analyzer.h"
#include "core/metadata/quality.h"

#include <QThread>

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

// Runs `work` and turns any error into failed(key, message).
template <class Work>
void guarded(const std::shared_ptr<WorkerSignals>& notifier, const QString& key, const char* job_name, Work&& work) {
    try {
        work();
    } catch (const std::exception& e) {
        emit notifier->failed(key, job_failure_message(e.what(), job_name));
    } catch (...) {
        emit notifier->failed(key, job_failure_message(nullptr, job_name));
    }
}

}  // namespace

QString job_failure_message(const char* what, const char* job_name) {
    const QString text = QString::fromUtf8(what ? what : "").trimmed();
    if (!text.isEmpty()) return text;
    return QString::fromUtf8("Lỗi không rõ nguyên nhân trong lúc %1.").arg(QString::fromUtf8(job_name));
}

Worker::Worker(std::filesystem::path file)
    : path(std::move(file)),
      key(QString::fromStdString(path_text(path))),
      notifier_(new WorkerSignals, &release_notifier) {
    setAutoDelete(false);
}

Worker::~Worker() = default;

void AnalysisWorker::run() {
    // Copies: the owner may delete this job as soon as the last notification is out.
    const std::shared_ptr<WorkerSignals> out = shared_notifier();
    const QString job_key = key;
    const std::filesystem::path file = path;
    guarded(out, job_key, "phân tích file", [&] {
        TrackResult result = analyze_file(file, [&](int percent) { emit out->progress(job_key, percent); });
        emit out->finished(job_key, QVariant::fromValue(std::move(result)));
    });
}

void QualityWorker::run() {
    const std::shared_ptr<WorkerSignals> out = shared_notifier();
    const QString job_key = key;
    const std::filesystem::path file = path;
    guarded(out, job_key, "đọc thông tin file", [&] {
        emit out->finished(job_key, QVariant::fromValue(read_audio_quality(file)));
    });
}

}  // namespace sorvana::core
