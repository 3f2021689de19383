// The waveform overview of one track: its peaks (computed by the analysis job, never here),
// the bar lines of its beat grid and the play position. Clicking asks to play from there.
// Painting only reads the values it holds; GUI thread.
#pragma once

#include "core/models/beat_grid.h"

#include <QWidget>

#include <optional>
#include <vector>

namespace sorvana::gui {

class WaveformOverview : public QWidget {
    Q_OBJECT
public:
    explicit WaveformOverview(QWidget* parent = nullptr);

    // The track to show; empty peaks or no duration show an empty strip.
    void set_track(std::vector<std::uint8_t> peaks, std::optional<double> duration, std::vector<core::GridSegment> grid);
    void clear();
    // Seconds into the track; nothing hides the position line.
    void set_position(std::optional<double> seconds);

    std::optional<double> position() const { return position_; }
    // Seconds of each bar line drawn (the first beat of every bar), for tests.
    const std::vector<double>& bar_times() const { return bar_times_; }
    bool has_track() const { return !peaks_.empty() && duration_ > 0.0; }

    QSize sizeHint() const override { return {600, 46}; }
    QSize minimumSizeHint() const override { return {120, 34}; }

signals:
    void seek_requested(double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::vector<std::uint8_t> peaks_;
    double duration_ = 0.0;
    std::vector<double> bar_times_;
    std::optional<double> position_;
};

}  // namespace sorvana::gui
