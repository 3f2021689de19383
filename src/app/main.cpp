// Process entry point: application identity, icon, font, then the main window.
#include "core/app/app_info.h"
#include "core/app/assets.h"
#include "gui/main_window/main_window.h"

#include <QApplication>
#include <QFont>
#include <QIcon>

int main(int argc, char** argv) {
    using namespace sorvana;
    QApplication app(argc, argv);
    QApplication::setApplicationName(core::APP_NAME);
    QApplication::setOrganizationName(core::ORGANIZATION_NAME);
    QApplication::setWindowIcon(QIcon(QString::fromStdString(core::asset_path("cadenzo-lite-logo.png").string())));
    QApplication::setFont(QFont("Segoe UI", 10));

    gui::MainWindow window;
    window.show();
    return app.exec();
}
