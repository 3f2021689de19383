/*
 * Turns a Camelot code into a pair of chip colours and paints table cells as rounded chips. The
 * two halves meet only through the model: paint never parses the code, it takes the colours from
 * the cell's background and foreground roles, and a cell without a visible background falls back
 * to the ordinary item painting.
 */
#include "gui/widgets/camelot_chip_delegate.h"

#include "gui/widgets/camelot_wheel.h"

#include <QApplication>
#include <QBrush>
#include <QPainter>
#include <QStyle>

namespace sorvana::gui {

std::pair<QColor, QColor> camelot_chip_palette(const QString& camelot) {
    const QString code = camelot.trimmed().toUpper();
    const std::pair<QColor, QColor> grey{QColor("#4a5360"), QColor("#f2f5f7")};
    // Also keeps back() away from an empty string.
    if (code.size() < 2) return grey;
    const QChar mode = code.back();
    bool ok = false;
    const int number = code.left(code.size() - 1).toInt(&ok);
    if (!ok || number < 1 || number > 12 || (mode != QLatin1Char('A') && mode != QLatin1Char('B'))) return grey;
    // Number 12 wraps to entry 0, so "12B" gives #2faaa8 unchanged, while "8A" gives entry 8,
    // #986caa, made 12 percent brighter.
    QColor background = CamelotWheel::COLORS[static_cast<std::size_t>(number % 12)];
    if (mode == QLatin1Char('A')) background = background.lighter(112);
    return {background, CAMELOT_CHIP_FOREGROUND};
}

void CamelotChipDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QVariant background_value = index.data(Qt::BackgroundRole);
    const QBrush background = background_value.value<QBrush>();
    if (!background_value.isValid() || background.style() == Qt::NoBrush || background.color().alpha() == 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem cell(option);
    initStyleOption(&cell, index);
    const QString code = cell.text;
    // The style still draws selection and focus, but without text or background brush; otherwise
    // the code would appear twice and the colour would fill the whole cell.
    cell.text.clear();
    cell.backgroundBrush = Qt::NoBrush;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);

    const QColor foreground = index.data(Qt::ForegroundRole).value<QBrush>().color();
    // The half-pixel insets centre the 1 px outline on pixels, which keeps its straight edges
    // sharp.
    const QRectF chip = QRectF(option.rect).adjusted(4.5, 3.5, -4.5, -3.5);
    // The view uses the same painter for other cells, so pen, font and render hints must be
    // restored.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(QColor(9, 18, 23, 71), 1.0));
    painter->setBrush(background.color());
    painter->drawRoundedRect(chip, 5, 5);
    QFont font = option.font;
    font.setPixelSize(12);
    font.setWeight(QFont::ExtraBold);
    painter->setFont(font);
    painter->setPen(foreground);
    painter->drawText(chip, Qt::AlignCenter, code);
    painter->restore();
}

}  // namespace sorvana::gui
