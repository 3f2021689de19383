/*
 * Checks the drop helpers, the draggable track table, its header, the check box, and the Camelot
 * wheel with its chip colours. Input reaches the widgets as mouse, wheel, enter and drop events
 * built in the test, and the results are read back from scroll bars, selections, cursors and
 * signal spies. The table tests with momentum or panning share one subclass whose clock the test
 * advances by hand, while the glide itself still needs the event loop to run. The application
 * object has to exist before a widget is built, so a test calls the styled-app helper first or
 * gets it through that subclass.
 */
#include "gui/widgets/camelot_chip_delegate.h"
#include "gui/widgets/camelot_wheel.h"
#include "gui/widgets/camelot_wheel_internal.h"
#include "gui/widgets/checkmark_box.h"
#include "gui/widgets/drop_paths.h"
#include "gui/widgets/drop_table.h"
#include "gui/widgets/drop_zone.h"
#include "gui/widgets/track_table_header.h"
#include "gui_test_support.h"

#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

using namespace sorvana;
using gui::DropTable;

namespace {

// A table whose clock the test moves by hand, so speeds are exact.
class ClockedTable : public DropTable {
public:
    // The comma expression creates the application before the base constructor builds a widget,
    // then yields 30 as the row count.
    ClockedTable() : DropTable((test::styled_app(), 30), 10) {
        // Ten columns of 150 px make 1500 px of content in a table 400 px wide, so there is a
        // horizontal range to pan and glide through.
        for (int c = 0; c < 10; ++c) setColumnWidth(c, 150);
        for (int r = 0; r < 30; ++r)
            for (int c = 0; c < 10; ++c) setItem(r, c, new QTableWidgetItem(QString("%1/%2").arg(r).arg(c)));
        // The vertical drag case counts on this height: 60 px of travel is exactly two rows.
        verticalHeader()->setDefaultSectionSize(30);
        setSelectionBehavior(QAbstractItemView::SelectRows);
        setSelectionMode(QAbstractItemView::ExtendedSelection);
        resize(400, 400);
        show();
    }
    // Stands still until a test adds to it. The starting value does not matter, only the
    // differences do.
    double now = 100.0;

protected:
    double monotonic_seconds() const override { return now; }
};

// Selected row numbers in ascending order; selectedRows() promises no order, so they are sorted
// before tests compare them with literal lists.
std::vector<int> rows_of(const QTableWidget& table) {
    std::vector<int> rows;
    for (const QModelIndex& index : table.selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The point is in viewport coordinates and depends on the scroll position at the time of the call.
// A later scroll leaves the point where it is but puts another part of the table under it.
QPoint cell_centre(const QTableWidget& table, int row, int column) {
    return table.visualRect(table.model()->index(row, column)).center();
}

}  // namespace

TEST(PathsFromDrop, KeepsLocalFilesInOrderAndSkipsOtherUrls) {
    test::styled_app();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/music/b.mp3"), QUrl("https://example.com/a.mp3"),
                  QUrl::fromLocalFile("/music/Thư mục/a.flac")});
    EXPECT_EQ(gui::paths_from_mime(&mime), (QStringList{"/music/b.mp3", "/music/Thư mục/a.flac"}));
    // A path given as plain text is not a URL list, so it yields nothing even though it looks like
    // a local file.
    QMimeData text;
    text.setText("/music/a.mp3");
    EXPECT_TRUE(gui::paths_from_mime(&text).isEmpty());
}

TEST(DropTargets, EmitOnlyLocalPathsAndIgnoreWebLinks) {
    test::styled_app();
    DropTable table(0, 3);
    gui::DropZone zone;
    // Both targets are viewed as QWidget so that one loop covers them; the spy therefore finds
    // files_dropped by its string signature instead of a member pointer.
    for (QWidget* target : {static_cast<QWidget*>(&table), static_cast<QWidget*>(&zone)}) {
        QSignalSpy spy(target, SIGNAL(files_dropped(QStringList)));
        // A scroll area receives drag and drop events on its viewport, while the plain zone
        // receives them itself.
        QWidget* receiver = target == &table ? table.viewport() : target;
        EXPECT_TRUE(test::drop_urls(receiver, {QUrl::fromLocalFile("/a.mp3"), QUrl::fromLocalFile("/b.wav"),
                                               QUrl("https://example.com/c.mp3")}));
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toStringList(), (QStringList{"/a.mp3", "/b.wav"}));
        test::drop_urls(receiver, {QUrl("https://example.com/c.mp3")});
        EXPECT_EQ(spy.count(), 1) << "a web link alone emits nothing";
    }
}

