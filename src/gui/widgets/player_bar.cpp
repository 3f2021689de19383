/*
 * Plays one file at a time through a QMediaPlayer and keeps a row of controls in step with it.
 * play_file records the request, as path, key and number, before it touches the player; the
 * handlers for status, position, duration and errors compare the player's source with that record
 * and drop what belongs to another file. A failed player is exchanged for a new one on the same
 * audio output, so volume and device carry over. The player and the controls must exist before
 * wire connects them. Volume and chosen output live in the settings.
 */
#include "gui/widgets/player_bar.h"

#include <QAbstractItemView>
#include <QAudioOutput>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaDevices>
#include <QMetaEnum>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <functional>

namespace sorvana::gui {

namespace {

// The texts the bar shows and stores.
namespace text {
const QString PLAY_IDLE = QStringLiteral("▶  Nghe thử");
const QString PLAY_PAUSE = QStringLiteral("Ⅱ  Tạm dừng");
const QString PLAY_RESUME = QStringLiteral("▶  Phát tiếp");
const QString NEXT = QStringLiteral("⏭  Bài tiếp");
const QString PLAY_TIP = QStringLiteral("Phát / tạm dừng track hiện tại. Nhấp đúp một track để phát ngay track đó.");
const QString NEXT_TIP = QStringLiteral("Phát track tiếp theo trong danh sách.");
const QString DEVICE_TIP = QStringLiteral("Chọn loa hoặc tai nghe để phát nghe thử.");
const QString SEEK_TIP = QStringLiteral("Kéo thanh này để tua tới vị trí mong muốn.");
const QString VOLUME_ICON = QStringLiteral("🔊");
const QString VOLUME_ICON_TIP = QStringLiteral("Âm lượng nghe thử");
const QString VOLUME_TIP = QStringLiteral("Kéo để tăng hoặc giảm âm lượng nghe thử.");
const QString SYSTEM_DEFAULT_NAME = QStringLiteral("Loa mặc định hệ thống");
const QString SYSTEM_DEFAULT = QStringLiteral("Mặc định hệ thống");
const QString DEVICE_NUMBERED = QStringLiteral("Thiết bị âm thanh");
const QString OUTPUT_PREFIX = QStringLiteral("Loa nghe thử: ");
const QString LISTENING = QStringLiteral("Đang nghe: ");
const QString PAUSED = QStringLiteral("Đã tạm dừng");
const QString RESUMED = QStringLiteral("Đang phát tiếp");
const QString CANNOT_PLAY = QStringLiteral("Không phát được ");
const QString SOME_FILE = QStringLiteral("file nhạc");
const QString UNKNOWN_ERROR = QStringLiteral("Không rõ lỗi");
}  // namespace text

const QString KEY_VOLUME = QStringLiteral("preview_volume");
const QString KEY_DEVICE = QStringLiteral("preview_output_device");
// Stored when the default entry is chosen; another stored value is compared with the device
// labels.
const QString SYSTEM_DEFAULT_VALUE = QStringLiteral("system_default");
constexpr int DEFAULT_VOLUME = 75;

QString file_name_of(const QString& path) { return QFileInfo(path).fileName(); }

// The output list is read again each time it opens: PulseAudio sink changes do not always reach
// QMediaDevices::audioOutputsChanged, and a device plugged in since should be there to pick.
class OutputCombo : public QComboBox {
public:
    // Runs before the base class opens the list, so entries it rebuilds are the ones shown. It may
    // be left unset.
    std::function<void()> before_popup;
    using QComboBox::QComboBox;
    void showPopup() override {
        if (before_popup) before_popup();
        QComboBox::showPopup();
    }
};

}  // namespace

// The settings are held by reference and must outlive the bar.
PlayerBar::PlayerBar(QSettings& settings, QWidget* parent) : QFrame(parent), settings_(settings) {
    audio_output_ = new QAudioOutput(this);
    const int volume = saved_preview_volume(settings_);
    // QAudioOutput takes a factor from 0 to 1, so 75 percent becomes 0.75.
    audio_output_->setVolume(static_cast<float>(volume) / 100.0f);
    media_devices_ = new QMediaDevices(this);
    make_player();
    build();
    volume_slider_->setValue(volume);  // before the slider is wired: start-up stores nothing
    volume_label_->setText(QString::number(volume) + "%");
    wire();
    // Although the combo is wired by now, this stores nothing: the refresh blocks the combo's
    // signals and applies the device without remembering it.
    refresh_audio_outputs();
}

PlayerBar::~PlayerBar() = default;

void PlayerBar::build() {
    setObjectName("playerBar");
    setMinimumWidth(0);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 3, 4, 3);
    layout->setSpacing(4);

