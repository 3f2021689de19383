#include "gui/widgets/batch_progress.h"

#include <QCoreApplication>
#include <QProgressDialog>

namespace sorvana::gui {

BatchProgress::BatchProgress(QWidget* parent, const QString& label, int total) : label_(label), total_(total) {
    dialog_ = new QProgressDialog(QStringLiteral("%1: 0/%2 file").arg(label_).arg(total_), QStringLiteral("Dừng"), 0,
                                  total_, parent);
    dialog_->setWindowTitle(label_);
    dialog_->setWindowModality(Qt::WindowModal);
    dialog_->setMinimumDuration(SHOW_AFTER_MS);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setValue(0);
    since_events_.start();
}

BatchProgress::~BatchProgress() {
    if (dialog_) {
        dialog_->close();
        delete dialog_;
    }
}

bool BatchProgress::advance(int done) {
    const qint64 gap = since_events_.elapsed();
    if (gap >= EVENT_INTERVAL_MS || done >= total_) {
        longest_gap_ms_ = std::max(longest_gap_ms_, gap);
        if (dialog_) {
            dialog_->setLabelText(QStringLiteral("%1: %2/%3 file").arg(label_).arg(done).arg(total_));
            dialog_->setValue(done);  // shows the dialog once the batch has run for a moment
        }
        // Until the window-modal dialog shows, clicks and keys wait: a command started meanwhile
        // (clearing the list, say) would pull the records from under the batch.
        const bool shown = dialog_ && dialog_->isVisible();
        QCoreApplication::processEvents(shown ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents,
                                        EVENT_INTERVAL_MS / 3);
        since_events_.restart();
    }
    return !cancelled();
}

bool BatchProgress::cancelled() const { return dialog_ && dialog_->wasCanceled(); }

}  // namespace sorvana::gui
