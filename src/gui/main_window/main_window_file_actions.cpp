// Main window file actions: the track context menu, the list commands and the file commands on
// the selected tracks.
#include "gui/main_window/main_window.h"

namespace sorvana::gui {

void MainWindow::clear_tracks() {}
void MainWindow::show_track_context_menu(const QPoint&) {}
void MainWindow::edit_selected_filename() {}
void MainWindow::rename_selected() {}
void MainWindow::undo_selected() {}
void MainWindow::tag_selected() {}

}  // namespace sorvana::gui
