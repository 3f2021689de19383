/*
 * Paints a grip over the base header and picks the cursor by the pointer's distance from the right
 * edge of one section. Both paths ask track_boundary() afresh, so a moved, resized, hidden or
 * scrolled column needs no update here. Each override calls QHeaderView first and then adds its
 * own part.
 */
#include "gui/widgets/track_table_header.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariant>

#include <cmath>

namespace sorvana::gui {

TrackTableHeader::TrackTableHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setCursor(Qt::OpenHandCursor);
    setToolTip(QString::fromUtf8("Kéo tay nắm giữa TRACK và TIẾN ĐỘ để đổi độ rộng TRACK"));
}

int TrackTableHeader::track_logical_index() const {
    // An integer property on the header overrides the constant; a value of another type, even the
    // text "2", is ignored.
    const QVariant value = property("trackLogicalIndex");
    if (!value.isValid() || (value.typeId() != QMetaType::Int && value.typeId() != QMetaType::LongLong &&
                             value.typeId() != QMetaType::UInt && value.typeId() != QMetaType::ULongLong))
        return TRACK_LOGICAL_INDEX;
    return value.toInt();
}

std::optional<double> TrackTableHeader::track_boundary() const {
    const int logical = track_logical_index();
    if (logical < 0 || logical >= count() || visualIndex(logical) < 0 || isSectionHidden(logical)) return std::nullopt;
    // The viewport position already includes scrolling: a section at 40 with size 200 gives 240,
    // and the edge can lie outside the viewport.
    return static_cast<double>(sectionViewportPosition(logical) + sectionSize(logical));
}

bool TrackTableHeader::near_track_boundary(double x) const {
    const auto boundary = track_boundary();
    return boundary && std::abs(x - *boundary) <= HANDLE_HIT_RADIUS;
}

void TrackTableHeader::paintEvent(QPaintEvent* event) {
    QHeaderView::paintEvent(event);
    const auto boundary = track_boundary();
    if (!boundary || *boundary <= 1 || *boundary >= width() - 1) return;
    const double cx = std::round(*boundary);
    const double cy = height() / 2.0;
    // The header is a scroll area, so painting has to open on its viewport, not on the widget
    // itself.
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor gold("#e8bd76");
    painter.setPen(QPen(gold, 1.4));
    painter.drawLine(QPointF(cx, 4), QPointF(cx, height() - 4));
    const QRectF grip(cx - 5, cy - 10, 10, 20);
    painter.setBrush(QColor("#293746"));
    painter.drawRoundedRect(grip, 3, 3);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(gold, 1.0));
    painter.drawRoundedRect(grip.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    painter.setPen(QPen(QColor("#f7d99e"), 1.2));
    for (double y : {cy - 4, cy, cy + 4}) painter.drawLine(QPointF(cx - 2.2, y), QPointF(cx + 2.2, y));
}

void TrackTableHeader::mouseMoveEvent(QMouseEvent* event) {
    QHeaderView::mouseMoveEvent(event);
    // While the left button is held, the base may be resizing or moving a section, so its cursor
    // stays.
    if (event->buttons() & Qt::LeftButton) return;
    setCursor(near_track_boundary(event->position().x()) ? Qt::SizeHorCursor : Qt::OpenHandCursor);
}

void TrackTableHeader::leaveEvent(QEvent* event) {
    QHeaderView::leaveEvent(event);
    setCursor(Qt::OpenHandCursor);
}

}  // namespace sorvana::gui
