// Main window preview player: the handlers the player bar and the table's double click reach.
#include "gui/main_window/main_window.h"

namespace sorvana::gui {

void MainWindow::play_double_clicked(int, int) {}
void MainWindow::toggle_playback() {}
void MainWindow::play_next_track() {}
void MainWindow::refresh_audio_outputs() {}

}  // namespace sorvana::gui
