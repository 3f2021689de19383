// Main window glue to the history file: restore at start, save after changes.
#include "gui/main_window/main_window.h"

#include "core/history/history.h"

namespace sorvana::gui {

void MainWindow::restore_history() { tracks_ = core::load_history(history_path_); }

void MainWindow::save_history_now() {
    try {
        core::save_history(history_path_, tracks_);
    } catch (const std::exception&) {
        // A history that cannot be written must never stop the user's work.
    }
}

}  // namespace sorvana::gui
