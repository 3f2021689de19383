/*
 * Keeps the undo hint in step with the batches that record file changes. A Scope makes its
 * recorder the active one; when it ends, its batch goes to remember() before the previous recorder
 * returns. The shared queue batch is remembered in end_queue_batch. hint() prefers an active batch
 * that has changed files over the remembered text.
 */
#include "gui/main_window/change_book.h"

namespace sorvana::gui {

using core::journal::BatchRecorder;

namespace {

QString hint_text(std::uint64_t id, const std::string& label, std::size_t files) {
    return QString::fromUtf8("Lượt #%1 · %2 · %3 file; Ctrl+Z để hoàn tác")
        .arg(id)
        .arg(QString::fromStdString(label))
        .arg(files);
}

}  // namespace

void ChangeBook::open(std::filesystem::path folder) {
    folder_ = std::move(folder);
    journal_ = std::make_unique<core::journal::ChangeJournal>(folder_);
}

void ChangeBook::remember(const BatchRecorder& batch) {
    // A batch without an id or a changed file leaves the older hint standing.
    if (const auto id = batch.id(); id && batch.file_count() > 0) hint_ = hint_text(*id, batch.label(), batch.file_count());
}

QString ChangeBook::hint() const {
    // A command still running names its own batch once it changed a file.
    if (active_ && active_->id() && active_->file_count() > 0)
        return hint_text(*active_->id(), active_->label(), active_->file_count());
    return hint_;
}

void ChangeBook::refresh_hint() {
    hint_.clear();
    if (const auto newest = journal_->newest_undoable()) hint_ = hint_text(newest->id, newest->label, newest->file_count);
}

ChangeBook::Scope::Scope(ChangeBook& book, std::shared_ptr<BatchRecorder> recorder)
    : book_(book), previous_(book.active_), recording_(recorder) {
    // The initializer list has already passed the recorder to recording_, so the pointer can be
    // moved from here.
    book_.active_ = std::move(recorder);
}

ChangeBook::Scope::~Scope() {
    if (book_.active_) book_.remember(*book_.active_);
    // Restoring the outer recorder lets scopes nest; they must end in reverse order of creation.
    book_.active_ = previous_;
}

std::unique_ptr<ChangeBook::Scope> ChangeBook::scope(core::journal::BatchCommand command, const QString& label) {
    if (folder_.empty()) return std::make_unique<Scope>(*this, nullptr);
    return std::make_unique<Scope>(*this, std::make_shared<BatchRecorder>(folder_, command, label.toStdString()));
}

std::shared_ptr<BatchRecorder> ChangeBook::queue_batch() {
    // Without a folder the result stays null, so callers must expect nullptr.
    if (!queue_ && !folder_.empty()) {
        queue_ = std::make_shared<BatchRecorder>(folder_, core::journal::BatchCommand::AutoFix, "");
    }
    return queue_;
}

void ChangeBook::end_queue_batch() {
    if (queue_) remember(*queue_);
    queue_.reset();
}

}  // namespace sorvana::gui
