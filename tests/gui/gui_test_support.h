// Helpers for the offscreen window tests: a window on a temporary history and settings file,
// synthesised mouse events and drops.
#pragma once

#include "core/models/track_result.h"
#include "gui/main_window/main_window.h"
#include "gui/main_window_probe.h"
#include "gui/gui_support.h"
#include "support/temp_dir.h"

#include <QByteArray>
#include <QEvent>
#include <QMessageBox>
#include <QPoint>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sorvana::test {

// The process's application object (gui/gui_support.h) with the product's style sheet applied.
QApplication& styled_app();

// A window's private files: history.json and settings.ini in one temporary folder.
struct WindowFiles {
    TempDir dir;
    std::filesystem::path history() const { return dir / "history.json"; }
    QString settings_path() const;
    std::unique_ptr<QSettings> settings() const;
    // Writes values into the settings file before a window opens.
    void preset(const std::map<QString, QVariant>& values) const;
};

template <class Window = gui::MainWindow>
std::unique_ptr<Window> open_window(const WindowFiles& files) {
    styled_app();
    return std::make_unique<Window>(files.history(), nullptr, files.settings());
}

// An analysed record of a real (tiny) file in the folder; the file is not created when missing.
core::TrackResult make_record(const std::filesystem::path& path, double added_at, const std::string& camelot = "8A",
                              bool create_file = true);

// Fails the running test where the window's records, rows and pending marks disagree.
void expect_consistent(const gui::MainWindow& window);

// A stand-in for a program the window starts (such as xdg-open), first on PATH while the object
// lives; it appends its arguments, one per line, to `log()`.
class FakeProgram {
public:
    explicit FakeProgram(const std::string& name);
    ~FakeProgram();
    FakeProgram(const FakeProgram&) = delete;
    FakeProgram& operator=(const FakeProgram&) = delete;
    std::filesystem::path log() const { return dir_ / "arguments.txt"; }
    // The arguments logged so far, one per line (empty before the program ran).
    QStringList arguments() const;

private:
    TempDir dir_;
    QByteArray old_path_;
};

// Mouse events with explicit button state, delivered straight to the widget.
void send_mouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
                Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Drops local paths (and any extra URLs) on a widget as a user would.
bool drop_urls(QWidget* target, const QList<QUrl>& urls);

}  // namespace sorvana::test
