/*
 * Checks how the main window reads, applies, rejects and saves its column order, column widths and
 * geometry. Most tests put values into a settings store, open a window on it, then compare the
 * table header with what the store still holds. Others change a live window and read the settings
 * back, or close it and open a second one on the same files. The preset has to come before the
 * window opens, because stored values are judged at that point.
 */
#include "gui/main_window/main_window.h"
#include "gui/main_window/main_window_internal.h"
#include "gui/widgets/drop_table.h"
#include "gui_test_support.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

using namespace sorvana;
using gui::MainWindow;

namespace {
// The position in this list is also the column's logical index, which the tests use as a bare
// number: 1 is track, 4 is key, 5 is camelot, 7 is energy and 9 is quality.
const QString DEFAULT_ORDER = "status,track,progress,bpm,key,camelot,confidence,energy,duration,quality";

QString order_of(const MainWindow& w) {
    // Joins the keys so that a whole order compares as one string, in the same form as the stored
    // one. The cast is needed because the method is called on a const window.
    return const_cast<MainWindow&>(w).current_track_column_order(probe(w).table()->horizontalHeader()).join(',');
}
}  // namespace

TEST(LayoutValues, StoredValueReaders) {
    using gui::detail::column_layout_values;
    using gui::detail::settings_byte_array;
    // Entries are trimmed and empty ones dropped, so the doubled comma yields no blank key. A
    // string list gets the same treatment as a comma-separated string.
    EXPECT_EQ(column_layout_values(QVariant(" a, b ,,c ")), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(column_layout_values(QVariant(QStringList{" a", "", "b"})), (QStringList{"a", "b"}));
    EXPECT_TRUE(column_layout_values(QVariant()).isEmpty());
    EXPECT_EQ(settings_byte_array(QVariant(QByteArray("\x01\x02", 2))), QByteArray("\x01\x02", 2));
    // Text is read as base64 while a QByteArray passes through as is. The trailing non-ASCII
    // character must not change the decoded bytes.
    EXPECT_EQ(settings_byte_array(QVariant(QString::fromUtf8("AQI=é"))), QByteArray("\x01\x02", 2));
    EXPECT_TRUE(settings_byte_array(QVariant("   ")).isEmpty());
    EXPECT_TRUE(settings_byte_array(QVariant(42)).isEmpty());
    EXPECT_TRUE(settings_byte_array(QVariant()).isEmpty());
}

TEST(ColumnLayout, StoredValuesAreValidatedAtStart) {
    // The default order without its last key, quality, to show that an incomplete order is
    // refused.
    const QString nine = "status,track,progress,bpm,key,camelot,confidence,energy,duration";
    // One stored state and its expected outcome: the order shown, the settings keys that must be
    // gone after opening, and those that must survive.
    struct Case {
        const char* name;
        std::map<QString, QVariant> preset;
        QString order;
        std::vector<const char*> removed;
        std::vector<const char*> kept;
        int track_width;  // 0: not checked
        int key_width;  // FONT_KEY_WIDTH: the width the key column's widest value needs
    };
    // Negative, so it can't be mistaken for a real section width.
    constexpr int FONT_KEY_WIDTH = -1;
    // An order must name each of the ten columns exactly once, or it is deleted and the default is
    // used. Width lists differ: one with nine entries or with text is ignored but stays stored,
    // while a full list holding 43 or 1201 is deleted. The fifth number is the key column, so 120
    // there must show up as its width.
    const std::vector<Case> cases = {
        {"saved order applied", {{"track_table_column_order_v1", "status,camelot,track,progress,bpm,key,confidence,energy,duration,quality"}},
         "status,camelot,track,progress,bpm,key,confidence,energy,duration,quality", {}, {"track_table_column_order_v1"}, 0, FONT_KEY_WIDTH},
        {"repeated key", {{"track_table_column_order_v1", "status,track,track,bpm,key,camelot,confidence,energy,duration,quality"}},
         DEFAULT_ORDER, {"track_table_column_order_v1"}, {}, 0, FONT_KEY_WIDTH},
        {"unknown key", {{"track_table_column_order_v1", "status,track,title,bpm,key,camelot,confidence,energy,duration,quality"}},
         DEFAULT_ORDER, {"track_table_column_order_v1"}, {}, 0, FONT_KEY_WIDTH},
        {"nine keys", {{"track_table_column_order_v1", nine}}, DEFAULT_ORDER, {"track_table_column_order_v1"}, {}, 0, FONT_KEY_WIDTH},
        {"width list applied", {{"track_table_column_widths_v1", "0,300,70,66,120,78,76,62,96,68"}}, DEFAULT_ORDER, {},
         {"track_table_column_widths_v1"}, 0, 120},
        {"nine widths ignored and kept", {{"track_table_column_widths_v1", "0,300,70,66,120,78,76,62,96"}}, DEFAULT_ORDER, {},
         {"track_table_column_widths_v1"}, 0, FONT_KEY_WIDTH},
        {"a width of 43 removes the list", {{"track_table_column_widths_v1", "0,300,70,66,43,78,76,62,96,68"}}, DEFAULT_ORDER,
         {"track_table_column_widths_v1"}, {}, 0, FONT_KEY_WIDTH},
        {"a width of 1201 removes the list", {{"track_table_column_widths_v1", "0,300,70,66,1201,78,76,62,96,68"}},
         DEFAULT_ORDER, {"track_table_column_widths_v1"}, {}, 0, FONT_KEY_WIDTH},
        {"garbage widths ignored", {{"track_table_column_widths_v1", "a,b,c,d,e,f,g,h,i,j"}}, DEFAULT_ORDER, {},
         {"track_table_column_widths_v1"}, 0, FONT_KEY_WIDTH},
        {"header blob Qt rejects: removed, width list used",
         {{"ui/track_table_header_state_v1", QByteArray("not a header state")},
          {"track_table_column_widths_v1", "0,300,70,66,130,78,76,62,96,68"}},
         DEFAULT_ORDER, {"ui/track_table_header_state_v1"}, {"track_table_column_widths_v1"}, 0, 130},
        {"geometry and state from another version removed",
         {{"ui/window_geometry_v1", QByteArray("\x01\xd9\xd0\xcb\x00\x09\x00\x00garbage", 14)},
          {"ui/window_state_v1", "bm90IGEgc3RhdGU="},
          {"preview_volume", "abc"}},
         DEFAULT_ORDER, {"ui/window_geometry_v1", "ui/window_state_v1"}, {"preview_volume"}, 0, FONT_KEY_WIDTH},
    };
    // Without a stored width the key column is as wide as its widest value needs, never below 92.
    const int font_width = [] {
        // Measured in a window with no preset, because the width depends on the font of the
        // machine and can't be written as a constant.
        test::WindowFiles files;
        auto window = test::open_window(files);
        return probe(window).table()->horizontalHeader()->sectionSize(4);
    }();
    EXPECT_GE(font_width, 92);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store per case keeps one case's leftovers from deciding the next.
        test::WindowFiles files;
        files.preset(c.preset);
        auto window = test::open_window(files);
        EXPECT_EQ(order_of(*window), c.order);
        for (const char* key : c.removed) EXPECT_FALSE(probe(window).settings()->contains(key)) << key;
        for (const char* key : c.kept) EXPECT_TRUE(probe(window).settings()->contains(key)) << key;
        EXPECT_EQ(probe(window).table()->horizontalHeader()->sectionSize(4), c.key_width == FONT_KEY_WIDTH ? font_width : c.key_width);
        // Holds in every case, including the one whose stored geometry is rejected.
        EXPECT_GE(window->width(), 1280);
        EXPECT_GE(window->height(), 720);
    }
}

