// Paints the Camelot cell of the track table as a coloured chip. A delegate instead of a label
// widget per cell: 20,000 rows must stay cheap to build and scroll, and clicks reach the table
// untouched. GUI thread.
#pragma once

#include <QColor>
#include <QString>
#include <QStyledItemDelegate>

#include <utility>

namespace sorvana::gui {

inline const QColor CAMELOT_CHIP_FOREGROUND{"#091217"};

// (background, foreground) of a code's chip: the wheel's colour of its number, lightened for the
// A ring; a code that cannot be read gets the grey pair.
std::pair<QColor, QColor> camelot_chip_palette(const QString& camelot);

// The cell shows a chip when its background brush is not fully transparent; the chip takes the
// cell's background, foreground and text.
class CamelotChipDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace sorvana::gui
