/*
 * Turns a track's peaks and beat grid into a strip scaled to the widget's width. set_track() works
 * out the bar times once; paintEvent() maps peaks, bars and position to x, and mousePressEvent()
 * maps x back to seconds. Drawing the waveform and seeking both need has_track(), which rules out
 * dividing by an empty peak list or a zero duration.
 */
#include "gui/widgets/waveform_overview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace sorvana::gui {

namespace {

const QColor BACKGROUND(0x16, 0x1a, 0x21);
const QColor PEAKS(0x5f, 0x8f, 0xb8);
const QColor PLAYED(0xd8, 0xbb, 0x80);
const QColor BAR_LINE(0xe1, 0xc5, 0x8a, 110);
const QColor PHRASE_LINE(0xe1, 0xc5, 0x8a, 200);
const QColor POSITION(0xff, 0xff, 0xff);
const QColor NOT_ANALYSED(0x4a, 0x59, 0x69);
// Every fourth drawn line is a phrase start, drawn stronger.
constexpr int BARS_PER_PHRASE = 4;
// Lines closer than this would hide the waveform: then only every 4th, 8th, … bar is drawn.
constexpr double MIN_LINE_SPACING_PX = 7.0;

}  // namespace

WaveformOverview::WaveformOverview(QWidget* parent) : QWidget(parent) {
    setObjectName("waveformOverview");
    setMinimumHeight(34);
    setMaximumHeight(54);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QString::fromUtf8("Dạng sóng của bài: vạch là đầu ô nhịp theo lưới beat; nhấp để phát từ chỗ đó."));
}

void WaveformOverview::set_track(std::vector<std::uint8_t> peaks, std::optional<double> duration,
                                 std::vector<core::GridSegment> grid) {
    peaks_ = std::move(peaks);
    // A missing, negative, zero or NaN duration becomes 0, which has_track() reads as no track.
    duration_ = duration && *duration > 0.0 ? *duration : 0.0;
    bar_times_.clear();
    std::size_t beat_in_segment = 0;
    const std::vector<double> beats = core::grid_beat_times(grid, duration_);
    std::size_t segment = 0;
    for (double t : beats) {
        // A new segment starts its own bar count.
        while (segment + 1 < grid.size() && t >= grid[segment + 1].start - 1e-9) {
            // With four beats per bar and a segment change after six beats, bars start at beats 0
            // and 4, then again at beat 6. The small tolerance keeps rounding from leaving that
            // beat in the old segment.
            ++segment;
            beat_in_segment = 0;
        }
        // A count of zero would make the modulo below divide by zero; with 1, each beat starts a
        // bar.
        const int per_bar = std::max(1, grid[segment].beats_per_bar);
        if (beat_in_segment % static_cast<std::size_t>(per_bar) == 0) bar_times_.push_back(t);
        ++beat_in_segment;
    }
    position_.reset();
    update();
}

void WaveformOverview::clear() { set_track({}, std::nullopt, {}); }

void WaveformOverview::set_position(std::optional<double> seconds) {
    if (seconds == position_) return;
    position_ = seconds;
    update();
}

void WaveformOverview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath frame;
    frame.addRoundedRect(area, 8, 8);
    p.fillPath(frame, BACKGROUND);
    if (!has_track()) {
        p.setPen(QColor(0x73, 0x80, 0x92));
        p.drawText(rect(), Qt::AlignCenter, QString::fromUtf8("Chưa có dạng sóng — hãy phân tích bài"));
        return;
    }
    p.setClipPath(frame);
    const double w = width(), h = height(), mid = h / 2.0;
    // Without a position, -1 lies left of every slice, so no peak takes the played colour.
    const double played_x = position_ ? std::clamp(*position_ / duration_, 0.0, 1.0) * w : -1.0;
    const double slice = w / static_cast<double>(peaks_.size());
    for (std::size_t i = 0; i < peaks_.size(); ++i) {
        const double x = static_cast<double>(i) * slice;
        if (peaks_[i] == 0) {  // beyond the analysed minutes: no data, not silence
            p.fillRect(QRectF(x, mid - 0.5, std::max(1.0, slice * 0.5), 1.0), NOT_ANALYSED);
            continue;
        }
        const double half = std::max(0.5, peaks_[i] / 255.0 * (mid - 3.0));
        p.fillRect(QRectF(x, mid - half, std::max(1.0, slice - 0.6), 2.0 * half), x + slice <= played_x ? PLAYED : PEAKS);
    }
    std::size_t step = 1;
    if (bar_times_.size() > 1) {
        const double spacing = w / static_cast<double>(bar_times_.size());
        while (spacing * static_cast<double>(step) < MIN_LINE_SPACING_PX && step < bar_times_.size()) step *= 2;
        // For 150 bars on 600 px the spacing is 4, so the loop stops at step 2 and this raises it
        // to 4. For 300 bars it is 2 and the loop itself reaches 4.
        if (step > 1 && step < 4) step = 4;
    }
    for (std::size_t i = 0; i < bar_times_.size(); i += step) {
        const double x = bar_times_[i] / duration_ * w;
        // Counts drawn lines, not bars: at step 4 a strong line falls on every 16th bar.
        const bool phrase = (i / step) % BARS_PER_PHRASE == 0;
        p.setPen(QPen(phrase ? PHRASE_LINE : BAR_LINE, phrase ? 1.2 : 0.8));
        p.drawLine(QPointF(x, phrase ? 2.0 : h * 0.22), QPointF(x, phrase ? h - 2.0 : h * 0.78));
    }
    if (position_) {
        p.setPen(QPen(POSITION, 1.6));
        p.drawLine(QPointF(played_x, 1.0), QPointF(played_x, h - 1.0));
    }
}

void WaveformOverview::mousePressEvent(QMouseEvent* event) {
    if (!has_track() || event->button() != Qt::LeftButton || width() <= 0) return QWidget::mousePressEvent(event);
    // A click at x 150 of 600 in a 240 s track asks for 60 s.
    emit seek_requested(std::clamp(event->position().x() / width(), 0.0, 1.0) * duration_);
}

}  // namespace sorvana::gui
