/*
 * Opens the main window on a history file in a temporary folder and checks its first state: title,
 * sizes, labels and the restored track list. The history must exist before the window is built,
 * since the constructor is given its path and the tracks are checked straight after. The second
 * test gives it histories it cannot use and expects an empty list.
 */
#include "core/base/app_info.h"
#include "core/history/history.h"
#include "gui/main_window/main_window.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

using namespace sorvana;

namespace {
QApplication& app() {
    // QApplication keeps using argc and argv after its constructor, so these are static and live
    // as long as the instance.
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication instance(argc, argv);
    return instance;
}
}  // namespace

TEST(MainWindow, FrameTitleSizesAndRestoredHistory) {
    app();
    test::TempDir dir;
    auto track = dir / "Bài hát.mp3";
    test::write_file(track, "x");
    core::TrackResult t(track);
    t.status = core::TrackStatus::Analysed;
    core::save_history(dir / "history.json", {t});

    gui::MainWindow window(dir / "history.json");
    EXPECT_EQ(window.windowTitle().toStdString(),
              "SORVANA v" + core::app_display_version() + " — Key & BPM Analysis — Veltrin Lab");
    EXPECT_EQ(window.size(), QSize(1280, 790));
    EXPECT_EQ(window.minimumSize(), QSize(1280, 720));
    EXPECT_TRUE(window.acceptDrops());
    auto* brand = window.findChild<QLabel*>("title");
    ASSERT_NE(brand, nullptr);
    EXPECT_EQ(brand->text().toStdString(), "SORVANA v" + core::app_display_version());
    ASSERT_NE(window.findChild<QLabel*>("privacyNotice"), nullptr);
    EXPECT_EQ(window.findChild<QLabel*>("privacyNotice")->text().toStdString(), "🔒  KHÔNG TẢI FILE LÊN MẠNG");
    ASSERT_EQ(window.tracks().size(), 1u);
    EXPECT_EQ(window.tracks()[0].path, track);
}

TEST(MainWindow, StartsWithAnUnreadableOrUnwritableDataFolder) {
    app();
    test::TempDir dir;
    // 1 << 20 bytes (1 MiB) of 0xFF, a byte that valid UTF-8 text cannot contain.
    test::write_file(dir / "history.json", std::string(1 << 20, '\xff'));
    gui::MainWindow damaged(dir / "history.json");
    EXPECT_TRUE(damaged.tracks().empty());
    // A history path below a regular file can be neither read nor written.
    gui::MainWindow blocked(dir / "history.json" / "history.json");
    EXPECT_TRUE(blocked.tracks().empty());
}
