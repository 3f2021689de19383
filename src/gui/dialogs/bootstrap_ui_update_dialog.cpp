/*
 * Takes one update from the offer to the hand-off. The update button starts a worker thread that
 * downloads and stages the package, and its progress and result return as queued signals, so the
 * widgets are touched on the GUI thread. finish_download() then ends the thread and closes the
 * dialog, reports a failure or launches the installer. A non-null worker_ marks a running
 * download: it blocks a second start and turns reject() into a request to stop, passed to the
 * worker through the atomic cancel_.
 */
#include "core/models/track_result.h"
#include "core/update/update_errors.h"
#include "gui/dialogs/bootstrap_ui_dialogs.h"
#include "gui/dialogs/bootstrap_ui_internal.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

namespace sorvana::gui {

namespace {
QLabel* wrapped_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}
}  // namespace

// The decision is copied, but the service is held by reference and must outlive the dialog.
UpdateDialog::UpdateDialog(core::UpdateService& service, const core::UpdateDecision& decision, QWidget* parent)
    : QDialog(parent), service_(service), decision_(decision), forced_(decision.force_update) {
    setModal(true);
    setWindowTitle(QString::fromUtf8("SORVANA — Update"));
    setMinimumWidth(570);
    auto* layout = new QVBoxLayout(this);

    auto* title = new QLabel(forced_ ? "UPDATE REQUIRED" : "UPDATE AVAILABLE", this);
    title->setObjectName("title");
    layout->addWidget(title);
    layout->addWidget(new QLabel("Installed: " + QString::fromStdString(service.current_version()), this));
    const QString latest =
        decision.manifest ? QString::fromStdString(decision.manifest->latest_version) : QString::fromUtf8("—");
    layout->addWidget(new QLabel("Latest: " + latest, this));
    layout->addWidget(wrapped_label(QString::fromStdString(decision.message), this));

    auto* notes = new QTextEdit(this);
    notes->setObjectName("releaseNotes");
    notes->setReadOnly(true);
    notes->setMaximumHeight(130);
    QStringList lines;
    if (decision.manifest)
        for (const auto& note : decision.manifest->release_notes) lines << QString::fromUtf8("• ") + QString::fromStdString(note);
    notes->setPlainText(lines.join('\n'));
    layout->addWidget(notes);

    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->hide();
    layout->addWidget(progress_);
    detail_ = new QLabel(this);
    detail_->setObjectName("muted");
    layout->addWidget(detail_);
    status_ = wrapped_label(QString(), this);
    status_->setObjectName("updateStatus");
    layout->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    exit_button_ = new QPushButton(QString::fromUtf8("Thoát"), this);
    later_button_ = new QPushButton(QString::fromUtf8("Để sau"), this);
    update_button_ = new QPushButton(QString::fromUtf8("CẬP NHẬT NGAY"), this);
    update_button_->setObjectName("primary");
    update_button_->setDefault(true);
    exit_button_->setVisible(forced_);
    later_button_->setVisible(!forced_);
    buttons->addWidget(exit_button_);
    buttons->addWidget(later_button_);
    buttons->addStretch(1);
    buttons->addWidget(update_button_);
    layout->addLayout(buttons);

    connect(exit_button_, &QPushButton::clicked, this, &UpdateDialog::reject);
    connect(later_button_, &QPushButton::clicked, this, &UpdateDialog::reject);
    connect(update_button_, &QPushButton::clicked, this, &UpdateDialog::start_update);
    // Emitted on the worker thread, delivered here through the event queue.
    connect(this, &UpdateDialog::download_progress, this, &UpdateDialog::show_progress, Qt::QueuedConnection);
    connect(this, &UpdateDialog::download_finished, this, &UpdateDialog::finish_download, Qt::QueuedConnection);
}

UpdateDialog::~UpdateDialog() {
    if (worker_) {
        // Only when the dialog is destroyed without being closed: stop and let go of the service.
        cancel_ = true;
        // The thread function uses this, service_ and cancel_, so it has to end before the members
        // go; destroying a QThread that still runs would abort the program.
        worker_->wait();
        delete worker_;
    }
}