    play_button_ = new QPushButton(text::PLAY_IDLE, this);
    play_button_->setFixedWidth(80);
    play_button_->setProperty("compact", true);
    play_button_->setToolTip(text::PLAY_TIP);
    next_button_ = new QPushButton(text::NEXT, this);
    next_button_->setFixedWidth(72);
    next_button_->setProperty("compact", true);
    next_button_->setToolTip(text::NEXT_TIP);

    auto* combo = new OutputCombo(this);
    combo->before_popup = [this] { refresh_audio_outputs(); };
    output_device_combo_ = combo;
    output_device_combo_->setMinimumContentsLength(10);
    output_device_combo_->setMinimumWidth(100);
    output_device_combo_->setFixedWidth(120);
    output_device_combo_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    output_device_combo_->setToolTip(text::DEVICE_TIP);
    output_device_combo_->view()->setTextElideMode(Qt::ElideRight);

    preview_position_label_ = new QLabel("0:00", this);
    preview_position_label_->setObjectName("muted");
    preview_position_label_->setFixedWidth(30);
    seek_slider_ = new QSlider(Qt::Horizontal, this);
    // There is nothing to seek in until a length is known, first from the estimate in play_file,
    // then from the player.
    seek_slider_->setRange(0, 0);
    seek_slider_->setEnabled(false);
    seek_slider_->setMinimumWidth(30);
    seek_slider_->setToolTip(text::SEEK_TIP);
    preview_duration_label_ = new QLabel("0:00", this);
    preview_duration_label_->setObjectName("muted");
    preview_duration_label_->setFixedWidth(30);

    volume_icon_ = new QLabel(text::VOLUME_ICON, this);
    volume_icon_->setFixedWidth(16);
    volume_icon_->setAlignment(Qt::AlignCenter);
    volume_icon_->setToolTip(text::VOLUME_ICON_TIP);
    volume_slider_ = new QSlider(Qt::Horizontal, this);
    volume_slider_->setRange(0, 100);
    volume_slider_->setFixedWidth(45);
    volume_slider_->setToolTip(text::VOLUME_TIP);
    volume_label_ = new QLabel(this);
    volume_label_->setObjectName("muted");
    volume_label_->setMinimumWidth(30);

    layout->addWidget(play_button_);
    layout->addWidget(next_button_);
    layout->addWidget(output_device_combo_);
    layout->addWidget(preview_position_label_);
    // The only widget with a stretch factor, so spare width goes to the seek slider.
    layout->addWidget(seek_slider_, 1);
    layout->addWidget(preview_duration_label_);
    layout->addWidget(volume_icon_);
    layout->addWidget(volume_slider_);
    layout->addWidget(volume_label_);
}

// Used for the first player and for each replacement, so the connections are made anew every time.
// The audio output belongs to the bar and not to the player, which lets it move from one to the
// next.
void PlayerBar::make_player() {
    player_ = new QMediaPlayer(this);
    player_failed_ = false;
    player_->setAudioOutput(audio_output_);
    connect(player_, &QMediaPlayer::playbackStateChanged, this, &PlayerBar::update_play_button);
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, &PlayerBar::handle_media_status);
    connect(player_, &QMediaPlayer::errorOccurred, this, &PlayerBar::handle_player_error);
    connect(player_, &QMediaPlayer::positionChanged, this, &PlayerBar::update_preview_position);
    connect(player_, &QMediaPlayer::durationChanged, this, &PlayerBar::update_preview_duration);
}

