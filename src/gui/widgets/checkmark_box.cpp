/*
 * Lets QCheckBox paint itself first and then, only when checked, draws a two-stroke tick inside
 * the indicator rectangle that the active style reports.
 */
#include "gui/widgets/checkmark_box.h"

#include <QPainter>
#include <QPen>
#include <QStyle>
#include <QStyleOptionButton>

namespace sorvana::gui {

void CheckmarkBox::paintEvent(QPaintEvent* event) {
    QCheckBox::paintEvent(event);
    if (!isChecked()) return;
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect box = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    if (box.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor("#3a2208"), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    const QPoint centre = box.center();
    // The offsets are fixed pixels for a small indicator. For a 17 px box at (0, 0) the tick runs
    // from (4, 8) down to (7, 12) and up to (13, 4).
    const QPointF start(box.left() + 4, centre.y());
    const QPointF bottom(centre.x() - 1, box.bottom() - 4);
    const QPointF end(box.right() - 3, box.top() + 4);
    painter.drawLine(start, bottom);
    painter.drawLine(bottom, end);
}

}  // namespace sorvana::gui
