// The preview player inside the real window, with real playback through a private PulseAudio
// daemon: double clicks, the play button with a selection, next with wrap-around, a missing
// track, the stored volume, and the player letting go of a file before it is renamed, moved
// or deleted.
#include "core/history/history.h"
#include "gui/gui_test_support.h"
#include "gui/main_window/main_window.h"
#include "gui/widgets/drop_table.h"
#include "gui/widgets/player_bar.h"
#include "support/audio_daemon.h"
#include "support/tone_file.h"

#include <QAudioOutput>
#include <QComboBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

#include <set>

namespace sorvana::gui {
namespace {

namespace fs = std::filesystem;
constexpr int WAIT_MS = 30000;  // GStreamer starts slowly on a loaded machine

QString qp(const fs::path& p) { return QString::fromStdString(core::path_text(p)); }
QString u8(const char* text) { return QString::fromUtf8(text); }

// Without a running audio daemon the tests skip. open() has to run before bar(), double_click()
// and the waiting helpers, as they go through window.
class WindowPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::AudioDaemon::instance().running()) GTEST_SKIP() << test::AudioDaemon::instance().skip_reason();
        test::styled_app();
    }
    void TearDown() override {
        // TearDown also runs after a skip or when open() was not reached, and then there is no
        // window.
        if (window) test::expect_consistent(*window);
    }
    // Rows in the order given; `missing` names are listed without a file.
    void open(const std::vector<std::string>& names, const std::set<std::string>& missing = {}) {
        std::vector<core::TrackResult> records;
        // added counts down, 1.7e9 then 1.7e9 - 1, so no two records tie and the rows follow the
        // order of names; tests rely on row i showing paths[i].
        double added = 1.7e9;
        for (const auto& name : names) {
            const fs::path path = missing.count(name) ? files.dir / name : test::make_tone(files.dir, name, 8.0);
            core::TrackResult record = test::make_record(path, added--, "8A", false);
            record.duration = 8.0;
            records.push_back(record);
            paths.push_back(path);
        }
        core::save_history(files.history(), records);
        window = test::open_window(files);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        test::record_player_reports(bar().player(), reports);
    }
    // Declared before window and so destroyed after it; player reports go here and are printed
    // when playback doesn't start.
    QStringList reports;
    PlayerBar& bar() { return *probe(window).player_bar(); }
    void double_click(int row) {
        QTableWidget* table = probe(window).table();
        // visualItemRect() is in viewport coordinates, which is why the events go to the viewport
        // and not to the table.
        const QPoint centre = table->visualItemRect(table->item(row, COL_BPM)).center();
        // What a user's double click delivers: press, release, double click, release.
        QWidget* viewport = table->viewport();
        // The last two arguments are the button that changed and the buttons held afterwards, so a
        // release carries NoButton.
        test::send_mouse(viewport, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
        test::send_mouse(viewport, QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
        test::send_mouse(viewport, QEvent::MouseButtonDblClick, centre, Qt::LeftButton, Qt::LeftButton);
        test::send_mouse(viewport, QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
    }
    void wait_playing(const fs::path& path) {
        // The player's key is built from the canonical path, so the expected one is too; a path
        // through a symlink would otherwise not match.
        const QString key = PlayerBar::media_path_key(qp(fs::canonical(path)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar().player_source_key() == key; }, WAIT_MS)) << path;
        // Waiting for the source isn't enough, as it can be set before any sound is decoded. A
        // position above 300 ms shows that playback is really moving.
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar().player()->position() > 300; }, WAIT_MS))
            << path << "\n" << reports.join("\n").toStdString();
    }
    bool stopped() {
        // The backend may report the stop late, so the state is polled; the result is false if
        // WAIT_MS passes first.
        return QTest::qWaitFor([&] { return bar().playback_state() == QMediaPlayer::StoppedState; }, WAIT_MS);
    }
    test::WindowFiles files;
    std::vector<fs::path> paths;
    std::unique_ptr<MainWindow> window;
};

