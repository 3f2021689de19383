// The preview player with real playback: a private PulseAudio daemon with null sinks, real
// WAV/MP3/FLAC files made by ffmpeg, and QMediaPlayer's GStreamer backend. Device changes are
// real sinks loaded and unloaded; the list is refreshed by calling the bar's refresh directly,
// because QMediaDevices::audioOutputsChanged was not seen firing for PulseAudio sink changes.
#include "gui/widgets/player_bar.h"

#include "gui/gui_support.h"
#include "support/audio_daemon.h"
#include "support/temp_dir.h"
#include "support/tone_file.h"

#include <QApplication>
#include <QAudioOutput>
#include <QComboBox>
#include <QLabel>
#include <QMediaDevices>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace sorvana::gui {
namespace {

namespace fs = std::filesystem;
constexpr int WAIT_MS = 15000;

// Waits that fail the test (QTest's QTRY macros only report to a QTest runner).
// A failure also prints what the backend reported.
#define WAIT_TRUE(cond)                                                                             \
    ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(cond); }, WAIT_MS))                  \
        << #cond << "\n" << reports.join("\n").toStdString()
#define WAIT_EQ(actual, expected)                                                                   \
    ASSERT_TRUE(QTest::qWaitFor([&] { return (actual) == (expected); }, WAIT_MS))                   \
        << #actual " never became " #expected "\n" << reports.join("\n").toStdString()

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

class PlayerBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::AudioDaemon::instance().running()) GTEST_SKIP() << test::AudioDaemon::instance().skip_reason();
        test::gui_app();
        settings = std::make_unique<QSettings>(q(dir / "settings.ini"), QSettings::IniFormat);
    }
    std::unique_ptr<PlayerBar> make_bar() {
        auto bar = std::make_unique<PlayerBar>(*settings);
        QObject::connect(bar.get(), &PlayerBar::status_message, [this](const QString& s) { status = s; });
        QObject::connect(bar.get(), &PlayerBar::title_changed, [this](const QString& s) { title = s; });
        test::record_player_reports(bar->player(), reports);
        return bar;
    }
    test::TempDir dir;
    std::unique_ptr<QSettings> settings;
    QString status, title;
    QStringList reports;
};

TEST_F(PlayerBarTest, PlaysPausesResumesAndSeeksEveryContainer) {
    auto bar = make_bar();
    for (const char* name : {"Tone wav.wav", "Bài hát mp3.mp3", "Tone flac.flac"}) {
        SCOPED_TRACE(name);
        const fs::path file = test::make_tone(dir, name, 6.0);
        bar->play_file(q(file), 6.0);
        EXPECT_EQ(title, QString::fromUtf8(name));
        EXPECT_EQ(status, "Đang nghe: " + QString::fromUtf8(name));
        EXPECT_EQ(bar->preview_duration_label()->text(), "0:06");  // the estimate first
        EXPECT_TRUE(bar->seek_slider()->isEnabled());
        WAIT_TRUE(bar->player()->position() > 400);
        EXPECT_EQ(bar->playback_state(), QMediaPlayer::PlayingState);
        EXPECT_EQ(bar->play_button()->text(), "Ⅱ  Tạm dừng");
        WAIT_TRUE(bar->player()->duration() > 5900);
        EXPECT_FALSE(bar->pending_play_request_id().has_value());

        bar->pause_current_track();
        EXPECT_EQ(bar->play_button()->text(), "▶  Phát tiếp");
        EXPECT_EQ(status, "Đã tạm dừng");
        WAIT_EQ(bar->playback_state(), QMediaPlayer::PausedState);
        const qint64 paused_at = bar->player()->position();
        QTest::qWait(300);  // a paused position stays put
        EXPECT_LE(bar->player()->position() - paused_at, 50);

        // That the sound goes on is checked in the window's own test: through the null sink a
        // resumed stream stalls now and then, as a sought one does (see the end-of-track test).
        bar->resume_current_track();
        EXPECT_EQ(status, "Đang phát tiếp");
        EXPECT_EQ(bar->play_button()->text(), "Ⅱ  Tạm dừng");
        WAIT_EQ(bar->playback_state(), QMediaPlayer::PlayingState);

        // Seeking by release only: moving the handle rewrites the label, the release seeks.
        QSlider* slider = bar->seek_slider();
        slider->setSliderDown(true);
        slider->setSliderPosition(4000);
        EXPECT_EQ(bar->preview_position_label()->text(), "0:04");
        EXPECT_LT(bar->player()->position(), 3500);
        slider->setSliderDown(false);
        WAIT_TRUE(bar->player()->position() >= 4000);
    }
}

