// The preview player: its bar of controls and the playback state behind it. One QMediaPlayer
// plays through one QAudioOutput; every play request gets a number and a source key, so reports
// the backend still sends about an older source never touch the bar, and a deferred start counts
// only for the latest request. The window decides which track to play; GUI thread only.
#pragma once

#include <QFrame>
#include <QList>
#include <QAudioDevice>
#include <QMediaPlayer>

#include <optional>

class QAudioOutput;
class QComboBox;
class QLabel;
class QMediaDevices;
class QPushButton;
class QSettings;
class QSlider;

namespace sorvana::gui {

class PlayerBar : public QFrame {
    Q_OBJECT
public:
    // Reads the stored volume and output from `settings`, which must outlive the bar.
    explicit PlayerBar(QSettings& settings, QWidget* parent = nullptr);
    ~PlayerBar() override;

    // The file's key as the platform compares paths: absolute, "." and ".." collapsed, links kept;
    // on Windows lower case with backslashes. Empty for an empty path.
    static QString media_path_key(const QString& path);
    // "m:ss", minutes without upper bound.
    static QString format_playback_time(qint64 ms);
    // The stored volume, 0–100 (75 when missing or not a number).
    static int saved_preview_volume(const QSettings& settings);

    // Plays the file (an existing one: the window handles missing files first), or continues it
    // when it is the loaded source. `duration_seconds` is the analysed duration, for the bar until
    // the backend knows better.
    void play_file(const QString& path, std::optional<double> duration_seconds);
    void pause_current_track();
    void resume_current_track();
    // Stops playback (file actions do this before they move or delete the file playing).
    void stop();
    // Stops and forgets the source: reports are ignored until the next play request.
    void stop_and_clear_source();

    QString player_source_key() const;
    bool preview_source_matches() const;
    // Whether the player's current source is this file.
    bool is_current_source(const QString& path) const;
    QMediaPlayer::PlaybackState playback_state() const;

    // Output devices: re-enumerates them, keeping the remembered choice when it is plugged in.
    void refresh_audio_outputs();
    void select_audio_output(int index);
    void apply_audio_output(int index, bool remember);

    // For the window and tests.
    QMediaPlayer* player() const { return player_; }
    QAudioOutput* audio_output() const { return audio_output_; }
    QPushButton* play_button() const { return play_button_; }
    QPushButton* next_button() const { return next_button_; }
    QComboBox* output_device_combo() const { return output_device_combo_; }
    QLabel* preview_position_label() const { return preview_position_label_; }
    QSlider* seek_slider() const { return seek_slider_; }
    QLabel* preview_duration_label() const { return preview_duration_label_; }
    QSlider* volume_slider() const { return volume_slider_; }
    QLabel* volume_label() const { return volume_label_; }
    const QString& preview_path() const { return preview_path_; }
    const QString& last_player_error() const { return last_player_error_; }
    int play_request_id() const { return play_request_id_; }
    std::optional<int> pending_play_request_id() const { return pending_play_request_id_; }

signals:
    void toggle_requested();
    void next_requested();
    void status_message(const QString& text);
    void title_changed(const QString& file_name);
    // The play position of the current source, as the bar shows it.
    void preview_position_changed(qint64 ms);

private:
    void build();
    void wire();
    void make_player();
    void replace_player();
    void start_pending_play(int request_id, const QString& source_key);
    void update_play_button(QMediaPlayer::PlaybackState state);
    void show_button_state(QMediaPlayer::PlaybackState state);
    void handle_media_status(QMediaPlayer::MediaStatus status);
    void handle_early_end();
    void handle_player_error(QMediaPlayer::Error error, const QString& message);
    void update_preview_position(qint64 ms);
    void update_preview_duration(qint64 ms);
    void preview_seek_position(int ms);
    void seek_preview();
    void set_preview_volume(int value);

    QSettings& settings_;
    QAudioOutput* audio_output_ = nullptr;
    QMediaDevices* media_devices_ = nullptr;
    QMediaPlayer* player_ = nullptr;

    QPushButton* play_button_ = nullptr;
    QPushButton* next_button_ = nullptr;
    QComboBox* output_device_combo_ = nullptr;
    QLabel* preview_position_label_ = nullptr;
    QSlider* seek_slider_ = nullptr;
    QLabel* preview_duration_label_ = nullptr;
    QLabel* volume_icon_ = nullptr;
    QSlider* volume_slider_ = nullptr;
    QLabel* volume_label_ = nullptr;

    QList<QAudioDevice> audio_outputs_;
    int play_request_id_ = 0;
    std::optional<int> pending_play_request_id_;
    int early_end_retried_request_id_ = 0;
    bool player_failed_ = false;
    QString preview_path_;
    QString preview_source_key_;
    QString last_player_error_;
};

}  // namespace sorvana::gui
