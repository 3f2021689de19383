// Process entry point: application identity, icon, font, then the start-up update gate and the
// main window (or the self-check instead of both).
#include "app/app_arguments.h"
#include "core/analyzer/analyzer.h"
#include "core/base/app_info.h"
#include "core/base/assets.h"
#include "core/self_check/self_check.h"
#include "gui/dialogs/bootstrap_ui.h"
#include "gui/main_window/main_window.h"
#include "gui/main_window/single_instance.h"
#include "gui/theme/theme.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>

#include <clocale>
#include <iostream>

int main(int argc, char** argv) {
    using namespace sorvana;
    // Help, version and usage errors end here, before Qt needs a display.
    const app::AppArguments arguments = app::read_app_arguments(argc, argv, std::cout, std::cerr);
    if (arguments.exit_status) return *arguments.exit_status;
    // Before the analysis engine first runs: one thread per job in the numerical libraries.
    core::limit_numeric_library_threads();
    const bool smoke_test = core::smoke_test_requested();
    // The self-check never shows a window, so it needs no display (packaging machines have none).
    if (smoke_test && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Qt adopts the user's locale; numbers in files, tags and notes must keep the "." decimal
    // point whatever the language settings, so the C library's numeric locale stays "C".
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(core::APP_NAME);
    QApplication::setOrganizationName(core::ORGANIZATION_NAME);
    QApplication::setWindowIcon(QIcon(QString::fromStdString(core::asset_path("cadenzo-lite-logo.png").string())));
    QApplication::setFont(QFont("Segoe UI", 10));
    gui::apply_app_style(app);

    if (smoke_test) {
        const int status = core::run_smoke_test(std::cout, std::cerr);
        if (status != 0) return status;
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        return app.exec();
    }

    // `sorvana PATH...` (the desktop entry's %F): added after the history, as a drop would be.
    QStringList given;
    for (const std::string& path : arguments.paths) given << QString::fromLocal8Bit(path);
    // A window of this user runs already: it takes the files and comes to the front.
    gui::SingleInstance instance;
    if (!instance.listen()) {
        if (gui::SingleInstance::hand_over(given)) return 0;
        instance.listen();  // that window ended meanwhile
    }

    std::shared_ptr<gui::SecurityContext> context;
    try {
        context = gui::BootstrapGuard().run();
    } catch (const std::exception& e) {
        // A build or development override that cannot be used (plain-http endpoint, malformed
        // key, unusable CA bundle) or a security folder that cannot hold the installation key.
        QMessageBox::critical(nullptr, core::APP_NAME,
                              QString::fromUtf8("Không thể khởi động SORVANA:\n") + QString::fromUtf8(e.what()));
        return 1;
    }
    if (!context) return 0;  // the gate ended the program (its dialogs said why)

    gui::MainWindow window(std::nullopt, context);
    window.show();
    if (!given.isEmpty()) window.open_paths(given);
    instance.serve(window);
    if (qEnvironmentVariable("SORVANA_BENCH_STARTUP") == "1") {
        // For the launch-to-window benchmark: one line once the window is up, then leave.
        QTimer::singleShot(0, &app, [] {
            std::cout << "SORVANA window shown" << std::endl;
            QCoreApplication::quit();
        });
    }
    return app.exec();
}
