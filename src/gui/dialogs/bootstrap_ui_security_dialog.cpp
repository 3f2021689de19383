/*
 * Shows the version and the last update decision, and lets the user check again. A check runs on a
 * worker thread; its decision is stored in the shared SecurityContext, the summary is redrawn from
 * there, and an UpdateDialog follows if the policy calls for one. The context must be written
 * before the redraw, because the summary text is read from it.
 */
#include "core/base/app_info.h"
#include "gui/dialogs/bootstrap_ui_dialogs.h"
#include "gui/dialogs/bootstrap_ui_internal.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvana::gui {

SecurityDialog::SecurityDialog(std::shared_ptr<SecurityContext> context, QWidget* parent)
    : QDialog(parent), context_(std::move(context)) {
    setModal(true);
    setWindowTitle(QString::fromUtf8("SORVANA — Giới thiệu & cập nhật"));
    setMinimumWidth(520);
    auto* layout = new QVBoxLayout(this);
    summary_ = new QLabel(this);
    summary_->setObjectName("securitySummary");
    summary_->setWordWrap(true);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Keeps Qt from detecting markup in the decision message and rendering it as rich text.
    summary_->setTextFormat(Qt::PlainText);
    layout->addWidget(summary_);

    auto* buttons = new QHBoxLayout;
    check_button_ = new QPushButton("CHECK FOR UPDATES", this);
    check_button_->setObjectName("primary");
    auto* close = new QPushButton(QString::fromUtf8("Đóng"), this);
    buttons->addWidget(check_button_);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(check_button_, &QPushButton::clicked, this, &SecurityDialog::check_update);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    refresh_summary();
}

QString SecurityDialog::summary_text() const {
    return "SORVANA v" + QString::fromStdString(core::app_display_version()) + "\n\nApp Version:  " +
           QString::fromUtf8(core::APP_VERSION) + "\nUpdate:  " + QString::fromStdString(context_->update.message);
}

void SecurityDialog::refresh_summary() { summary_->setText(summary_text()); }

void SecurityDialog::check_update() {
    // The event loop keeps running during the check, so this slot could be entered again before it
    // returns.
    if (checking_) return;
    checking_ = true;
    check_button_->setEnabled(false);
    summary_->setText(summary_text() + "\n\n" + QString::fromUtf8(detail::SPLASH_TEXT));
    // The worker's own shared pointer keeps the service alive for the length of the check.
    auto service = context_->update_service;
    const core::UpdateDecision decision =
        detail::run_check_off_thread([service] { return service->check_startup(); }, false);
    checking_ = false;
    check_button_->setEnabled(true);
    apply_decision(decision);
}

void SecurityDialog::apply_decision(const core::UpdateDecision& decision) {
    // A check that established no policy is shown as at start-up, in the summary only.
    context_->update = detail::unblocked_decision(decision);
    refresh_summary();
    // Tests the decision as received, not the unblocked copy stored above.
    if (!decision.manifest || !(decision.update_available || decision.force_update)) return;
    UpdateDialog dialog(*context_->update_service, decision, this);
    const int result = dialog.exec();
    // A forced update ends the program whatever the dialog returned.
    if (result == UPDATED || decision.force_update) QCoreApplication::quit();
}

}  // namespace sorvana::gui