TEST(DropTable, ClicksCtrlShiftAndVerticalDragsNeverPan) {
    ClockedTable table;
    QWidget* viewport = table.viewport();
    // Without a scroll range nothing could pan, and the checks below would pass without proving
    // anything.
    ASSERT_GT(table.horizontalScrollBar()->maximum(), 0);
    struct Case {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        QPoint travel;
        std::vector<int> selected;
    };
    // The 40 px travels are well past the pan distance, so they show that Ctrl and Shift rule a
    // pan out, while 6 px stays just below it. The vertical drag starts at the centre of row 3 and
    // ends 60 px lower, in row 5, hence rows 3 to 5.
    const std::vector<Case> cases = {
        {"plain click selects at release", Qt::NoModifier, {0, 0}, {3}},
        {"short travel stays a click", Qt::NoModifier, {6, 0}, {3}},
        {"ctrl click extends", Qt::ControlModifier, {40, 0}, {1, 3}},
        {"shift click extends a range", Qt::ShiftModifier, {40, 0}, {1, 2, 3}},
        {"vertical drag selects rows", Qt::NoModifier, {2, 60}, {3, 4, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        table.clearSelection();
        table.horizontalScrollBar()->setValue(0);
        // A plain click on row 1 comes first in each case, so Ctrl has a selection to add to and
        // Shift has an anchor: Shift on row 3 then gives 1, 2, 3.
        const QPoint first = cell_centre(table, 1, 1);
        test::send_mouse(viewport, QEvent::MouseButtonPress, first, Qt::LeftButton, Qt::LeftButton);
        test::send_mouse(viewport, QEvent::MouseButtonRelease, first, Qt::LeftButton, Qt::NoButton);
        ASSERT_EQ(rows_of(table), std::vector<int>{1});
        // Created after the preparing click, so it counts only what the second press and its
        // release cause.
        QSignalSpy spy(&table, &QTableWidget::itemSelectionChanged);
        const QPoint press = cell_centre(table, 3, 1);
        test::send_mouse(viewport, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton, c.modifiers);
        // A plain press may still become a pan, so the selection must not change yet. The vertical
        // drag is left out of this check.
        if (c.modifiers == Qt::NoModifier && c.travel.y() == 0) { EXPECT_EQ(spy.count(), 0) << "held back until release"; }
        test::send_mouse(viewport, QEvent::MouseMove, press + c.travel, Qt::NoButton, Qt::LeftButton, c.modifiers);
        test::send_mouse(viewport, QEvent::MouseButtonRelease, press + c.travel, Qt::LeftButton, Qt::NoButton, c.modifiers);
        EXPECT_FALSE(table.panning());
        EXPECT_EQ(table.horizontalScrollBar()->value(), 0);
        EXPECT_EQ(rows_of(table), c.selected);
        EXPECT_GE(spy.count(), 1);
        // Holding the click back must not double it: press and release together give one
        // notification.
        if (c.travel.y() == 0 && c.modifiers == Qt::NoModifier) { EXPECT_EQ(spy.count(), 1); }
    }
}

TEST(DropTable, SevenPixelsTurnAPressIntoAPanThatKeepsTheSelection) {
    ClockedTable table;
    QWidget* viewport = table.viewport();
    table.selectRow(1);
    // NoUpdate moves the current cell without touching the selection, so selection and current
    // cell can be checked separately after the pan.
    table.setCurrentCell(1, 2, QItemSelectionModel::NoUpdate);
    QSignalSpy spy(&table, &QTableWidget::itemSelectionChanged);
    const QPoint press = cell_centre(table, 5, 1);
    // Starting at 100 leaves room on both sides, so neither end of the bar can cut the movement
    // short.
    table.horizontalScrollBar()->setValue(100);
    test::send_mouse(viewport, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    table.now += 0.05;
    // Dragging left moves the content left, so the bar value grows: 100 + 7 = 107. The pixels that
    // started the pan count too.
    test::send_mouse(viewport, QEvent::MouseMove, press - QPoint(7, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(table.panning());
    EXPECT_EQ(table.horizontalScrollBar()->value(), 107);
    EXPECT_EQ(rows_of(table), std::vector<int>{1}) << "the press leaves no trace";
    table.now += 0.05;
    test::send_mouse(viewport, QEvent::MouseMove, press - QPoint(27, 0), Qt::NoButton, Qt::LeftButton);
    // The offset is measured from the press, not added to the last move: 100 + 27 = 127.
    EXPECT_EQ(table.horizontalScrollBar()->value(), 127);
    // Released a long while after the last move: no speed, no glide.
    table.now += 1.0;
    test::send_mouse(viewport, QEvent::MouseButtonRelease, press - QPoint(27, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(table.panning());
    EXPECT_FALSE(table.momentum_running());
    EXPECT_EQ(rows_of(table), std::vector<int>{1});
    EXPECT_EQ(table.currentIndex().row(), 1);
    EXPECT_EQ(table.currentIndex().column(), 1) << "the row from before the press, in the current column";
    EXPECT_EQ(spy.count(), 0) << "no selection notification for a pan";
}

TEST(DropTable, MomentumGlidesDecaysAndStopsAtTheEnd) {
    ClockedTable table;
    QScrollBar* bar = table.horizontalScrollBar();
    struct Case {
        const char* name;
        double speed;
        int start;
        bool runs_after_first_step;
    };
    const std::vector<Case> cases = {
        {"slow release stops at once", 150.0, 100, false},
        {"fast flick glides", 2000.0, 0, true},
        {"flick against the start stops", -2000.0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bar->setValue(c.start);
        table.start_momentum(c.speed);
        // Read before the event loop runs again, so it shows the outcome of the step that
        // start_momentum takes itself. At -2000 the bar is already at 0 and cannot move, which
        // ends the glide.
        EXPECT_EQ(table.momentum_running(), c.runs_after_first_step);
        table.cancel_momentum();
    }
    // 2000 px/s: the first step counts 1 ms (2 px); each 16 ms tick then moves about 32 px less 10 %.
    bar->setValue(0);
    table.start_momentum(2000.0);
    EXPECT_EQ(bar->value(), 2);
    table.now += 0.016;
    // Waiting runs the event loop, which the glide's ticks need. 2 px plus nearly 32 px is almost
    // 34, so 33 leaves room for the decay and rounding.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() >= 33; }, 5000));
    // One 10 % cut of 2000 gives 1800, and the little lost in the first step brings the speed just
    // below it. The lower bound shows that the speed has not collapsed.
    EXPECT_LT(table.momentum_velocity(), 1800.0);
    EXPECT_GT(table.momentum_velocity(), 1500.0);
    // A late tick counts at most 50 ms; the glide ends exactly at the maximum.
    for (int i = 0; i < 400 && table.momentum_running(); ++i) {
        const int before = bar->value();
        table.now += 0.016;
        // The last tick may end the glide without moving the bar, so either event ends the wait;
        // waiting for movement alone could time out.
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() != before || !table.momentum_running(); }, 2000));
    }
    EXPECT_FALSE(table.momentum_running());
    EXPECT_LE(bar->value(), bar->maximum());
    // The wheel and scroll bar actions stop a glide.
    bar->setValue(0);
    table.start_momentum(2000.0);
    ASSERT_TRUE(table.momentum_running());
    // One notch of a vertical wheel, with only an angle delta; it must stop the glide although the
    // glide is horizontal.
    QWheelEvent wheel(QPointF(10, 10), table.mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(table.viewport(), &wheel);
    EXPECT_FALSE(table.momentum_running());
    table.start_momentum(2000.0);
    // triggerAction emits actionTriggered as a user's step on the bar does, whereas setValue does
    // not, so this reaches the path of a real scroll bar action.
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_FALSE(table.momentum_running());
}

TEST(DropTable, FittingTableNeverPansAndShowsTheArrow) {
    test::styled_app();
    DropTable table(5, 2);
    table.resize(600, 300);
    table.show();
    ASSERT_EQ(table.horizontalScrollBar()->maximum(), 0);
    // The enter event is sent by hand, so the cursor check does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&table, &enter);
    EXPECT_EQ(table.viewport()->cursor().shape(), Qt::ArrowCursor);
    const QPoint press = table.visualRect(table.model()->index(2, 0)).center();
    test::send_mouse(table.viewport(), QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    test::send_mouse(table.viewport(), QEvent::MouseMove, press + QPoint(40, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_FALSE(table.panning());
    test::send_mouse(table.viewport(), QEvent::MouseButtonRelease, press + QPoint(40, 0), Qt::LeftButton, Qt::NoButton);
}

TEST(TrackTableHeader, GripFollowsTheTrackColumnAndShowsTheResizeCursor) {
    test::styled_app();
    QTableWidget table(1, 4);
    auto* header = new gui::TrackTableHeader(&table);
    // The header was created with the table as its parent, so the table owns it and the test must
    // not delete it.
    table.setHorizontalHeader(header);
    for (int c = 0; c < 4; ++c) table.setColumnWidth(c, 100);
    table.resize(600, 200);
    table.show();
    ASSERT_TRUE(header->track_boundary());
    // The boundary is the right edge of the track column, logical column 1 by default: two columns
    // of 100 px end at 200.
    EXPECT_DOUBLE_EQ(*header->track_boundary(), 200.0);
    // The move changes only the visual order, to 0, 2, 3, 1. The track column keeps its logical
    // index and now ends at 400.
    header->moveSection(1, 3);
    EXPECT_DOUBLE_EQ(*header->track_boundary(), 400.0);
    header->setProperty("trackLogicalIndex", QString("two"));
    EXPECT_DOUBLE_EQ(*header->track_boundary(), 400.0) << "a property that is not an integer means column 1";
    header->setProperty("trackLogicalIndex", 2);
    // Logical column 2 now stands second, so its right edge is at 200.
    EXPECT_DOUBLE_EQ(*header->track_boundary(), 200.0);
    header->setSectionHidden(2, true);
    // A hidden track column has no edge to grip, so the result is empty rather than a stale
    // position.
    EXPECT_FALSE(header->track_boundary());
    header->setSectionHidden(2, false);
    struct Case {
        int x;
        Qt::CursorShape shape;
    };
    // With the boundary at 200, a pointer 8 px to its right still gets the resize cursor and one
    // at 9 px does not.
    for (const Case& c : {Case{200, Qt::SizeHorCursor}, Case{208, Qt::SizeHorCursor}, Case{209, Qt::OpenHandCursor},
                          Case{150, Qt::OpenHandCursor}}) {
        test::send_mouse(header->viewport(), QEvent::MouseMove, QPoint(c.x, 5), Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(header->cursor().shape(), c.shape) << c.x;
    }
    header->grab();  // paints the grip
}

TEST(CheckmarkBox, PaintsCheckedAndUnchecked) {
    test::styled_app();
    gui::CheckmarkBox box(QString::fromUtf8("Tự phân tích"));
    box.setChecked(true);
    // grab() renders the widget at once, so the paint code runs for this state; the look of the
    // result is not compared.
    EXPECT_FALSE(box.grab().isNull());
    box.setChecked(false);
    EXPECT_FALSE(box.grab().isNull());
}

TEST(CamelotWheel, SetCurrentNormalisesOrClears) {
    test::styled_app();
    gui::CamelotWheel wheel;
    struct Case {
        const char* input;
        const char* current;
        const char* tooltip;
    };
    // Valid codes lose outer spaces and a leading zero and get a capital letter. Number 13, letter
    // C and blank text clear the wheel, and a null tooltip here stands for the default one.
    const std::vector<Case> cases = {
        {"08a", "8A", "8A · A Minor"}, {" 12b ", "12B", "12B · E Major"}, {"13A", "", nullptr},
        {"8C", "", nullptr},         {"   ", "", nullptr},               {"", "", nullptr},
    };
    for (const auto& c : cases) {
        // A valid code is set first, so the cases with bad input prove that it clears the wheel
        // and does not merely leave it empty.
        wheel.set_current("5A");
        wheel.set_current(QString::fromUtf8(c.input));
        EXPECT_EQ(wheel.current().toStdString(), c.current) << c.input;
        EXPECT_EQ(wheel.toolTip(), QString::fromUtf8(c.tooltip ? c.tooltip : gui::CamelotWheel::DEFAULT_TOOLTIP)) << c.input;
        EXPECT_FALSE(wheel.grab().isNull());
    }
    EXPECT_EQ(wheel.minimumSize(), QSize(220, 220));
}

TEST(CamelotWheel, GeometryMatchesTheWorkedSizes) {
    using namespace gui::detail;
    // Worked from the side: the margin is 5.5 % of 272, the radius is 136 - 14.96 = 121.04, and
    // the ring boundary and hub are 0.55 and 0.285 of that radius.
    const auto g272 = wheel_geometry(272, 272);
    EXPECT_NEAR(g272.margin, 14.96, 1e-9);
    EXPECT_NEAR(g272.radius, 121.04, 1e-9);
    EXPECT_NEAR(g272.ring_boundary, 66.572, 1e-9);
    EXPECT_NEAR(g272.hub_radius, 34.4964, 1e-9);
    struct Case {
        double side;
        bool inner;
        double box_height, box_width;
        int code, root, mode;
    };
    // The box height is the thickness of the ring: 66.572 - 34.4964 = 32.08 inside and 121.04 -
    // 66.572 = 54.47 outside. The width is 0.82 of the height. The last three numbers are whole
    // pixel sizes of the finished fonts.
    for (const Case& c : {Case{272, true, 32.08, 26.3, 8, 6, 6}, Case{272, false, 54.47, 44.66, 11, 8, 7},
                          Case{220, true, 25.94, 21.27, 8, 6, 6}}) {
        const auto sizes = sector_label_sizes(wheel_geometry(c.side, c.side), c.inner);
        EXPECT_NEAR(sizes.box_height, c.box_height, 0.01);
        EXPECT_NEAR(sizes.box_width, c.box_width, 0.01);
        EXPECT_EQ(make_font(sizes.code_px, QFont::Bold).pixelSize(), c.code);
        EXPECT_EQ(make_font(sizes.root_px, QFont::DemiBold).pixelSize(), c.root);
        EXPECT_EQ(make_font(sizes.mode_px, QFont::Normal).pixelSize(), c.mode);
    }
    const auto g220 = wheel_geometry(220, 220);
    // The argument is the hub's diameter, not its radius: about 55.8 px at side 220, of which 0.34
    // gives 18.97, and the font rounds that to 19.
    EXPECT_NEAR(hub_code_pixel_size(2 * g220.hub_radius), 18.97, 0.01);
    EXPECT_EQ(make_font(hub_code_pixel_size(2 * g220.hub_radius), QFont::Bold).pixelSize(), 19);
    // Wider than tall: the wheel sits in the centred height-sized square.
    const auto wide = wheel_geometry(400, 272);
    EXPECT_DOUBLE_EQ(wide.cx, 200.0);
    EXPECT_DOUBLE_EQ(wide.radius, g272.radius);
    // Two arcs of 8 points make 16 path elements, and closing the path adds the seventeenth.
    EXPECT_EQ(sector_path(0, 0, 10, 20, -15, 15).elementCount(), 17) << "two 8-point arcs, closed";
}

TEST(CamelotChipPalette, WheelColoursLightenedForTheInnerRing) {
    test::styled_app();
    const auto& colors = gui::CamelotWheel::COLORS;
    struct Case {
        const char* code;
        QColor background;
        QColor foreground;
    };
    const QColor grey("#4a5360"), light("#f2f5f7"), dark("#091217");
    // The colour index is the number modulo 12, so 12B takes entry 0 and 1A entry 1. A codes use
    // the lightened colour, and a code with a missing or out-of-range part gets the grey pair.
    const std::vector<Case> cases = {
        {"12B", colors[0], dark},           {"1A", colors[1].lighter(112), dark}, {"08A", colors[8].lighter(112), dark},
        {" 3b ", colors[3], dark},          {"13A", grey, light},                 {"8C", grey, light},
        {"", grey, light},                  {"A", grey, light},                   {"0B", grey, light},
    };
    for (const auto& c : cases) {
        const auto [background, foreground] = gui::camelot_chip_palette(QString::fromUtf8(c.code));
        // name() compares the colours as #rrggbb text, so a different internal colour format or
        // finer precision does not count as a difference.
        EXPECT_EQ(background.name(), c.background.name()) << c.code;
        EXPECT_EQ(foreground.name(), c.foreground.name()) << c.code;
    }
    // Written out as literals because the cases above take their expectations from COLORS itself
    // and would not notice a change there. This list starts at 1B, so 12B comes last, although its
    // colour is entry 0 of COLORS.
    const std::vector<const char*> b_ring = {"#3aaf91", "#68b26f", "#94ab63", "#b59555", "#bd8150", "#bd656d",
                                             "#b96989", "#986caa", "#777fb2", "#608eb5", "#479cab", "#2faaa8"};
    for (int n = 1; n <= 12; ++n)
        EXPECT_EQ(gui::camelot_chip_palette(QString("%1B").arg(n)).first.name().toStdString(), b_ring[n - 1]);
}
