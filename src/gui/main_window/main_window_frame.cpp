// Main window frame: title, icon, size and the central layout.
#include "gui/main_window/main_window.h"

#include "core/base/app_info.h"
#include "core/base/assets.h"
#include "core/history/history.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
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
    layout->addLayout(build_header());
    layout->addStretch(1);
    setCentralWidget(central);
}

QHBoxLayout* MainWindow::build_header() {
    auto* header = new QHBoxLayout;
    header->setSpacing(0);

    auto* logo = new QLabel;
    logo->setFixedSize(38, 38);
    logo->setToolTip(QString::fromUtf8("SORVANA · Veltrin Lab"));
    QPixmap pixmap(QString::fromStdString(core::asset_path("cadenzo-lite-logo.png").string()));
    if (!pixmap.isNull()) logo->setPixmap(pixmap.scaled(38, 38, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    header->addWidget(logo, 0, Qt::AlignVCenter);
    header->addSpacing(8);

    auto* title_line = new QHBoxLayout;
    title_line->setSpacing(10);
    auto* brand = new QLabel(QString::fromUtf8("SORVANA v%1").arg(QString::fromStdString(core::app_display_version())));
    brand->setObjectName("title");
    auto* privacy = new QLabel(QString::fromUtf8("🔒  KHÔNG TẢI FILE LÊN MẠNG"));
    privacy->setObjectName("privacyNotice");
    title_line->addWidget(brand);
    title_line->addWidget(privacy);
    title_line->addStretch(1);

    auto* subtitle = new QLabel(QString::fromUtf8("Key & BPM Analysis for DJs & Producers"));
    subtitle->setObjectName("muted");
    subtitle->setWordWrap(true);

    auto* block = new QVBoxLayout;
    block->setSpacing(3);
    block->addLayout(title_line);
    block->addWidget(subtitle);
    header->addLayout(block, 1);
    header->addSpacing(20);

    auto* credit = new QLabel(QString::fromUtf8("Made by Veltrin Lab"));
    credit->setObjectName("credit");
    header->addWidget(credit);
    return header;
}

}  // namespace sorvana::gui