TEST_F(WindowPlayerTest, DoubleClickPlaysAndNeverRestartsTheLoadedTrack) {
    open({"Một.wav", "Hai.mp3", "Ba.flac"});
    EXPECT_EQ(bar().play_button()->text(), u8("▶  Nghe thử"));
    double_click(1);
    wait_playing(paths[1]);
    EXPECT_EQ(probe(window).card().track_title->text(), u8("Hai.mp3"));
    EXPECT_EQ(probe(window).status_label()->text(), u8("Đang nghe: Hai.mp3"));
    EXPECT_EQ(bar().play_button()->text(), u8("Ⅱ  Tạm dừng"));
    ASSERT_EQ(window->selected_results().size(), 1u);
    EXPECT_EQ(window->selected_results().front()->path, paths[1]);
    // A new play request changes this id, so an equal value later shows that the loaded track was
    // kept.
    const int requests = bar().play_request_id();

    // The same track again: it keeps playing, no new request.
    double_click(1);
    EXPECT_EQ(bar().play_request_id(), requests);
    EXPECT_EQ(bar().playback_state(), QMediaPlayer::PlayingState);

    // The play button pauses; a double click continues from the paused place.
    QTest::mouseClick(bar().play_button(), Qt::LeftButton);
    EXPECT_EQ(probe(window).status_label()->text(), u8("Đã tạm dừng"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar().playback_state() == QMediaPlayer::PausedState; }, WAIT_MS));
    // Read after PausedState has arrived, so the position is no longer moving and can serve as the
    // mark to continue from.
    const qint64 paused_at = bar().player()->position();
    double_click(1);
    EXPECT_EQ(bar().play_request_id(), requests);
    // More than 200 ms past the pause mark shows that playback resumed; with the request id
    // unchanged, it is the same load and not a new one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar().player()->position() > paused_at + 200; }, WAIT_MS));
    EXPECT_GE(bar().player()->position(), paused_at);
    // The position could advance in silence; the peak measured at the sink shows that samples
    // reach the output.
    EXPECT_GT(test::AudioDaemon::instance().monitor_peak(test::AudioDaemon::SINK, 1000), 1000) << "the sink hears it";
}

