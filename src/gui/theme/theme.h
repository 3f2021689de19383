// The application's one style sheet: the dark look with gold accents. Widgets carry object
// names and the `compact` property instead of colours of their own. Applied once at start-up,
// before any window exists; GUI thread.
#pragma once

class QApplication;

namespace sorvana::gui {

// The whole sheet; the order of the rules matters (a later rule of equal weight wins).
extern const char* const APP_STYLE;

void apply_app_style(QApplication& app);

}  // namespace sorvana::gui