TEST_F(PlayerBarTest, ATrackPlayedToItsEndStopsThere) {
    // Played through, not sought to its end: through PulseAudio's null sink a seek during
    // playback can stall the stream a moment later (GStreamer's own fake sink does not).
    auto bar = make_bar();
    bar->play_file(q(test::make_tone(dir, "short.wav", 1.5)), 1.5);
    WAIT_TRUE(bar->player()->position() > 300);
    WAIT_EQ(bar->player()->mediaStatus(), QMediaPlayer::EndOfMedia);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(bar->playback_state(), QMediaPlayer::StoppedState) << "no automatic advance, no replay";
    EXPECT_EQ(bar->play_button()->text(), "▶  Nghe thử");
    EXPECT_EQ(bar->play_request_id(), 1);
}

TEST_F(PlayerBarTest, TheNullSinkHearsThePreview) {
    auto bar = make_bar();
    bar->play_file(q(test::make_tone(dir, "loud.wav", 8.0)), 8.0);
    WAIT_TRUE(bar->player()->position() > 300);
    EXPECT_GT(test::AudioDaemon::instance().monitor_peak(test::AudioDaemon::SINK, 1200), 1000);
}

TEST_F(PlayerBarTest, AskingForTheLoadedTrackContinuesIt) {
    auto bar = make_bar();
    const fs::path file = test::make_tone(dir, "same.mp3", 8.0);
    bar->play_file(q(file), 8.0);
    WAIT_TRUE(bar->player()->position() > 500);
    const int requests = bar->play_request_id();
    bar->play_file(q(file), 8.0);  // playing: nothing restarts
    EXPECT_EQ(bar->play_request_id(), requests);
    EXPECT_GT(bar->player()->position(), 400);
    bar->pause_current_track();
    WAIT_EQ(bar->playback_state(), QMediaPlayer::PausedState);
    const qint64 paused_at = bar->player()->position();
    bar->play_file(q(dir.path() / "." / "same.mp3"), 8.0);  // the same file written differently
    EXPECT_EQ(bar->play_request_id(), requests);
    WAIT_EQ(bar->playback_state(), QMediaPlayer::PlayingState);
    EXPECT_GE(bar->player()->position(), paused_at - 50);
    EXPECT_EQ(status, "Đang nghe: same.mp3");
}

TEST_F(PlayerBarTest, StaleReportsOfTheOldSourceNeverTouchTheBar) {
    auto bar = make_bar();
    const fs::path a = test::make_tone(dir, "A long.flac", 9.0);
    const fs::path b = test::make_tone(dir, "B short.wav", 3.0);
    bar->play_file(q(a), 9.0);
    WAIT_TRUE(bar->player()->position() > 1500);

    bar->play_file(q(b), 3.0);
    EXPECT_EQ(bar->preview_duration_label()->text(), "0:03");
    EXPECT_EQ(bar->preview_position_label()->text(), "0:00");
    // Every label the bar shows from here on, at every report the backend still delivers (the
    // old source's reports arrive queued from the backend's threads).
    QStringList durations, positions;
    auto record = [&] {
        durations << bar->preview_duration_label()->text();
        positions << bar->preview_position_label()->text();
    };
    QObject::connect(bar->player(), &QMediaPlayer::durationChanged, bar.get(), record);
    QObject::connect(bar->player(), &QMediaPlayer::positionChanged, bar.get(), record);
    WAIT_TRUE(bar->player()->position() > 300);
    WAIT_TRUE(bar->player()->duration() > 2900);
    for (const auto& d : durations) EXPECT_EQ(d, "0:03");
    for (const auto& p : positions) EXPECT_TRUE(p == "0:00" || p == "0:01" || p == "0:02" || p == "0:03") << p.toStdString();
    EXPECT_LE(bar->seek_slider()->maximum(), 3100);

    // A track without a duration starts with a disabled slider until the backend knows it.
    const fs::path c = test::make_tone(dir, "C.mp3", 4.0);
    bar->play_file(q(c), std::nullopt);
    EXPECT_FALSE(bar->seek_slider()->isEnabled());
    EXPECT_EQ(bar->preview_duration_label()->text(), "0:00");
    WAIT_TRUE(bar->seek_slider()->isEnabled());
    EXPECT_EQ(bar->preview_duration_label()->text(), "0:04");
}