TEST_F(WindowPlayerTest, PlayButtonTakesTheTopmostSelectionAndNextWrapsAround) {
    open({"A.wav", "B.wav", "C.wav"});
    QTest::mouseClick(bar().play_button(), Qt::LeftButton);
    EXPECT_EQ(bar().play_request_id(), 0) << "nothing loaded, nothing selected: nothing happens";

    // Row 2 is selected first and row 1 is added through the selection model, since selectRow()
    // would replace the selection. Playing paths[1] then shows that the topmost row counts, not
    // the first one chosen.
    probe(window).table()->selectRow(2);
    probe(window).table()->selectionModel()->select(probe(window).table()->model()->index(1, COL_TRACK),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::mouseClick(bar().play_button(), Qt::LeftButton);
    wait_playing(paths[1]);

    QTest::mouseClick(bar().next_button(), Qt::LeftButton);
    wait_playing(paths[2]);
    EXPECT_EQ(window->selected_results().front()->path, paths[2]);
    QTest::mouseClick(bar().next_button(), Qt::LeftButton);
    wait_playing(paths[0]);
    EXPECT_EQ(probe(window).status_label()->text(), u8("Đang nghe: A.wav"));
}

TEST_F(WindowPlayerTest, NextWithoutCurrentTrackOrSelectionPlaysTheFirstRowEvenWhenHidden) {
    open({"First.wav", "Second.wav"});
    // The filter hides row 0. Next still picks it, so it goes by the table's rows and not by the
    // visible ones.
    probe(window).search_input()->setText(QStringLiteral("Second"));
    ASSERT_TRUE(probe(window).table()->isRowHidden(0));
    probe(window).table()->clearSelection();
    window->play_next_track();
    wait_playing(paths[0]);
}

TEST_F(WindowPlayerTest, MissingTrackIsOfferedForRelocationAndNothingPlaysWhenDeclined) {
    open({"Playing.wav", "Gone.wav"}, {"Gone.wav"});
    double_click(0);
    wait_playing(paths[0]);
    const int requests = bar().play_request_id();
    test::ModalAnswerer answer;
    // The box's buttons carry their own labels, so the answer is chosen by text; the standard
    // button is the fallback.
    answer.set_button_text(u8("Hủy"));
    double_click(1);
    // The sentence appears twice because seen() joins the box's title and its text, and the text
    // starts with the same words.
    EXPECT_EQ(answer.seen(), QStringList{u8("Không tìm thấy file gốc: Không tìm thấy file gốc:\n") + qp(paths[1])});
    EXPECT_EQ(bar().play_request_id(), requests);
    EXPECT_EQ(bar().player_source_key(), PlayerBar::media_path_key(qp(fs::canonical(paths[0]))))
        << "the player keeps its source";
    EXPECT_EQ(probe(window).tracks().find(qp(paths[1]))->status, core::TrackStatus::Missing);
}

TEST_F(WindowPlayerTest, MissingTrackFoundByHandIsPlayed) {
    open({"Lost Song.wav"}, {"Lost Song.wav"});
    const fs::path found = test::make_tone(files.dir, "moved/Lost Song.wav", 8.0);
    // Two dialogs follow each other: the message box is answered by its button text, then the file
    // dialog reaches this handler, which picks the moved file.
    test::ModalAnswerer answer(QMessageBox::Ok, [&](QDialog* d) {
        if (auto* dialog = qobject_cast<QFileDialog*>(d)) {
            dialog->selectFile(qp(found));
            QMetaObject::invokeMethod(dialog, "accept");
        }
    });
    answer.set_button_text(u8("Tìm file"));
    double_click(0);
    wait_playing(found);
    EXPECT_EQ(probe(window).status_label()->text(), u8("Đang nghe: Lost Song.wav"));
    // The record is found under the new path, so the choice was stored and not just played once.
    EXPECT_NE(probe(window).tracks().find(qp(fs::canonical(found))), nullptr);
}

TEST_F(WindowPlayerTest, PlayerLetsGoBeforeRenameMoveAndDelete) {
    open({"Rename me.wav", "Move me.wav", "Delete me.wav"});
    // Used directly after a command with no waiting: the player must have stopped and dropped its
    // source by the time the rename returns.
    const auto stopped_without_source = [&] {
        EXPECT_EQ(bar().playback_state(), QMediaPlayer::StoppedState);
        EXPECT_TRUE(bar().player_source_key().isEmpty());
    };

    double_click(0);
    wait_playing(paths[0]);
    {
        test::ModalAnswerer answer(QMessageBox::Ok, [](QDialog* d) {
            if (auto* input = qobject_cast<QInputDialog*>(d)) {
                input->setTextValue(QString::fromUtf8("Đã đổi tên"));
                input->accept();
            }
        });
        window->edit_selected_filename();
        EXPECT_TRUE(answer.seen().isEmpty());
    }
    stopped_without_source();
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar().play_button()->text() == u8("▶  Nghe thử"); }, WAIT_MS));
    EXPECT_TRUE(fs::exists(files.dir / "Đã đổi tên.wav"));

    double_click(1);
    wait_playing(paths[1]);
    const fs::path elsewhere = files.dir / "nơi khác";
    fs::create_directory(elsewhere);
    {
        test::ModalAnswerer answer(QMessageBox::Ok, [&](QDialog* d) {
            if (auto* dialog = qobject_cast<QFileDialog*>(d)) {
                dialog->selectFile(qp(elsewhere));
                QMetaObject::invokeMethod(dialog, "accept");
            }
        });
        window->move_selected_to_folder();
    }
    EXPECT_TRUE(stopped());
    EXPECT_TRUE(fs::exists(elsewhere / "Move me.wav"));

    double_click(2);
    wait_playing(paths[2]);
    {
        test::ModalAnswerer answer(QMessageBox::Yes);
        window->delete_selected_files();
    }
    EXPECT_TRUE(stopped());
    EXPECT_FALSE(fs::exists(paths[2]));
    // Three rows less the deleted one: the moved track stays listed.
    EXPECT_EQ(probe(window).table()->rowCount(), 2);
}

TEST_F(WindowPlayerTest, StoredVolumeAndOutputAreTheWindowsSettings) {
    // 140 is above the slider's range and must come out as 100.
    files.preset({{"preview_volume", 140}});
    open({"x.wav"});
    EXPECT_EQ(bar().volume_slider()->value(), 100);
    bar().volume_slider()->setValue(40);
    EXPECT_EQ(bar().volume_label()->text(), u8("40%"));
    EXPECT_FLOAT_EQ(bar().audio_output()->volume(), 0.4f);
    // The first window is destroyed before the second opens, so 40 can come back only through the
    // stored settings.
    window.reset();
    window = test::open_window(files);
    EXPECT_EQ(probe(window).player_bar()->volume_slider()->value(), 40);
    EXPECT_EQ(files.settings()->value("preview_volume").toInt(), 40);
    // The device list holds the system default first and the daemon's sink.
    EXPECT_GE(probe(window).player_bar()->output_device_combo()->count(), 2);
    EXPECT_TRUE(probe(window).player_bar()->output_device_combo()->itemText(0).startsWith(u8("Mặc định hệ thống · ")));
}

}  // namespace
}  // namespace sorvana::gui
