#include "gui/widgets/context_menu.h"

#include <QAction>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionMenuItem>

namespace sorvana::gui {

namespace {

// The theme's danger entry, its highlight and a disabled entry (theme.cpp, QMenu rules).
const QColor DANGER_TEXT("#ff9fae");
const QColor DANGER_SELECTED_BACKGROUND("#64303a");
const QColor SELECTED_TEXT("#ffffff");
const QColor DISABLED_TEXT("#6f7a88");
// QMenu::item's padding and corner radius in the theme.
constexpr int ITEM_PADDING_X = 14;
constexpr int ITEM_PADDING_Y = 5;
constexpr qreal ITEM_RADIUS = 5.0;

bool is_danger(const QAction* action) { return action->objectName() == QLatin1String(ContextMenu::DANGER_ACTION); }

}  // namespace

void ContextMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const {
    QMenu::initStyleOption(option, action);
    // The sheet draws neither the entry's text nor its usual highlight; paintEvent draws both.
    if (is_danger(action)) {
        option->text.clear();
        option->state &= ~QStyle::State_Selected;
    }
}

void ContextMenu::paintEvent(QPaintEvent* event) {
    QMenu::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (QAction* action : actions()) {
        if (!is_danger(action) || !action->isVisible() || action->isSeparator()) continue;
        const QRect item = actionGeometry(action);
        if (!event->rect().intersects(item)) continue;
        const bool selected = action->isEnabled() && activeAction() == action;
        if (selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(DANGER_SELECTED_BACKGROUND);
            painter.drawRoundedRect(QRectF(item), ITEM_RADIUS, ITEM_RADIUS);
        }
        painter.setPen(!action->isEnabled() ? DISABLED_TEXT : selected ? SELECTED_TEXT : DANGER_TEXT);
        painter.drawText(item.adjusted(ITEM_PADDING_X, ITEM_PADDING_Y, -ITEM_PADDING_X, -ITEM_PADDING_Y),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic,
                         action->text());
    }
}

}  // namespace sorvana::gui
