// A check box that paints its own dark tick over the theme's gold indicator, so the tick stays
// visible on the dark look whatever the platform style draws. GUI thread.
#pragma once

#include <QCheckBox>

namespace sorvana::gui {

class CheckmarkBox : public QCheckBox {
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace sorvana::gui
