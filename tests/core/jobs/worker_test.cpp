// The queue's jobs: notifications arrive on the owner's thread in the order they were emitted,
// failures carry a one-line message, and the notifier outlives a job its owner deleted early.
#include "core/jobs/worker.h"

#include "support/signals.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace sorvana {
namespace {

namespace fs = std::filesystem;

// Notifications queued for the test's thread need an application object, and Qt allows only one
// per process, so an existing one is reused. The argument count and array are static because Qt
// keeps referring to them for as long as the application lives.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "jobs_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return instance ? *instance : *QCoreApplication::instance();
}

// Every notification of one job, as the owner's thread receives them.
struct Received {
    std::vector<int> percents;
    std::vector<QVariant> finished;
    std::vector<QString> failed;
    std::vector<QString> keys;
    // The context object lives in the test's thread, so signals emitted in a pool thread are
    // queued and the lambdas run only while that thread processes events; the vectors therefore
    // need no lock. The lambdas hold this, so the Received must neither move nor be destroyed
    // while notifications can still arrive.
    void listen(core::Worker& job, QObject* context) {
        QObject::connect(job.notifier(), &core::WorkerSignals::progress, context, [this](const QString& k, int p) {
            keys.push_back(k);
            percents.push_back(p);
        });
        QObject::connect(job.notifier(), &core::WorkerSignals::finished, context,
                         [this](const QString& k, const QVariant& v) {
                             keys.push_back(k);
                             finished.push_back(v);
                         });
        QObject::connect(job.notifier(), &core::WorkerSignals::failed, context, [this](const QString& k, const QString& m) {
            keys.push_back(k);
            failed.push_back(m);
        });
    }
    bool done() const { return !finished.empty() || !failed.empty(); }
};

// Runs the event loop in short slices until the condition holds. After 120 seconds it returns
// without reporting anything, so callers must check the result themselves.
void process_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::yield();
    }
}

TEST(Worker, AnalysisReportsProgressThenTheRecordInOrder) {
    app();
    test::TempDir dir;
    const fs::path file = dir / "Bài hát.wav";
    test::write_wav_pcm16(file, test::chord_progression(test::cadence_chords(0, false)));
    QObject context;
    QThreadPool pool;
    auto job = std::make_unique<core::AnalysisWorker>(file);
    Received got;
    got.listen(*job, &context);
    // The pool gets a raw pointer while the unique_ptr stays the owner, which relies on
    // QThreadPool not deleting the job after it has run.
    pool.start(job.get());
    process_until([&] { return got.done(); });
    ASSERT_EQ(got.failed, std::vector<QString>{});
    EXPECT_EQ(got.percents, (std::vector<int>{5, 20, 45, 75, 95, 100}));
    ASSERT_EQ(got.finished.size(), 1u);
    const auto record = got.finished[0].value<core::TrackResult>();
    EXPECT_TRUE(record.analyzed());
    EXPECT_EQ(record.path, file);
    for (const QString& key : got.keys) EXPECT_EQ(key, job->key);
    // The finished signal can arrive while the job's thread is still on its way out. The job is
    // destroyed before the pool, so the test waits for it here.
    EXPECT_TRUE(job->wait_until_done(10000));
}

TEST(Worker, FailuresAndProbesOfBadFiles) {
    app();
    test::TempDir dir;
    const fs::path text = dir / "notes.mp3";
    test::write_file(text, "  not audio  ");
    QObject context;
    QThreadPool pool;
    auto missing = std::make_unique<core::AnalysisWorker>(dir / "gone.flac");
    auto probe = std::make_unique<core::QualityWorker>(text);
    // One recorder per job, because the jobs run at the same time and their notifications may
    // arrive in either order.
    Received failed, probed;
    failed.listen(*missing, &context);
    probed.listen(*probe, &context);
    pool.start(missing.get());
    pool.start(probe.get());
    process_until([&] { return failed.done() && probed.done(); });
    ASSERT_EQ(failed.failed.size(), 1u);
    EXPECT_FALSE(failed.failed[0].isEmpty());
    EXPECT_EQ(failed.failed[0], failed.failed[0].trimmed());
    ASSERT_EQ(probed.finished.size(), 1u);  // a container that cannot be read is "unknown", not a failure
    EXPECT_EQ(probed.finished[0].value<core::AudioQuality>().state, core::QualityState::Unknown);

    // Surrounding white space is removed. If nothing is left, or the message is null, a general
    // text naming the task is used, so a failure never shows an empty message.
    EXPECT_EQ(core::job_failure_message("  Khong tim thay file: x \n", "phân tích file"), "Khong tim thay file: x");
    EXPECT_EQ(core::job_failure_message(" \n", "phân tích file"), QString::fromUtf8("Lỗi không rõ nguyên nhân trong lúc phân tích file."));
    EXPECT_EQ(core::job_failure_message(nullptr, "đọc thông tin file"),
              QString::fromUtf8("Lỗi không rõ nguyên nhân trong lúc đọc thông tin file."));
}

TEST(Worker, TheNotifierOutlivesAJobDeletedBeforeItsNotificationsArrive) {
    app();
    test::TempDir dir;
    const fs::path file = dir / "x.wav";
    test::write_file(file, "RIFF");
    QObject context;
    QThreadPool pool;
    auto* job = new core::QualityWorker(file);
    Received got;
    got.listen(*job, &context);
    pool.start(job);
    // Waits without processing events, so the job is done but its notification is still queued for
    // the context object when the job is deleted.
    ASSERT_TRUE(job->wait_until_done(60000));
    delete job;  // the queued notification is still on its way
    process_until([&] { return got.done(); });
    EXPECT_EQ(got.finished.size(), 1u);
    // Taken back before it starts: no notification at all.
    QThreadPool busy;
    // With a single thread, occupied by the waiting lambda, the next job is certain to stay in the
    // queue until it is taken back.
    busy.setMaxThreadCount(1);
    std::atomic<bool> release{false};
    busy.start([&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    core::QualityWorker queued(file);
    Received none;
    none.listen(queued, &context);
    busy.start(&queued);
    EXPECT_TRUE(busy.tryTake(&queued));
    // Must come after tryTake, or the job could start first, and before waitForDone, which would
    // otherwise wait forever for the lambda.
    release = true;
    busy.waitForDone();
    // Delivers whatever may have been queued, so that a stray notification would be recorded
    // before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(none.done());
}

}  // namespace
}  // namespace sorvana
