#include "gui/dialogs/bootstrap_ui.h"

#include "core/base/assets.h"
#include "gui/dialogs/bootstrap_ui_dialogs.h"
#include "gui/dialogs/bootstrap_ui_internal.h"

#include <QApplication>
#include <QEventLoop>
#include <QPixmap>
#include <QSplashScreen>
#include <QThread>
#include <QTimer>

#include <array>
#include <cstdio>
#include <exception>

namespace sorvana::gui {

namespace detail {

QString human_size(double bytes) {
    static constexpr std::array<const char*, 4> UNITS = {"B", "KB", "MB", "GB"};
    size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < UNITS.size()) {
        bytes /= 1024;
        ++unit;
    }
    // printf rounds the exact binary value, so a true half goes to the even neighbour; the C
    // numeric locale of the program keeps the decimal point.
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", bytes, UNITS[unit]);
    return QString::fromUtf8(text);
}

core::UpdateDecision unblocked_decision(const core::UpdateDecision& decision) {
    if (!decision.force_update || decision.manifest) return decision;
    core::UpdateDecision d;
    d.allowed = true;
    d.update_available = false;
    d.force_update = false;
    d.offline = decision.offline;
    d.message = "Chưa thể kiểm tra cập nhật: " + decision.message;
    return d;
}

core::UpdateDecision run_check_off_thread(const std::function<core::UpdateDecision()>& check, bool splash) {
    core::UpdateDecision decision;
    std::exception_ptr error;
    QEventLoop loop;
    QThread* worker = QThread::create([&] {
        try {
            decision = check();
        } catch (...) {
            error = std::current_exception();
        }
    });
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    std::unique_ptr<QSplashScreen> screen;
    QTimer delay;
    delay.setSingleShot(true);
    if (splash) {
        QObject::connect(&delay, &QTimer::timeout, [&] {
            const QPixmap logo(QString::fromStdString(core::asset_path("cadenzo-lite-logo.png").string()));
            screen = std::make_unique<QSplashScreen>(
                logo.isNull() ? QPixmap() : logo.scaled(160, 160, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            screen->setObjectName("updateSplash");
            screen->showMessage(QString::fromUtf8(SPLASH_TEXT), Qt::AlignBottom | Qt::AlignHCenter, Qt::white);
            screen->show();
        });
        delay.start(SPLASH_DELAY_MS);
    }
    worker->start();
    // Only the worker's end leaves the loop; user input to other windows is held back meanwhile.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker->wait();
    delete worker;
    if (screen) screen->close();
    if (error) std::rethrow_exception(error);
    return decision;
}

}  // namespace detail

BootstrapGuard::BootstrapGuard(const core::UpdateSetup& setup)
    : service_(std::make_shared<core::UpdateService>(core::create_update_service(setup))) {}

std::shared_ptr<SecurityContext> BootstrapGuard::run() {
    for (;;) {
        const core::UpdateDecision decision =
            detail::run_check_off_thread([this] { return service_->check_startup(); }, true);

        if (decision.force_update && !decision.manifest)  // no policy: never blocks the start
            return std::make_shared<SecurityContext>(SecurityContext{service_, detail::unblocked_decision(decision)});

        if (decision.force_update) {
            if (decision.update_available) {
                // Handed over, or a mandatory update refused: either way the program ends.
                UpdateDialog dialog(*service_, decision);
                dialog.exec();
                return nullptr;
            }
            BlockingRetryDialog retry(QString::fromUtf8("Không thể kiểm tra cập nhật"),
                                      QString::fromStdString(decision.message));
            if (retry.exec() == QDialog::Accepted) continue;
            return nullptr;
        }

        // An update known only from the cached policy is not offered at start-up.
        if (decision.update_available && !decision.offline) {
            UpdateDialog dialog(*service_, decision);
            if (dialog.exec() == UPDATED) return nullptr;
        }
        return std::make_shared<SecurityContext>(SecurityContext{service_, decision});
    }
}

}  // namespace sorvana::gui
