#include "gui_test_support.h"

#include "core/history/history.h"
#include "gui/theme/theme.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

namespace sorvana::test {

QApplication& styled_app() {
    QApplication& app = gui_app();
    // A non-empty style sheet marks the style as applied, so repeated calls don't apply it again.
    if (app.styleSheet().isEmpty()) gui::apply_app_style(app);
    return app;
}

QString WindowFiles::settings_path() const { return QString::fromStdString(core::path_text(dir / "settings.ini")); }

std::unique_ptr<QSettings> WindowFiles::settings() const {
    return std::make_unique<QSettings>(settings_path(), QSettings::IniFormat);
}

void WindowFiles::preset(const std::map<QString, QVariant>& values) const {
    QSettings store(settings_path(), QSettings::IniFormat);
    for (const auto& [key, value] : values) store.setValue(key, value);
    // Puts the values on disk before returning, where a window's own QSettings object will read
    // them.
    store.sync();
}

void expect_consistent(const gui::MainWindow& window) {
    const QStringList problems = gui::probe(window).problems();
    // EXPECT lets the test go on, and the message lists one problem per line.
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

core::TrackResult make_record(const std::filesystem::path& path, double added_at, const std::string& camelot,
                              bool create_file) {
    if (create_file) write_file(path, "audio");
    core::TrackResult record(path);
    record.original_path = path;
    record.added_at = added_at;
    record.status = core::TrackStatus::Analysed;
    record.bpm = 128.0;
    record.camelot = camelot;
    record.musical_key = "A Minor";
    record.energy = 7;
    record.confidence = 0.5;
    record.duration = 200.0;
    record.quality = core::AudioQuality::make("MP3", 320000, 44100, std::nullopt, 2, 200.0, false, core::QualityState::Valid);
    return record;
}

// The old PATH is saved before it is changed, so nested objects restore it correctly in reverse
// order.
FakeProgram::FakeProgram(const std::string& name) : old_path_(qgetenv("PATH")) {
    const std::filesystem::path program = dir_ / name;
    // The shell's printf repeats its format for each argument, and >> keeps the lines of earlier
    // runs. Two runs with one path each leave two lines.
    write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log().string() + "'\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    qputenv("PATH", QByteArray::fromStdString(dir_.path().string()) + ":" + old_path_);
}

FakeProgram::~FakeProgram() { qputenv("PATH", old_path_); }

QStringList FakeProgram::arguments() const {
    std::error_code error;
    // The log does not exist until the program first runs.
    if (!std::filesystem::exists(log(), error)) return {};
    return QString::fromStdString(read_file(log())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void send_mouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
                Qt::KeyboardModifiers modifiers) {
    QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
}

bool drop_urls(QWidget* target, const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint centre = target->rect().center();
    // The enter event must come first, as Qt passes a drop to the widget that accepted the drag.
    QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(centre), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

}  // namespace sorvana::test
