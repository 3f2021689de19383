// Main window frame: title, icon, size and the central layout.
#include "gui/main_window/main_window.h"

#include "core/app/app_info.h"
#include "core/app/assets.h"
#include "core/history/history.h"

#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

namespace sorvana::gui {

MainWindow::MainWindow(std::optional<std::filesystem::path> history_path, QWidget* parent)
    : QMainWindow(parent), history_path_(history_path.value_or(core::default_history_path())) {
    build_frame();
    restore_history();
}

void MainWindow::build_frame() {
    setWindowTitle(QString::fromUtf8("%1 v%2 — Key & BPM Analysis — Veltrin Lab")
                       .arg(QString::fromUtf8(core::APP_NAME), QString::fromStdString(core::app_display_version())));
    setWindowIcon(QIcon(QString::fromStdString(core::asset_path("cadenzo-lite-logo.png").string())));
    resize(1280, 790);
    setMinimumSize(1280, 720);
    setAcceptDrops(true);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(22, 18, 22, 20);
    layout->setSpacing(14);
    setCentralWidget(central);
}

}  // namespace sorvana::gui