TEST(ColumnLayout, TrackWidthFromTheStore) {
    struct Case {
        QVariant stored;
        int width;
    };
    // Widths from 230 to 1200 are accepted with both ends included. Outside that range, or for
    // text, the column falls back to 320 and is not clamped: 229 gives 320, not 230.
    for (const Case& c : {Case{400, 400}, Case{"abc", 320}, Case{229, 320}, Case{1201, 320}, Case{230, 230}, Case{1200, 1200}}) {
        test::WindowFiles files;
        files.preset({{"track_column_width", c.stored}});
        auto window = test::open_window(files);
        EXPECT_EQ(probe(window).table()->horizontalHeader()->sectionSize(1), c.width) << c.stored.toString().toStdString();
    }
    // A TRACK value of 200 in an otherwise valid width list is applied as 230.
    test::WindowFiles files;
    // The width list treats a narrow track differently from the single setting above: 200 is
    // raised to 230 and the rest of the list still applies.
    files.preset({{"track_table_column_widths_v1", "0,200,70,66,92,78,76,62,96,68"}});
    auto window = test::open_window(files);
    EXPECT_EQ(probe(window).table()->horizontalHeader()->sectionSize(1), 230);
}

TEST(ColumnLayout, FitRememberResetAndRoundTrip) {
    test::WindowFiles files;
    auto window = test::open_window(files);
    window->show();
    QHeaderView* header = probe(window).table()->horizontalHeader();
    // The width track should have when it fills the space the other columns leave. With a viewport
    // of 1200 and columns 2 to 9 adding up to 608 it is 592, then held between the two saved
    // limits. Column 0 is left out of the sum.
    auto fitted = [&] {
        int fixed = 0;
        for (int column = 2; column < gui::COLUMN_COUNT; ++column) fixed += header->sectionSize(column);
        return std::clamp(probe(window).table()->viewport()->width() - fixed, gui::TRACK_COLUMN_MIN_SAVED_WIDTH,
                          gui::TRACK_COLUMN_MAX_SAVED_WIDTH);
    };
    // The fit may arrive only after events are processed, so both sides are recomputed on each
    // poll.
    EXPECT_TRUE(QTest::qWaitFor([&] { return header->sectionSize(1) == fitted(); }, 5000)) << "header->sectionSize(1)";
    EXPECT_FALSE(probe(window).settings()->contains("track_column_width")) << "the fit is not remembered";
    for (int height : {720, 1000}) {
        // Gives 1600 by 720, then 1880 by 1000, so width and height both change.
        window->resize(1600 + height - 720, height);
        EXPECT_TRUE(QTest::qWaitFor([&] { return header->sectionSize(1) == fitted(); }, 5000)) << "header->sectionSize(1)";
    }

    // The user drags TRACK and moves columns.
    header->resizeSection(1, 500);
    // Read without waiting, so the resize has to be stored before resizeSection returns.
    EXPECT_EQ(probe(window).settings()->value("track_column_width").toInt(), 500);
    EXPECT_TRUE(probe(window).settings()->value("track_table_column_widths_v1").toString().startsWith("0,500,70,"));
    // moveSection takes visual positions, hence the lookup. Camelot, logical 5, goes to position
    // 2, and the move from 2 to 5 below undoes it.
    header->moveSection(header->visualIndex(5), 2);
    EXPECT_EQ(probe(window).settings()->value("track_table_column_order_v1").toString(),
              "status,track,camelot,progress,bpm,key,confidence,energy,duration,quality");
    header->moveSection(2, 5);
    // The default order is represented by the absence of the key, not by a stored copy.
    EXPECT_FALSE(probe(window).settings()->contains("track_table_column_order_v1")) << "back in the default order";
    // Moves quality next to status so that the reset has an order to undo, besides the dragged
    // width of 500.
    header->moveSection(header->visualIndex(9), 1);

    // The header's menu and its reset.
    window->show_column_layout_menu(QPoint(10, 10));
    auto* menu = window->findChild<QMenu*>("columnLayoutMenu");
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QString::fromUtf8("Khôi phục thứ tự cột"));
    EXPECT_EQ(menu->actions()[0]->toolTip(), QString::fromUtf8("Đưa thứ tự và độ rộng cột về mặc định"));
    menu->actions()[0]->trigger();
    menu->close();
    EXPECT_EQ(order_of(*window), DEFAULT_ORDER);
    // Track is fitted again on screen, while the stored list checked below holds 320 for it.
    EXPECT_EQ(header->sectionSize(1), fitted());
    for (int column = 2; column < 10; ++column)
        EXPECT_GE(header->sectionSize(column), gui::TABLE_FIXED_COLUMN_WIDTHS[static_cast<std::size_t>(column)]);
    EXPECT_FALSE(probe(window).settings()->contains("track_table_column_order_v1"));
    EXPECT_FALSE(probe(window).settings()->contains("track_column_width"));
    EXPECT_TRUE(probe(window).settings()->value("track_table_column_widths_v1").toString().startsWith("0,320,70,"));
    EXPECT_EQ(probe(window).status_label()->text(), QString::fromUtf8("Đã khôi phục thứ tự cột mặc định"));

    // Closing saves geometry, state and header; the next window comes back the same.
    header->moveSection(header->visualIndex(7), 2);
    const QString moved = order_of(*window);
    window->resize(1500, 900);
    // The new size must have taken effect before closing, since closing is what saves it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->size() == QSize(1500, 900); }, 5000)) << "window->size()";
    ASSERT_TRUE(window->close());
    // Destroys the first window before a second one opens on the same files, so the result can
    // come only from what was saved.
    window.reset();
    auto again = test::open_window(files);
    EXPECT_EQ(order_of(*again), moved);
    EXPECT_EQ(again->size(), QSize(1500, 900));
    EXPECT_FALSE(gui::setting_enabled(probe(again).settings()->value("ui/window_maximized_v1"), true));
}

TEST(WindowGeometry, TooSmallSavedWindowOpensAtTheMinimum) {
    // A QWidget can't be constructed before the application object exists, and this test builds
    // its first window directly.
    test::styled_app();
    test::WindowFiles files;
    {
        gui::MainWindow small_window(files.history(), nullptr, files.settings());
        // Lowers the window's own minimum; otherwise the resize to 900 by 500 would be held at the
        // larger limit and no undersized geometry would be saved.
        small_window.setMinimumSize(100, 100);
        small_window.resize(900, 500);
        small_window.show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return small_window.size() == QSize(900, 500); }, 5000)) << "small_window.size()";
        ASSERT_TRUE(small_window.close());
    }
    auto window = test::open_window(files);
    // The saved 900 by 500 must not win over the normal minimum.
    EXPECT_GE(window->width(), 1280);
    EXPECT_GE(window->height(), 720);
}