void PlayerBar::replace_player() {
    // A player that failed is not reused: the backend reports one failure as several errors, and
    // the later ones can arrive after the next source is set, naming it.
    QMediaPlayer* old = player_;
    // Disconnected first, so nothing the old player reports while it is taken apart reaches the
    // bar.
    old->disconnect(this);
    old->setAudioOutput(nullptr);
    // Deletion waits for the event loop, because a listener reacting to an error message can call
    // play_file while this player is still emitting its signal.
    old->deleteLater();
    make_player();
}

void PlayerBar::wire() {
    connect(play_button_, &QPushButton::clicked, this, &PlayerBar::toggle_requested);
    connect(next_button_, &QPushButton::clicked, this, &PlayerBar::next_requested);
    // Dragging the handle changes only the time label; the player is asked to seek once, on
    // release.
    connect(seek_slider_, &QSlider::sliderMoved, this, &PlayerBar::preview_seek_position);
    connect(seek_slider_, &QSlider::sliderReleased, this, &PlayerBar::seek_preview);
    connect(volume_slider_, &QSlider::valueChanged, this, &PlayerBar::set_preview_volume);
    connect(output_device_combo_, &QComboBox::currentIndexChanged, this, &PlayerBar::select_audio_output);
    connect(media_devices_, &QMediaDevices::audioOutputsChanged, this, &PlayerBar::refresh_audio_outputs);
}

// Gives different spellings of a path one key for comparison. With /music as the current
// directory, "a/../b.mp3" becomes "/music/b.mp3". Links are not resolved here; play_file does that
// before it asks for the key.
QString PlayerBar::media_path_key(const QString& path) {
    if (path.isEmpty()) return {};
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
#ifdef Q_OS_WIN
    // Windows paths are compared without regard to case or slash direction.
    return QDir::toNativeSeparators(absolute).toLower();
#else
    return absolute;
#endif
}

// Whole seconds, rounded down: 65900 ms gives "1:05". Minutes are not split into hours, so an hour
// reads "60:00", and negative times count as 0.
QString PlayerBar::format_playback_time(qint64 ms) {
    const qint64 seconds = std::max<qint64>(0, ms) / 1000;
    return QString::number(seconds / 60) + ":" + QString::number(seconds % 60).rightJustified(2, '0');
}

// A value that is not a number gives the default, while a number out of range is brought to the
// nearest limit: 130 becomes 100.
int PlayerBar::saved_preview_volume(const QSettings& settings) {
    bool ok = false;
    const int value = settings.value(KEY_VOLUME, DEFAULT_VOLUME).toInt(&ok);
    return ok ? std::clamp(value, 0, 100) : DEFAULT_VOLUME;
}

// The key of what the player really holds, which can differ from the requested one; empty when it
// has no source or not a local one.
QString PlayerBar::player_source_key() const {
    const QUrl source = player_->source();
    if (source.isEmpty() || !source.isLocalFile()) return {};
    return media_path_key(source.toLocalFile());
}

// Before the first request there is nothing to compare with, so every source matches.
bool PlayerBar::preview_source_matches() const {
    return preview_source_key_.isEmpty() || player_source_key() == preview_source_key_;
}

bool PlayerBar::is_current_source(const QString& path) const {
    const QString key = player_source_key();
    // Without a source nothing is current, not even an empty path.
    return !key.isEmpty() && key == media_path_key(path);
}

QMediaPlayer::PlaybackState PlayerBar::playback_state() const { return player_->playbackState(); }

