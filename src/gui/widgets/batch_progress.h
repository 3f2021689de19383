// Progress of a long batch of file work that runs on the GUI thread one file at a time: a
// window-modal progress dialog with the file count appears when the batch takes longer than
// a moment, and pending events run between files at least every 30 ms, so the window keeps
// painting and never freezes for longer than one file takes. GUI thread.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QString>

#include <chrono>
#include <future>
#include <utility>

class QProgressDialog;
class QWidget;

namespace sorvana::gui {

class BatchProgress {
public:
    // `label` names the work ("Đang ghi TAG"); the dialog reads "{label}: {done}/{total} file".
    BatchProgress(QWidget* parent, const QString& label, int total);
    ~BatchProgress();
    BatchProgress(const BatchProgress&) = delete;
    BatchProgress& operator=(const BatchProgress&) = delete;

    // Reports `done` files finished; returns false once the user pressed "Dừng" (the file in
    // hand is always finished first, so nothing is left half done).
    bool advance(int done);
    bool cancelled() const;

    // Longest time between two turns of the event loop so far, in milliseconds.
    qint64 longest_gap_ms() const { return longest_gap_ms_; }

    static constexpr int EVENT_INTERVAL_MS = 30;
    static constexpr int SHOW_AFTER_MS = 400;

private:
    QString label_;
    int total_;
    QPointer<QProgressDialog> dialog_;
    QElapsedTimer since_events_;
    qint64 longest_gap_ms_ = 0;
};

// Runs `work` on its own thread and waits beside the event loop, with a busy dialog once it takes
// longer than a moment; returns what `work` returns (or rethrows what it throws). `work` must
// not touch widgets or the window's records: give it copies.
template <class Work>
auto run_beside_event_loop(QWidget* parent, const QString& label, Work work) -> decltype(work()) {
    auto result = std::async(std::launch::async, std::move(work));
    BatchProgress progress(parent, label, 0);
    while (result.wait_for(std::chrono::milliseconds(BatchProgress::EVENT_INTERVAL_MS)) != std::future_status::ready)
        progress.advance(0);
    return result.get();
}

}  // namespace sorvana::gui