void UpdateDialog::start_update() {
    if (worker_) return;
    if (!decision_.manifest) {
        status_->setText(QString::fromUtf8("Manifest cập nhật không hợp lệ."));
        return;
    }
    progress_->show();
    update_button_->setEnabled(false);
    // "Thoát" stays enabled in the forced form, and Esc or closing the window still reach
    // reject(), which stops the transfer.
    later_button_->setEnabled(false);
    status_->setText(QString::fromUtf8("Đang tải và xác minh gói cập nhật…"));
    // Cleared before the thread exists, so that it starts without an old stop request.
    cancel_ = false;
    // Captured by value below, so the worker reads its own copy and not decision_.
    const core::UpdateManifest manifest = *decision_.manifest;
    worker_ = QThread::create([this, manifest] {
        try {
            const auto staging = service_.download_and_stage(
                manifest,
                [this](int64_t bytes, int64_t total, double speed) {
                    emit download_progress(static_cast<qint64>(bytes), static_cast<qint64>(total), speed);
                },
                &cancel_);
            emit download_finished(true, QString::fromStdString(core::path_text(staging)), QString());
        } catch (const std::exception& e) {
            // An exception leaving the thread function would terminate the program, so it travels
            // to the GUI thread as a message.
            emit download_finished(false, QString(), QString::fromUtf8(e.what()));
        }
    });
    worker_->start();
}

void UpdateDialog::show_progress(qint64 bytes, qint64 total, double speed) {
    // Whole percent, rounded down and capped: 300 of 1200 bytes gives 25, and 1250 of 1200 would
    // give 104 but shows 100. A total of zero or less leaves the bar alone and avoids a division
    // by zero.
    if (total > 0) progress_->setValue(static_cast<int>(std::min<qint64>(100, bytes * 100 / total)));
    detail_->setText(detail::human_size(static_cast<double>(bytes)) + " / " + detail::human_size(static_cast<double>(total)) +
                     QString::fromUtf8(" · ") + detail::human_size(static_cast<double>(static_cast<int64_t>(speed))) + "/s");
}

// Clears worker_ first, so that closing works normally again and a failed download can be started
// anew.
void UpdateDialog::finish_download(bool ok, const QString& staging, const QString& message) {
    if (worker_) {
        worker_->wait();  // its last act was the signal: this returns at once
        delete worker_;
        worker_ = nullptr;
    }
    // A stop request wins even if the download succeeded in the meantime: the installer is not
    // launched.
    if (close_when_stopped_) {
        QDialog::reject();
        return;
    }
    if (!ok) {
        fail(message);
        return;
    }
    status_->setText(QString::fromUtf8("Đã xác minh. Ứng dụng sẽ đóng và tự mở lại phiên bản mới."));
    QCoreApplication::processEvents();  // paint the text before the hand-off
    try {
        service_.launch_installer(core::path_from_text(staging.toStdString()));
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
        return;
    }
    // Reached only when the launch did not throw; callers tell this result from an ordinary close
    // and end the program.
    done(UPDATED);
}

// Shared by download and launch failures. It enables the update button again for another try, but
// "Để sau" only in the optional form.
void UpdateDialog::fail(const QString& message) {
    status_->setText(QString::fromUtf8("Không thể cập nhật SORVANA.") + "\n" + message);
    update_button_->setEnabled(true);
    later_button_->setEnabled(!forced_);
}

// Also called by QDialog for Esc and for closing the window. During a download the dialog stays
// open, and finish_download() closes it once the worker has reported its end.
void UpdateDialog::reject() {
    if (!worker_) {
        QDialog::reject();
        return;
    }
    cancel_ = true;
    close_when_stopped_ = true;
    status_->setText(QString::fromUtf8("Đang dừng tải…"));
}

}  // namespace sorvana::gui
