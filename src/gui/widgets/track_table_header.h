// The track table's horizontal header: paints a gold grip on the right edge of the TRACK column
// and shows the resize cursor near it, since Qt's own split cursor is hard to see on the dark
// theme. Section moving and resizing stay Qt's own. GUI thread.
#pragma once

#include <QHeaderView>

#include <optional>

namespace sorvana::gui {

class TrackTableHeader : public QHeaderView {
    Q_OBJECT
public:
    static constexpr int TRACK_LOGICAL_INDEX = 1;
    static constexpr int HANDLE_HIT_RADIUS = 8;

    explicit TrackTableHeader(QWidget* parent = nullptr);

    // The visible right edge of the TRACK column in viewport x, wherever it was moved; none
    // when the column is hidden or not shown.
    std::optional<double> track_boundary() const;
    bool near_track_boundary(double x) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int track_logical_index() const;
};

}  // namespace sorvana::gui
