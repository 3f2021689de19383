// Background jobs of the window's analysis queue: one AnalysisWorker analyses one file, one
// QualityWorker probes one file's container, one FixWorker writes one analysed track's tags and
// pattern name (auto-fix). A job gets only a path (the fix job a copy of its record) and hands a
// fresh record to the GUI thread through its WorkerSignals (queued notifications keyed by the
// path text, in the order they were emitted). Only the fix job writes, into the one file the GUI
// thread handed it and leaves alone until the report (docs/threads.md). Created and owned on the
// GUI thread; run() on a pool thread.
#pragma once

#include "core/export/dj_export.h"
#include "core/metadata/auto_fix.h"
#include "core/models/audio_quality.h"
#include "core/models/track_result.h"

#include <QObject>
#include <QRunnable>
#include <QString>
#include <QVariant>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

Q_DECLARE_METATYPE(sorvana::core::TrackResult)
Q_DECLARE_METATYPE(sorvana::core::AudioQuality)

namespace sorvana::core::journal {
class BatchRecorder;
}

namespace sorvana::core {

class WorkerSignals : public QObject {
    Q_OBJECT
signals:
    void progress(const QString& key, int percent);
    // A TrackResult (analysis) or an AudioQuality (quality probe).
    void finished(const QString& key, const QVariant& result);
    void failed(const QString& key, const QString& message);
};

// The shape both jobs share. The runnable is not deleted by the pool: its owner deletes it once
// the last notification is handled or the pool gave it back unstarted (QThreadPool::tryTake).
// The notifier stays alive while run() emits even when the owner lets go of the job meanwhile.
class Worker : public QRunnable {
public:
    explicit Worker(std::filesystem::path path);
    ~Worker() override;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    const std::filesystem::path path;
    const QString key;  // the path's text
    // The job's WorkerSignals ("signals" is a Qt keyword).
    WorkerSignals* notifier() const;
    // Blocks until run() has returned or `timeout_ms` passed; true when it has returned. For a
    // job already started (an unstarted one is taken back from the pool instead).
    bool wait_until_done(int timeout_ms) const;

    // What run() and the owner share; run() keeps its own reference, so the owner may delete the
    // job once its last notification is handled.
    struct State;

protected:
    std::shared_ptr<State> state() const { return state_; }

private:
    std::shared_ptr<State> state_;
};

class AnalysisWorker : public Worker {
public:
    using Worker::Worker;
    // analyze_file with progress; finished(key, TrackResult) or failed(key, message).
    void run() override;
};

class QualityWorker : public Worker {
public:
    using Worker::Worker;
    // finished(key, read_audio_quality(path)) or failed(key, message).
    void run() override;
};

// Auto-fix of one analysed record, off the GUI thread: the checked copy, the sync and the rename
// of a large file take far longer than a frame. finished(key, the record with its new path,
// status and error text) or failed(key, message); key = the record's path when the job was made.
class FixWorker : public Worker {
public:
    FixWorker(TrackResult analyzed, AutoFixOptions options, std::optional<std::string> base_stem);
    // The journal batch the write belongs to (set before the job starts).
    void set_journal(std::shared_ptr<journal::BatchRecorder> recorder) { journal_ = std::move(recorder); }
    void run() override;
    // The fixed record once run() has returned (wait_until_done); none when it failed or never ran.
    // For an owner that cannot wait for the queued notification (closing).
    std::optional<TrackResult> outcome() const;

private:
    TrackResult record_;
    AutoFixOptions options_;
    std::optional<std::string> base_stem_;
    std::shared_ptr<journal::BatchRecorder> journal_;
    std::shared_ptr<std::optional<TrackResult>> outcome_;
};

// An export of records for a DJ program, off the GUI thread: reading every file's tags takes far
// longer than a frame. Writes only the export file. finished(key, the number of tracks) or
// failed(key, message); key = the export file's path.
class ExportWorker : public Worker {
public:
    ExportWorker(std::filesystem::path output, ExportFormat format, std::vector<TrackResult> records,
                 std::string playlist);
    void run() override;

private:
    ExportFormat format_;
    std::vector<TrackResult> records_;
    std::string playlist_;
};

struct Worker::State {
    State();
    std::unique_ptr<WorkerSignals, void (*)(WorkerSignals*)> notifier;
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
};

// The message a failed job reports: the error's text without surrounding white space, or a
// one-line description naming the job when the error carries no text.
QString job_failure_message(const char* what, const char* job_name);

}  // namespace sorvana::core