void PlayerBar::play_file(const QString& path, std::optional<double> duration_seconds) {
    const QFileInfo info(path);
    // The canonical path is empty for a file that does not exist; the absolute path then stands
    // in, so the error message can still name the file.
    const QString canonical = info.canonicalFilePath().isEmpty() ? info.absoluteFilePath() : info.canonicalFilePath();
    const QString key = media_path_key(canonical);
    const QString name = file_name_of(canonical);

    // Asking for the loaded file again resumes it, or leaves it playing, instead of starting over.
    // After an error this shortcut is closed, so the same file gets a fresh attempt.
    if (player_source_key() == key && preview_source_key_ == key && last_player_error_.isEmpty()) {
        if (player_->playbackState() != QMediaPlayer::PlayingState) resume_current_track();
        emit title_changed(name);
        emit status_message(text::LISTENING + name);
        return;
    }

    // The new request's state first: what the player reports while the old source stops is dropped.
    const int request_id = ++play_request_id_;
    preview_path_ = canonical;
    preview_source_key_ = key;
    pending_play_request_id_ = request_id;
    // Exchanged before the stop below, which would otherwise wait on the failed pipeline.
    if (player_failed_) replace_player();
    last_player_error_.clear();
    player_->stop();

    // Fractions are dropped before scaling, so 3.7 seconds gives 3000 ms. A missing, zero or
    // negative duration gives 0, and the slider stays disabled until the player reports a length.
    const qint64 estimate = duration_seconds && *duration_seconds > 0 ? static_cast<qint64>(*duration_seconds) * 1000 : 0;
    seek_slider_->setRange(0, static_cast<int>(estimate));
    seek_slider_->setValue(0);
    seek_slider_->setEnabled(estimate > 0);
    preview_position_label_->setText("0:00");
    preview_duration_label_->setText(format_playback_time(estimate));

    player_->setSource(QUrl::fromLocalFile(canonical));
    player_->play();
    // Playback is asked for at once, again from the event loop, and once more when loading is
    // reported. The number and key let a late call notice that another file has been chosen.
    QTimer::singleShot(0, this, [this, request_id, key] { start_pending_play(request_id, key); });
    emit title_changed(name);
    emit status_message(text::LISTENING + name);
}

void PlayerBar::start_pending_play(int request_id, const QString& source_key) {
    // A request that is no longer pending has been started, paused or has failed. Without this
    // check, a pause made right after play_file would be undone here.
    if (request_id != play_request_id_ || pending_play_request_id_ != request_id) return;
    if (source_key != preview_source_key_ || source_key != player_source_key()) return;
    player_->play();
}

void PlayerBar::handle_media_status(QMediaPlayer::MediaStatus status) {
    if (status == QMediaPlayer::EndOfMedia) {
        handle_early_end();
        return;
    }
    if (!pending_play_request_id_ || !preview_source_matches()) return;
    if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) {
        // Cleared before playing, so a later status report for the same file cannot restart a
        // track the user has paused meanwhile.
        pending_play_request_id_.reset();
        player_->play();
    }
}

void PlayerBar::handle_early_end() {
    // Qt 6.4's GStreamer backend can deliver an end-of-stream left over from the source it just
    // tore down, right after the new one starts: the track "ends" at 0:00 unheard. Such an end is
    // answered by playing again, once per request; a real end reports the whole duration.
    constexpr qint64 UNHEARD_MS = 250, SHORTEST_RETRIED_MS = 1000;
    // If the player does not know the length yet, the slider's maximum holds the estimate from
    // play_file.
    const qint64 duration = player_->duration() > 0 ? player_->duration() : seek_slider_->maximum();
    // Request number 0 means nothing has been asked for; a second end within one request is
    // accepted as real.
    if (play_request_id_ == 0 || early_end_retried_request_id_ == play_request_id_) return;
    if (!preview_source_matches() || player_->position() >= UNHEARD_MS) return;
    if (duration > 0 && duration < SHORTEST_RETRIED_MS) return;  // a clip this short may really be over
    // Marked before the retry is queued, so another end arriving in between does not queue a
    // second one.
    early_end_retried_request_id_ = play_request_id_;
    const int request_id = play_request_id_;
    // Queued: the backend is still inside its own end-of-stream handling.
    QTimer::singleShot(0, this, [this, request_id] {
        // A new request or a cleared source in the meantime calls the retry off.
        if (request_id != play_request_id_ || !preview_source_matches()) return;
        // Only a stopped player is started, so a pause made while this was queued is kept.
        if (player_->playbackState() == QMediaPlayer::StoppedState) player_->play();
    });
}

