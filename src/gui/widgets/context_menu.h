// A pop-up menu whose destructive entry (the action named "dangerAction") is drawn in the
// theme's danger colours: a style sheet selects menus, not single entries, so the entry's
// text and its highlight are painted here over what the sheet drew. GUI thread.
#pragma once

#include <QMenu>

namespace sorvana::gui {

class ContextMenu : public QMenu {
public:
    using QMenu::QMenu;

    static constexpr const char* DANGER_ACTION = "dangerAction";

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace sorvana::gui
