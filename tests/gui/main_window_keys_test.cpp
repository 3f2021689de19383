/*
 * Drives the main window with simulated clicks and key presses and checks how the track table
 * answers in row order, hidden rows, selection and row count. A fixture writes three records to a
 * history file, opens a window on it and reads the file names back in row order. Each test builds
 * its own fixture, so sorting or deleting in one does not reach the other.
 */
#include "core/history/history.h"
#include "gui/main_window/main_window.h"
#include "gui/widgets/drop_table.h"
#include "gui_test_support.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace sorvana;

namespace {

constexpr int WAIT_MS = 5000;
// Polls while events are processed, so the condition is evaluated many times and must have no side
// effects. ASSERT_TRUE returns from the enclosing function on failure, which limits both macros to
// functions returning void.
#define WAIT_TRUE(cond) ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(cond); }, WAIT_MS)) << #cond
#define WAIT_EQ(actual, expected) \
    ASSERT_TRUE(QTest::qWaitFor([&] { return (actual) == (expected); }, WAIT_MS)) << #actual " never became " #expected

struct KeysFixture {
    // Declared before the window so that it is destroyed after it; the window works on these
    // files.
    test::WindowFiles files;
    std::unique_ptr<gui::MainWindow> window;

    KeysFixture() {
        struct Spec {
            const char* name;
            const char* camelot;
            double bpm;
            int energy;
        };
        std::vector<core::TrackResult> records;
        int i = 0;
        // The values give each column a different story: BPM sorts a, b, c while energy sorts b,
        // c, a. The second argument of make_record grows by one per record, from b to a to c.
        for (const Spec& s : {Spec{"b.mp3", "12B", 128.5, 3}, Spec{"a.mp3", "2A", 95.25, 9}, Spec{"c.mp3", "11A", 174.0, 5}}) {
            auto record = test::make_record(files.dir / s.name, 1.7e9 + i++, s.camelot);
            record.bpm = s.bpm;
            record.energy = s.energy;
            records.push_back(record);
        }
        core::save_history(files.history(), records);
        window = test::open_window(files);
        window->show();
    }
    ~KeysFixture() {
        // Runs while the window is still alive, since members are destroyed only after this body.
        if (window) test::expect_consistent(*window);
    }
    QStringList order() const {
        QStringList names;
        for (int row = 0; row < probe(window).table()->rowCount(); ++row) names << probe(window).table()->item(row, 1)->text();
        return names;
    }
};

}  // namespace

TEST(WindowKeys, HeaderClickSortsAndReverses) {
    KeysFixture f;
    QHeaderView* header = probe(f.window).table()->horizontalHeader();
    const auto click = [&](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2));
    };
    struct Case {
        int column;
        QStringList ascending;
    };
    for (const Case& c : {Case{gui::COL_BPM, {"a.mp3", "b.mp3", "c.mp3"}},
                          Case{gui::COL_CAMELOT, {"a.mp3", "c.mp3", "b.mp3"}},
                          Case{gui::COL_ENERGY, {"b.mp3", "c.mp3", "a.mp3"}},
                          Case{gui::COL_TRACK, {"a.mp3", "b.mp3", "c.mp3"}}}) {
        // The first click on a new column must sort ascending and the second must reverse it.
        // Camelot codes compare by number: 2A, 11A, 12B, where plain text order would put 2A last.
        click(c.column);
        EXPECT_EQ(f.order(), c.ascending) << c.column;
        click(c.column);
        QStringList reversed(c.ascending.rbegin(), c.ascending.rend());
        EXPECT_EQ(f.order(), reversed) << c.column;
    }
    // The sort combo's orders still apply after a header sort.
    probe(f.window).actions().sort_order_combo->setCurrentIndex(1);
    EXPECT_EQ(f.order(), (QStringList{"b.mp3", "a.mp3", "c.mp3"}));
    probe(f.window).actions().sort_order_combo->setCurrentIndex(0);
    EXPECT_EQ(f.order(), (QStringList{"c.mp3", "a.mp3", "b.mp3"}));
}

TEST(WindowKeys, SearchSelectAndRemoveShortcuts) {
    KeysFixture f;
    auto* table = probe(f.window).table();
    QLineEdit* search = probe(f.window).search_input();
    f.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.window.get()));
    table->setFocus();
    QTest::keyClick(table, Qt::Key_F, Qt::ControlModifier);
    WAIT_TRUE(search->hasFocus());
    QTest::keyClicks(search, "a.mp");
    // Row 0 is c.mp3 in the starting order, which the filter text does not match.
    WAIT_TRUE(table->isRowHidden(0));
    QTest::keyClick(search, Qt::Key_Escape);
    WAIT_TRUE(search->text().isEmpty());
    EXPECT_FALSE(table->isRowHidden(0));

    table->setFocus();
    QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 3);
    table->clearSelection();
    table->selectRow(0);
    QTest::keyClick(table, Qt::Key_Delete);
    WAIT_EQ(table->rowCount(), 2);
    // The deleted row 0 was c.mp3, so the other two keep their order.
    EXPECT_EQ(f.order(), (QStringList{"a.mp3", "b.mp3"}));
}
