// The waveform overview of the selected track (bar lines from its grid) and "Xuất sang…" driven
// through its menu and file dialog, on the real window with a temporary history and settings.
#include "core/history/history.h"
#include "gui/widgets/waveform_overview.h"
#include "gui_test_support.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace sorvana;

namespace {

// Upper bound only: the wait ends as soon as its condition holds, so a passing run does not spend
// it.
constexpr int WAIT_MS = 15000;
// Runs the event loop until the condition is true and stops the calling function when the time
// runs out. It expands to ASSERT_TRUE, so it can be used only in functions that return void.
#define WAIT_TRUE(cond) ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(cond); }, WAIT_MS)) << #cond

// The members are destroyed in reverse order, so the window goes before the temporary files it
// works on. Keep `files` declared first.
struct ExportFixture {
    test::WindowFiles files;
    std::unique_ptr<gui::MainWindow> window;

    // The history has to be on disk before the window opens, because the window builds its rows
    // from it. One record carries a beat grid and waveform peaks; for the other, nothing of the
    // kind is set here.
    ExportFixture() {
        auto gridded = test::make_record(files.dir / "Có lưới.mp3", 1.7e9);
        gridded.quality.duration = 200.0;
        gridded.grid_first_downbeat = 0.5;
        gridded.grid_bpm = 120.0;
        gridded.grid_segments = {{0.5, 120.0, 4}};
        gridded.waveform_peaks.assign(core::WAVEFORM_PEAK_COUNT, 120);
        // Added one second later than the gridded track. The list shows the newest first, so rows
        // do not follow the order of the saved vector, and the tests look them up by name.
        auto bare = test::make_record(files.dir / "Không lưới.mp3", 1.7e9 + 1);
        core::save_history(files.history(), {gridded, bare});
        window = test::open_window(files);
    }
    ~ExportFixture() {
        if (window) test::expect_consistent(*window);
    }
    // Compares the whole text of column 1 and gives -1 when no row matches.
    int row_of(const char* name) const {
        for (int row = 0; row < probe(window).table()->rowCount(); ++row)
            if (probe(window).table()->item(row, 1)->text() == QString::fromUtf8(name)) return row;
        return -1;
    }
    // Picks the menu entry, then answers the file dialog with `file` (empty: cancels it).
    void export_through_menu(const char* action_name, const std::filesystem::path& file) {
        auto* button = window->findChild<QPushButton*>("exportButton");
        ASSERT_NE(button, nullptr);
        QAction* action = button->menu()->findChild<QAction*>(action_name);
        ASSERT_NE(action, nullptr) << action_name;
        bool answered = false;
        // Queued before the action is triggered, because trigger() does not return while the
        // dialog is open. The dialog's own event loop runs this callback, which closes the dialog
        // and lets trigger() finish.
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                // The object name separates the export dialog from other file dialogs, and the
                // visibility check skips one that exists but is not open.
                if (!dialog || dialog->objectName() != "exportFileDialog" || !dialog->isVisible()) continue;
                answered = true;
                if (file.empty()) {
                    dialog->reject();
                } else {
                    dialog->selectFile(QString::fromStdString(file.string()));
                    static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides accept()
                }
            }
        });
        action->trigger();
        EXPECT_TRUE(answered) << "the file dialog opened";
    }
};

}  // namespace

TEST(WindowWaveform, SelectedTrackShowsItsBarsAndNothingWithoutAnalysis) {
    ExportFixture f;
    auto& w = *f.window;
    gui::WaveformOverview* waveform = probe(w).card().waveform;
    ASSERT_NE(waveform, nullptr);
    EXPECT_FALSE(waveform->has_track());

    probe(w).table()->selectRow(f.row_of("Có lưới.mp3"));
    WAIT_TRUE(waveform->has_track());
    // 120 BPM in 4/4 from 0.5 s: a bar every 2 s up to 200 s.
    ASSERT_EQ(waveform->bar_times().size(), 100u);
    // A bar lasts 4 x 60 / 120 = 2 s. Bar 100 starts at 0.5 + 99 x 2 = 198.5 s; the next would
    // start at 200.5 s, past the 200 s duration.
    EXPECT_DOUBLE_EQ(waveform->bar_times()[0], 0.5);
    EXPECT_DOUBLE_EQ(waveform->bar_times()[1], 2.5);
    EXPECT_FALSE(waveform->position()) << "not playing";
    // The picture is thrown away: grabbing makes the widget paint itself with a track loaded. The
    // second grab below does the same for the empty state.
    waveform->grab();

    probe(w).table()->selectRow(f.row_of("Không lưới.mp3"));
    WAIT_TRUE(!waveform->has_track());
    EXPECT_TRUE(waveform->bar_times().empty());
    waveform->grab();
}

TEST(WindowExport, MenuAndDialogWriteTheCollection) {
    ExportFixture f;
    auto& w = *f.window;
    const auto xml = f.files.dir / "xuất" / "thư viện.xml";
    std::filesystem::create_directories(xml.parent_path());

    // Nothing selected: the selection's entry says so and writes nothing.
    probe(w).table()->clearSelection();
    // The helper expects the file dialog to open here too, so the check for an empty selection
    // comes after a file has been chosen.
    f.export_through_menu("export_rekordbox-xml_selection", xml);
    EXPECT_FALSE(std::filesystem::exists(xml));
    EXPECT_EQ(probe(w).status_label()->text(), QString::fromUtf8("Hãy chọn ít nhất một bài để xuất."));

    // A cancelled dialog writes nothing either.
    f.export_through_menu("export_rekordbox-xml_all", {});
    EXPECT_FALSE(std::filesystem::exists(xml));

    f.export_through_menu("export_rekordbox-xml_all", xml);
    // The status is polled because the export may still be running when the menu action returns.
    // Reading the file before this message could find it absent or incomplete.
    WAIT_TRUE(probe(w).status_label()->text().startsWith(QString::fromUtf8("Đã xuất 2 bài")));
    const std::string text = test::read_file(xml);
    EXPECT_NE(text.find("<COLLECTION Entries=\"2\">"), std::string::npos);
    // These values come from the record's grid segment: 0.5 s becomes "0.500", 120 BPM becomes
    // "120.00" and four beats a bar become "4/4".
    EXPECT_NE(text.find("<TEMPO Inizio=\"0.500\" Bpm=\"120.00\" Metro=\"4/4\" Battito=\"1\"/>"), std::string::npos);

    const auto nml = f.files.dir / "collection.nml";
    // Selecting one row limits this export to that track, so the other track's name must be absent
    // from the file.
    probe(w).table()->selectRow(f.row_of("Không lưới.mp3"));
    f.export_through_menu("export_traktor-nml_selection", nml);
    WAIT_TRUE(probe(w).status_label()->text().startsWith(QString::fromUtf8("Đã xuất 1 bài")));
    const std::string collection = test::read_file(nml);
    EXPECT_NE(collection.find("FILE=\"Không lưới.mp3\""), std::string::npos);
    EXPECT_EQ(collection.find("Có lưới"), std::string::npos);
}
