// The window's side of the change journal: each file command records one batch (a scope on the
// GUI thread; the auto-fix jobs of one analysis run share one batch), the hint beside the status
// line names the batch Ctrl+Z undoes, and the journal the undo reads. Part of the job book. GUI
// thread.
#pragma once

#include "core/journal/batch_recorder.h"
#include "core/journal/change_journal.h"

#include <QString>

#include <filesystem>
#include <memory>

namespace sorvana::gui {

class ChangeBook {
public:
    // The journal folder (beside the history file); until then nothing is recorded.
    void open(std::filesystem::path folder);
    core::journal::ChangeJournal& journal() { return *journal_; }

    class Scope {
    public:
        Scope(ChangeBook& book, std::shared_ptr<core::journal::BatchRecorder> recorder);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ChangeBook& book_;
        std::shared_ptr<core::journal::BatchRecorder> previous_;
        core::journal::Recording recording_;
    };
    // The GUI thread's file changes form one batch of `command` while the scope lives.
    [[nodiscard]] std::unique_ptr<Scope> scope(core::journal::BatchCommand command, const QString& label = {});

    // The batch of the running analysis's auto-fix jobs: made on first use, closed by end_queue_batch.
    std::shared_ptr<core::journal::BatchRecorder> queue_batch();
    void end_queue_batch();

    // What Ctrl+Z undoes, as the status line's hint ("Lượt #12 · Ghi tag · 2 file; Ctrl+Z để hoàn
    // tác"); empty when nothing is known to be undoable.
    QString hint() const;
    // After an undo, or at start: the journal's newest undoable batch (reads the journal).
    void refresh_hint();

private:
    void remember(const core::journal::BatchRecorder& batch);

    QString hint_;
    std::filesystem::path folder_;
    std::unique_ptr<core::journal::ChangeJournal> journal_ =
        std::make_unique<core::journal::ChangeJournal>(std::filesystem::path());
    std::shared_ptr<core::journal::BatchRecorder> active_;
    std::shared_ptr<core::journal::BatchRecorder> queue_;
};

}  // namespace sorvana::gui
