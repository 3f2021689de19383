/*
 * Holds background jobs from their start to their deletion and runs them on three pools. Each job
 * is entered in the map of its kind, then started, and deleted once it is released, taken back
 * unstarted or shut down. relocated_ leads from a job's original key to its record's present one,
 * so a report can still find a moved record. The batch methods leave the Closing state alone.
 */
#include "gui/main_window/job_book.h"

#include "core/jobs/worker.h"
#include "gui/platform/gui_thread.h"

#include <QThreadPool>

#include <algorithm>

namespace sorvana::gui {

JobBook::JobBook(QObject* owner, int analysis_workers)
    : analysis_pool_(new QThreadPool(owner)), quality_pool_(new QThreadPool(owner)), fix_pool_(new QThreadPool(owner)) {
    analysis_pool_->setMaxThreadCount(analysis_workers);
    quality_pool_->setMaxThreadCount(2);
    fix_pool_->setMaxThreadCount(1);
}

JobBook::~JobBook() { shut_down(); }

void JobBook::begin_batch(int total) {
    total_ = total;
    done_ = 0;
    if (state_ != QueueState::Closing) state_ = QueueState::Running;
}

void JobBook::stop_batch(int taken) {
    if (state_ != QueueState::Closing) state_ = QueueState::Stopping;
    // With 10 tracks, 3 done and 5 taken back, the total becomes 5. It is never set below the
    // finished count.
    total_ = std::max(done_, total_ - taken);
}

void JobBook::end_batch() {
    if (state_ != QueueState::Closing) state_ = QueueState::Idle;
    changes_.end_queue_batch();
}

void JobBook::close() {
    state_ = QueueState::Closing;
    analysis_pool_->clear();
}

void JobBook::start_analysis(const QString& key, core::AnalysisWorker* job) {
    SORVANA_ASSERT_GUI_THREAD();
    analyses_.insert(key, job);
    analysis_pool_->start(job);
}

void JobBook::start_fix(const QString& key, core::FixWorker* job) {
    SORVANA_ASSERT_GUI_THREAD();
    fixes_.insert(key, job);
    fix_pool_->start(job);
}

void JobBook::follow(const QString& old_key, const QString& new_key) {
    if (old_key == new_key) return;
    // Keeps each entry one step long: after a move from A to B, a move from B to C turns the entry
    // A -> B into A -> C.
    for (auto it = relocated_.begin(); it != relocated_.end(); ++it)
        if (it.value() == old_key) it.value() = new_key;
    // An entry already present for old_key is not replaced: it tells where that job's record went,
    // and the loop above has updated it if needed.
    if (has_job(old_key) && !relocated_.contains(old_key)) relocated_.insert(old_key, new_key);
}

void JobBook::release(const QString& job_key) {
    relocated_.remove(job_key);
    // take() gives null for a key the map lacks, and deleting null does nothing, so one call
    // serves both kinds of job.
    delete analyses_.take(job_key);
    delete fixes_.take(job_key);
}

std::vector<QString> JobBook::take_unstarted_analyses() {
    std::vector<QString> keys;
    for (auto it = analyses_.begin(); it != analyses_.end();) {
        if (!analysis_pool_->tryTake(it.value())) {
            ++it;
            continue;
        }
        // Must be read before the relocation entry is removed, or a moved record would be returned
        // under its old key.
        keys.push_back(record_key(it.key()));
        relocated_.remove(it.key());
        delete it.value();
        it = analyses_.erase(it);
    }
    return keys;
}

std::vector<QString> JobBook::analysis_record_keys() const {
    std::vector<QString> keys;
    for (auto it = analyses_.constBegin(); it != analyses_.constEnd(); ++it) keys.push_back(record_key(it.key()));
    return keys;
}

std::vector<std::pair<QString, core::FixWorker*>> JobBook::fix_jobs() const {
    std::vector<std::pair<QString, core::FixWorker*>> jobs;
    for (auto it = fixes_.constBegin(); it != fixes_.constEnd(); ++it) jobs.emplace_back(it.key(), it.value());
    return jobs;
}

void JobBook::start_probe(const QString& key, core::QualityWorker* job) {
    SORVANA_ASSERT_GUI_THREAD();
    quality_.insert(key, job);
    quality_pool_->start(job);
}

void JobBook::release_probe(const QString& key) { delete quality_.take(key); }

void JobBook::wait_for_probe(const QString& key, int timeout_ms) {
    core::QualityWorker* job = quality_.value(key);
    if (job == nullptr) return;
    if (quality_pool_->tryTake(job)) {
        // Never started: nothing has the file open. The caller probes the file again afterwards.
        quality_.remove(key);
        delete job;
        return;
    }
    // The job stays in quality_ after the wait, whether finished or timed out, until release_probe
    // or shut_down deletes it.
    job->wait_until_done(timeout_ms);
}

void JobBook::wait_for_probes(int timeout_ms) {
    if (!quality_.isEmpty()) quality_pool_->waitForDone(timeout_ms);
}

void JobBook::shut_down() {
    // Jobs still queued never start; running ones finish first, since they report to the window.
    for (QThreadPool* pool : {analysis_pool_, fix_pool_, quality_pool_}) {
        pool->clear();
        // Must come before the deletions below, as a running job is still in use by its thread.
        // The pools must still exist here, so the book has to go before its owner deletes them.
        pool->waitForDone();
    }
    qDeleteAll(analyses_);
    analyses_.clear();
    qDeleteAll(fixes_);
    fixes_.clear();
    qDeleteAll(quality_);
    quality_.clear();
    relocated_.clear();
}

}  // namespace sorvana::gui