TEST_F(PlayerBarTest, QuickRequestsEndOnTheLastAndCancelledStartsStayCancelled) {
    auto bar = make_bar();
    std::vector<fs::path> files;
    for (int i = 0; i < 4; ++i) files.push_back(test::make_tone(dir, "quick " + std::to_string(i) + ".wav", 3.0 + i));
    for (const auto& f : files) bar->play_file(q(f), std::nullopt);  // faster than any loading
    WAIT_TRUE(bar->player()->position() > 300);
    EXPECT_EQ(bar->player_source_key(), PlayerBar::media_path_key(q(files.back())));
    EXPECT_EQ(bar->preview_path(), q(files.back()));
    WAIT_EQ(bar->preview_duration_label()->text(), QString("0:06"));
    EXPECT_EQ(title, "quick 3.wav");

    // A pause right after a request cancels its deferred start.
    bar->play_file(q(files.front()), 3.0);
    bar->pause_current_track();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    QTest::qWait(200);
    EXPECT_NE(bar->playback_state(), QMediaPlayer::PlayingState);
}

TEST_F(PlayerBarTest, AFileTheBackendCannotDecodeShowsWhy) {
    auto bar = make_bar();
    const fs::path bad = dir / "not audio.mp3";
    test::write_file(bad, std::string(20000, 'x'));
    bar->play_file(q(bad), 5.0);
    WAIT_TRUE(!bar->last_player_error().isEmpty());
    WAIT_EQ(bar->playback_state(), QMediaPlayer::StoppedState);
    EXPECT_EQ(bar->play_button()->text(), "▶  Nghe thử");
    EXPECT_FALSE(bar->seek_slider()->isEnabled());
    EXPECT_TRUE(status.startsWith("Không phát được not audio.mp3: ")) << status.toStdString();
    EXPECT_EQ(status, "Không phát được not audio.mp3: " + bar->last_player_error());
    EXPECT_FALSE(bar->pending_play_request_id().has_value());

    // The next good file plays at once, and the failure's late reports never name it.
    bar->play_file(q(test::make_tone(dir, "good.wav", 3.0)), 3.0);
    EXPECT_TRUE(bar->last_player_error().isEmpty());
    WAIT_TRUE(bar->player()->position() > 300) << status.toStdString();
    EXPECT_EQ(status, "Đang nghe: good.wav");
    EXPECT_TRUE(bar->last_player_error().isEmpty());

    // Asking for a failed file again tries it again, and it fails the same way.
    bar->play_file(q(bad), 5.0);
    WAIT_TRUE(!bar->last_player_error().isEmpty());
    const int requests = bar->play_request_id();
    bar->play_file(q(bad), 5.0);
    EXPECT_EQ(bar->play_request_id(), requests + 1);
    EXPECT_TRUE(bar->last_player_error().isEmpty());
    WAIT_TRUE(!bar->last_player_error().isEmpty());
}

TEST_F(PlayerBarTest, ClearedSourceIgnoresReportsUntilTheNextRequest) {
    auto bar = make_bar();
    bar->play_file(q(test::make_tone(dir, "x.wav", 5.0)), 5.0);
    WAIT_TRUE(bar->player()->position() > 300);
    EXPECT_TRUE(bar->is_current_source(q(dir / "x.wav")));
    bar->stop_and_clear_source();
    EXPECT_TRUE(bar->player_source_key().isEmpty());
    EXPECT_FALSE(bar->is_current_source(q(dir / "x.wav")));
    WAIT_EQ(bar->play_button()->text(), QString("▶  Nghe thử"));
    const QString before = status;
    emit bar->player()->errorOccurred(QMediaPlayer::ResourceError, "late error");
    EXPECT_EQ(status, before);
}