void PlayerBar::pause_current_track() {
    // Dropping the pending request keeps the queued start and the loading report from playing over
    // the pause.
    pending_play_request_id_.reset();
    player_->pause();
    // The button changes at once, without waiting for the player to report its new state.
    show_button_state(QMediaPlayer::PausedState);
    emit status_message(text::PAUSED);
}

void PlayerBar::resume_current_track() {
    pending_play_request_id_.reset();
    player_->play();
    show_button_state(QMediaPlayer::PlayingState);
    emit status_message(text::RESUMED);
}

void PlayerBar::stop() { player_->stop(); }

// The requested key is kept on purpose: it no longer matches the empty source, so late position
// and duration reports are dropped, and playing the same file again loads it anew.
void PlayerBar::stop_and_clear_source() {
    player_->stop();
    player_->setSource(QUrl());
}

void PlayerBar::update_play_button(QMediaPlayer::PlaybackState state) { show_button_state(state); }

void PlayerBar::show_button_state(QMediaPlayer::PlaybackState state) {
    switch (state) {
    case QMediaPlayer::PlayingState: play_button_->setText(text::PLAY_PAUSE); break;
    case QMediaPlayer::PausedState: play_button_->setText(text::PLAY_RESUME); break;
    case QMediaPlayer::StoppedState: play_button_->setText(text::PLAY_IDLE); break;
    }
}

// Shows an error only if it belongs to the current request; the checks run before any state
// changes, so a stale report leaves the bar as it was.
void PlayerBar::handle_player_error(QMediaPlayer::Error error, const QString& message) {
    if (preview_source_key_.isEmpty()) return;
    const QString source_key = player_source_key();
    if (!source_key.isEmpty() && source_key != preview_source_key_) return;  // an older source
    // While a request is pending, an error without a source is taken to be about that request.
    if (source_key.isEmpty() && !pending_play_request_id_) return;          // the source was cleared
    pending_play_request_id_.reset();
    QString wording = message.trimmed();
    // Without a message the enumerator's own name is shown, such as "ResourceError"; a value
    // without a name leaves this empty for the next line.
    if (wording.isEmpty()) wording = QString::fromLatin1(QMetaEnum::fromType<QMediaPlayer::Error>().valueToKey(error));
    if (wording.isEmpty()) wording = text::UNKNOWN_ERROR;
    // The backend sends several errors per failure: the first wording is the one shown.
    if (last_player_error_.isEmpty()) last_player_error_ = wording;
    // The backend stays "playing" after a failure, and stopping a failed pipeline waits a whole
    // second on this thread: the failed player is replaced instead, which also leaves the
    // failure's later reports no one to reach.
    if (!player_failed_) {
        // Set at once, so further errors from this player queue no second replacement and
        // play_file knows to exchange it.
        player_failed_ = true;
        // Queued because this handler runs inside the failed player's own signal. The captured
        // pointer shows whether play_file has already put another player in its place.
        QTimer::singleShot(0, this, [this, failed = player_] {
            if (player_ == failed) replace_player();
        });
    }
    show_button_state(QMediaPlayer::StoppedState);
    const QString name = preview_path_.isEmpty() ? text::SOME_FILE : file_name_of(preview_path_);
    emit status_message(text::CANNOT_PLAY + name + ": " + last_player_error_);
    seek_slider_->setEnabled(false);
}

void PlayerBar::update_preview_position(qint64 ms) {
    if (!preview_source_matches()) return;
    preview_position_label_->setText(format_playback_time(ms));
    // The handle is left alone while the user holds it. Moving it from here does not seek, because
    // only the user's drag and release are wired to the player.
    if (!seek_slider_->isSliderDown()) seek_slider_->setValue(static_cast<int>(ms));
    emit preview_position_changed(ms);
}

