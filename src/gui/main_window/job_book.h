// The window's background jobs: the three pools, the analysis, auto-fix and quality jobs under
// the key their record had when each started (kept apart, one map per kind), where a record
// moved meanwhile, and the batch's state and counters. The jobs run on the pools; this book is
// read and written on the GUI thread only.
#pragma once

#include "gui/main_window/change_book.h"

#include <QHash>
#include <QString>

#include <utility>
#include <vector>

class QObject;
class QThreadPool;

namespace sorvana::core {
class AnalysisWorker;
class FixWorker;
class QualityWorker;
}  // namespace sorvana::core

namespace sorvana::gui {

// Idle: no batch. Running: a batch's jobs run. Stopping: the user stopped the batch; the jobs
// already running finish. Closing: the window closed; late reports change nothing. Closing stays.
enum class QueueState { Idle, Running, Stopping, Closing };

class JobBook {
public:
    // The pools belong to `owner`.
    JobBook(QObject* owner, int analysis_workers);
    ~JobBook();
    JobBook(const JobBook&) = delete;
    JobBook& operator=(const JobBook&) = delete;

    QThreadPool* analysis_pool() const { return analysis_pool_; }
    QThreadPool* quality_pool() const { return quality_pool_; }
    QThreadPool* fix_pool() const { return fix_pool_; }

    // ---- the batch ----
    QueueState state() const { return state_; }
    bool closing() const { return state_ == QueueState::Closing; }
    // A batch of `total` tracks starts (Running).
    void begin_batch(int total);
    // Stopping: `taken` unstarted jobs left the batch.
    void stop_batch(int taken);
    // The batch is over (Idle, unless closing).
    void end_batch();
    // Closing: unstarted analyses never start.
    void close();
    int total() const { return total_; }
    int done() const { return done_; }
    // One track of the batch has its outcome.
    void count_done() { ++done_; }

    // ---- analysis and auto-fix jobs ----
    // An analysis or an auto-fix job runs for the record that had this key.
    bool busy() const { return !analyses_.isEmpty() || !fixes_.isEmpty(); }
    bool has_job(const QString& job_key) const { return analyses_.contains(job_key) || fixes_.contains(job_key); }
    qsizetype running_count() const { return analyses_.size() + fixes_.size(); }
    qsizetype analysis_count() const { return analyses_.size(); }
    qsizetype fix_count() const { return fixes_.size(); }
    void start_analysis(const QString& key, core::AnalysisWorker* job);
    void start_fix(const QString& key, core::FixWorker* job);
    // The key the record of a job has now (it moved while the job ran), else the job's own key.
    QString record_key(const QString& job_key) const { return relocated_.value(job_key, job_key); }
    // A record moved from `old_key` to `new_key`: a job that runs for it reports to the new key.
    void follow(const QString& old_key, const QString& new_key);
    // The job has reported: it is deleted.
    void release(const QString& job_key);
    // Unstarted analyses taken back from the pool and deleted; the keys their records have now.
    std::vector<QString> take_unstarted_analyses();
    // The records' keys of the analyses still running.
    std::vector<QString> analysis_record_keys() const;
    // The auto-fix jobs not yet released, under their job keys.
    std::vector<std::pair<QString, core::FixWorker*>> fix_jobs() const;
    bool any_relocated() const { return !relocated_.isEmpty(); }

    // ---- quality probes ----
    bool probing(const QString& key) const { return quality_.contains(key); }
    bool any_probe() const { return !quality_.isEmpty(); }
    void start_probe(const QString& key, core::QualityWorker* job);
    void release_probe(const QString& key);
    // Waits for the probe of one file (an unstarted probe is taken back and released instead).
    void wait_for_probe(const QString& key, int timeout_ms);
    // Waits for every probe up to `timeout_ms`.
    void wait_for_probes(int timeout_ms);

    // Unstarted jobs dropped, running ones waited for, every job deleted (window destruction).
    void shut_down();

    // ---- the change journal: the batches of the file commands and of the auto-fix jobs ----
    ChangeBook& changes() { return changes_; }

private:
    friend class MainWindowProbe;  // the window tests stand a job in without running one

    QThreadPool* analysis_pool_;
    QThreadPool* quality_pool_;
    QThreadPool* fix_pool_;  // auto-fix writes, one file at a time
    QHash<QString, core::AnalysisWorker*> analyses_;
    QHash<QString, core::FixWorker*> fixes_;
    QHash<QString, core::QualityWorker*> quality_;
    QHash<QString, QString> relocated_;  // job key -> the key its record has now
    QueueState state_ = QueueState::Idle;
    int total_ = 0;
    int done_ = 0;
    ChangeBook changes_;
};

}  // namespace sorvana::gui
