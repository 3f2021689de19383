// The application's only main window. One class, told in facets: each main_window_*.cpp
// holds one facet. GUI thread only.
#pragma once

#include "core/models/track_result.h"

#include <QMainWindow>

class QHBoxLayout;
#include <filesystem>
#include <optional>
#include <vector>

namespace sorvana::gui {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(std::optional<std::filesystem::path> history_path = std::nullopt, QWidget* parent = nullptr);

    const std::vector<core::TrackResult>& tracks() const { return tracks_; }
    const std::filesystem::path& history_path() const { return history_path_; }

private:
    // frame
    void build_frame();
    QHBoxLayout* build_header();
    // history
    void restore_history();
    void save_history_now();

    std::filesystem::path history_path_;
    std::vector<core::TrackResult> tracks_;
};

}  // namespace sorvana::gui
