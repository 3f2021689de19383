// The dialogs of the update flow: the update dialog (download, verify, hand over), the blocking
// retry dialog of a start that cannot go on, and the about-and-update dialog of the main window.
// GUI thread only; the download itself runs on a worker thread of UpdateDialog.
#pragma once

#include "gui/dialogs/bootstrap_ui.h"

#include <QDialog>

#include <atomic>
#include <filesystem>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QThread;

namespace sorvana::gui {

// Result of UpdateDialog once the hand-off has started (beside Accepted 1 and Rejected 0).
inline constexpr int UPDATED = 2;

class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    // The forced form (decision.force_update) offers "Thoát", the optional form "Để sau".
    UpdateDialog(core::UpdateService& service, const core::UpdateDecision& decision, QWidget* parent = nullptr);
    ~UpdateDialog() override;

    bool downloading() const { return worker_ != nullptr; }

public slots:
    // "CẬP NHẬT NGAY": downloads and verifies on a worker thread, then hands over.
    void start_update();
    // Closing while a download runs stops the transfer (the partial file stays for resuming)
    // and closes once the worker has let go.
    void reject() override;

signals:
    void download_progress(qint64 bytes, qint64 total, double speed);
    void download_finished(bool ok, QString staging, QString message);

private:
    void show_progress(qint64 bytes, qint64 total, double speed);
    void finish_download(bool ok, const QString& staging, const QString& message);
    void fail(const QString& message);

    core::UpdateService& service_;
    core::UpdateDecision decision_;
    bool forced_;
    QProgressBar* progress_ = nullptr;
    QLabel* detail_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* exit_button_ = nullptr;
    QPushButton* later_button_ = nullptr;
    QPushButton* update_button_ = nullptr;
    QThread* worker_ = nullptr;
    std::atomic<bool> cancel_{false};
    bool close_when_stopped_ = false;
};

class BlockingRetryDialog : public QDialog {
    Q_OBJECT
public:
    // Accepted: try again ("THỬ LẠI"); rejected: leave ("Thoát" or closing).
    BlockingRetryDialog(const QString& title, const QString& message, QWidget* parent = nullptr);
};

class SecurityDialog : public QDialog {
    Q_OBJECT
public:
    SecurityDialog(std::shared_ptr<SecurityContext> context, QWidget* parent);

    QString summary_text() const;

public slots:
    // "CHECK FOR UPDATES": a fresh policy check (off the GUI thread), the summary redrawn, and the
    // update dialog when the policy offers or forces an update. Ends the application after a
    // hand-off or a forced update.
    void check_update();

private:
    void apply_decision(const core::UpdateDecision& decision);
    void refresh_summary();

    std::shared_ptr<SecurityContext> context_;
    QLabel* summary_ = nullptr;
    QPushButton* check_button_ = nullptr;
    bool checking_ = false;
};

}  // namespace sorvana::gui