void PlayerBar::update_preview_duration(qint64 ms) {
    if (!preview_source_matches()) return;
    // Loading a source first reports 0: the estimate stays until the real duration comes.
    if (ms <= 0 && pending_play_request_id_) return;
    const qint64 duration = std::max<qint64>(0, ms);
    // Outside loading, a length of 0 is taken at its word: the range becomes empty and the slider
    // is disabled.
    seek_slider_->setRange(0, static_cast<int>(duration));
    seek_slider_->setEnabled(duration > 0);
    preview_duration_label_->setText(format_playback_time(duration));
}

void PlayerBar::preview_seek_position(int ms) { preview_position_label_->setText(format_playback_time(ms)); }

void PlayerBar::seek_preview() {
    // An error can disable the slider in the middle of a drag; the release then seeks nothing.
    if (seek_slider_->isEnabled()) player_->setPosition(seek_slider_->value());
}

// Called for each value the slider passes through, so a drag is heard and stored as it goes.
void PlayerBar::set_preview_volume(int value) {
    const int volume = std::clamp(value, 0, 100);
    audio_output_->setVolume(static_cast<float>(volume) / 100.0f);
    volume_label_->setText(QString::number(volume) + "%");
    settings_.setValue(KEY_VOLUME, volume);
}

// Rebuilds the list from the devices present now and selects the saved one by its label. If that
// device is absent, the default entry is used but the setting stays, so the device is picked again
// once it returns.
void PlayerBar::refresh_audio_outputs() {
    const QString saved = settings_.value(KEY_DEVICE, SYSTEM_DEFAULT_VALUE).toString();
    audio_outputs_ = QMediaDevices::audioOutputs();
    const QAudioDevice default_device = QMediaDevices::defaultAudioOutput();
    const QString default_name = default_device.description().isEmpty() ? text::SYSTEM_DEFAULT_NAME : default_device.description();

    int selected = 0;
    {
        // Clearing and filling the combo moves its current index; unblocked, that would reach
        // select_audio_output and overwrite the saved choice.
        const QSignalBlocker block(output_device_combo_);
        output_device_combo_->clear();
        const QString first = text::SYSTEM_DEFAULT + " · " + default_name;
        // Each entry carries its index in audio_outputs_, and -1 marks the default. Device 0
        // therefore sits in row 1, which is why rows below are i + 1.
        output_device_combo_->addItem(first, -1);
        output_device_combo_->setItemData(0, first, Qt::ToolTipRole);
        for (int i = 0; i < audio_outputs_.size(); ++i) {
            const QString description = audio_outputs_[i].description();
            const QString label = description.isEmpty() ? text::DEVICE_NUMBERED + " " + QString::number(i + 1) : description;
            output_device_combo_->addItem(label, i);
            output_device_combo_->setItemData(i + 1, label, Qt::ToolTipRole);
            if (saved != SYSTEM_DEFAULT_VALUE && label == saved) selected = i + 1;  // the last one wins
        }
        output_device_combo_->setCurrentIndex(selected);
    }
    apply_audio_output(selected, false);
}

void PlayerBar::select_audio_output(int index) { apply_audio_output(index, true); }

// Sends the sound to the entry's device; with remember set, the choice is also stored and
// announced.
void PlayerBar::apply_audio_output(int index, bool remember) {
    bool ok = false;
    const int position = output_device_combo_->itemData(index).toInt(&ok);
    QAudioDevice device;
    QString name, value;
    // The default entry's -1 ends here, as does a row without data, such as index -1 when nothing
    // is selected.
    if (!ok || position < 0 || position >= audio_outputs_.size()) {
        device = QMediaDevices::defaultAudioOutput();
        name = text::SYSTEM_DEFAULT;
        value = SYSTEM_DEFAULT_VALUE;
    } else {
        device = audio_outputs_[position];
        name = device.description().isEmpty() ? text::DEVICE_NUMBERED : device.description();
        value = name;
    }
    // Set on the shared output, so it holds for the present player and for any that replaces it.
    audio_output_->setDevice(device);
    output_device_combo_->setToolTip(text::OUTPUT_PREFIX + name);
    if (remember) {
        settings_.setValue(KEY_DEVICE, value);
        emit status_message(text::OUTPUT_PREFIX + name);
    }
}

}  // namespace sorvana::gui