TEST_F(PlayerBarTest, VolumeComesFromTheStoreAndGoesBack) {
    const struct {
        QVariant stored;
        int volume;
    } cases[] = {{QVariant(), 75}, {"abc", 75}, {"140", 100}, {"-5", 0}, {40, 40}};
    for (const auto& c : cases) {
        if (c.stored.isValid()) settings->setValue("preview_volume", c.stored);
        else settings->remove("preview_volume");
        auto bar = make_bar();
        EXPECT_EQ(bar->volume_slider()->value(), c.volume);
        EXPECT_EQ(bar->volume_label()->text(), QString::number(c.volume) + "%");
        EXPECT_NEAR(bar->audio_output()->volume(), c.volume / 100.0, 1e-6);
        EXPECT_EQ(settings->value("preview_volume"), c.stored) << "start-up stores nothing";
    }
    auto bar = make_bar();
    bar->volume_slider()->setValue(33);
    EXPECT_EQ(settings->value("preview_volume").toInt(), 33);
    EXPECT_NEAR(bar->audio_output()->volume(), 0.33, 1e-6);
    EXPECT_EQ(bar->volume_label()->text(), "33%");
}

TEST_F(PlayerBarTest, RememberedOutputFallsBackWhenUnpluggedAndReturns) {
    auto& daemon = test::AudioDaemon::instance();
    auto bar = make_bar();
    QComboBox* combo = bar->output_device_combo();
    ASSERT_GE(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), QString("Mặc định hệ thống · ") + test::AudioDaemon::SINK_DESCRIPTION);
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(combo->toolTip(), "Loa nghe thử: Mặc định hệ thống");

    auto sink_listed = [](const QString& description) {
        for (const auto& d : QMediaDevices::audioOutputs()) {
            if (d.description() == description) return true;
        }
        return false;
    };
    const int module = daemon.load_sink("headphones", "Tai nghe thử");
    ASSERT_GE(module, 0);
    WAIT_TRUE(sink_listed("Tai nghe thử"));
    bar->refresh_audio_outputs();
    const int index = combo->findText("Tai nghe thử");
    ASSERT_GT(index, 0);
    combo->setCurrentIndex(index);  // the user's choice is remembered
    EXPECT_EQ(settings->value("preview_output_device").toString(), "Tai nghe thử");
    EXPECT_EQ(status, "Loa nghe thử: Tai nghe thử");
    EXPECT_EQ(bar->audio_output()->device().description(), "Tai nghe thử");

    // Playing through it reaches that sink.
    bar->play_file(q(test::make_tone(dir, "through headphones.wav", 8.0)), 8.0);
    WAIT_TRUE(bar->player()->position() > 300);
    EXPECT_GT(daemon.monitor_peak("headphones", 1200), 1000);

    // Unplugged: the default takes over, the stored choice stays.
    ASSERT_TRUE(daemon.unload_module(module));
    WAIT_TRUE(!sink_listed("Tai nghe thử"));
    bar->refresh_audio_outputs();
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(bar->audio_output()->device().id(), QMediaDevices::defaultAudioOutput().id());
    EXPECT_EQ(settings->value("preview_output_device").toString(), "Tai nghe thử");

    // Plugged back: selected again, here by opening the list (which reads the outputs again).
    const int again = daemon.load_sink("headphones", "Tai nghe thử");
    ASSERT_GE(again, 0);
    WAIT_TRUE(sink_listed("Tai nghe thử"));
    combo->showPopup();
    combo->hidePopup();
    EXPECT_EQ(combo->currentText(), "Tai nghe thử");
    EXPECT_EQ(bar->audio_output()->device().description(), "Tai nghe thử");
    daemon.unload_module(again);
}

TEST(PlayerBarTexts, TimesAndSourceKeys) {
    const struct {
        qint64 ms;
        const char* shown;
    } times[] = {{0, "0:00"}, {-5, "0:00"}, {999, "0:00"}, {65000, "1:05"}, {3725000, "62:05"}};
    for (const auto& t : times) EXPECT_EQ(PlayerBar::format_playback_time(t.ms), t.shown) << t.ms;

    EXPECT_EQ(PlayerBar::media_path_key(""), "");
    EXPECT_EQ(PlayerBar::media_path_key("/music/a/../b/./Song.mp3"), "/music/b/Song.mp3");
    EXPECT_EQ(PlayerBar::media_path_key("rel.mp3"), QDir::current().absoluteFilePath("rel.mp3"));
#ifndef Q_OS_WIN
    EXPECT_NE(PlayerBar::media_path_key("/Music/Song.mp3"), PlayerBar::media_path_key("/music/song.mp3"));
#endif
}

}  // namespace
}  // namespace sorvana::gui
