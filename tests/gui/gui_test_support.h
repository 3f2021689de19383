// Helpers for the offscreen window tests: the one application object, a window on a temporary
// history and settings file, synthesised mouse events and answers to modal message boxes.
#pragma once

#include "core/models/track_result.h"
#include "gui/main_window/main_window.h"
#include "support/temp_dir.h"

#include <QEvent>
#include <QMessageBox>
#include <QPoint>
#include <QSettings>
#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sorvana::test {

QApplication& gui_app();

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
    gui_app();
    return std::make_unique<Window>(files.history(), nullptr, files.settings());
}

// An analysed record of a real (tiny) file in the folder; the file is not created when missing.
core::TrackResult make_record(const std::filesystem::path& path, double added_at, const std::string& camelot = "8A",
                              bool create_file = true);

// Mouse events with explicit button state, delivered straight to the widget.
void send_mouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
                Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Answers the next modal message box with the given button, once it shows; records its text.
class MessageBoxAnswerer {
public:
    explicit MessageBoxAnswerer(QMessageBox::StandardButton answer);
    ~MessageBoxAnswerer();
    const QString& title() const { return *title_; }
    const QString& text() const { return *text_; }
    int seen() const { return *seen_; }

private:
    std::shared_ptr<QString> title_ = std::make_shared<QString>();
    std::shared_ptr<QString> text_ = std::make_shared<QString>();
    std::shared_ptr<int> seen_ = std::make_shared<int>(0);
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Drops local paths (and any extra URLs) on a widget as a user would.
bool drop_urls(QWidget* target, const QList<QUrl>& urls);

}  // namespace sorvana::test
