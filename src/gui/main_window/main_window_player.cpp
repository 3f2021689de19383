// Main window preview player: which track the player bar plays. The bar owns the playback state;
// the window chooses the track (double click, play button with the selection, next with
// wrap-around) and handles a missing file before anything is played. GUI thread.
#include "gui/main_window/main_window.h"
#include "gui/main_window/main_window_internal.h"

#include "gui/widgets/drop_table.h"
#include "gui/widgets/player_bar.h"

#include <QItemSelectionModel>
#include <QLabel>

#include <algorithm>
#include <filesystem>

namespace sorvana::gui {

using detail::file_exists;

void MainWindow::play_track(core::TrackResult& result) {
    if (!file_exists(result.path)) {
        mark_missing(result);
        if (!offer_relocate(result) || !file_exists(result.path)) return;
    }
    player_bar->play_file(detail::path_qtext(result.path), result.duration);
}

void MainWindow::play_double_clicked(int row, int column) {
    if (row < 0 || row >= table->rowCount()) return;
    table->selectRow(row);
    QString key;
    if (const QTableWidgetItem* clicked = table->item(row, column)) key = clicked->data(Qt::UserRole).toString();
    if (key.isEmpty())
        if (const QTableWidgetItem* track = table->item(row, COL_TRACK)) key = track->data(Qt::UserRole).toString();
    if (core::TrackResult* record = track_list.find(key)) play_track(*record);
}

void MainWindow::toggle_playback() {
    switch (player_bar->playback_state()) {
    case QMediaPlayer::PlayingState: player_bar->pause_current_track(); return;
    case QMediaPlayer::PausedState: player_bar->resume_current_track(); return;
    case QMediaPlayer::StoppedState: break;
    }
    const auto selected = selected_results();
    if (!selected.empty()) play_track(*selected.front());
}

void MainWindow::play_next_track() {
    const int rows = table->rowCount();
    if (track_list.empty() || rows == 0) return;
    int current = -1;
    const QString source_key = player_bar->player_source_key();
    if (!source_key.isEmpty()) {
        for (int row = 0; row < rows; ++row) {
            const QTableWidgetItem* track = table->item(row, COL_TRACK);
            if (track && PlayerBar::media_path_key(track->data(Qt::UserRole).toString()) == source_key) {
                current = row;
                break;
            }
        }
    }
    if (current < 0) {
        for (const QModelIndex& index : table->selectionModel()->selectedIndexes())
            current = current < 0 ? index.row() : std::min(current, index.row());
    }
    // Hidden rows (search filter) are not skipped: the list order is the playing order.
    const int next = (current + 1) % rows;
    table->clearSelection();
    table->selectRow(next);
    if (QTableWidgetItem* track = table->item(next, COL_TRACK))
        table->scrollToItem(track, QAbstractItemView::PositionAtCenter);
    if (core::TrackResult* record = result_for_row(next)) play_track(*record);
}

void MainWindow::refresh_audio_outputs() { player_bar->refresh_audio_outputs(); }

void MainWindow::stop_player_for(const core::TrackResult& result, bool clear_source) {
    if (!player_bar->is_current_source(detail::path_qtext(result.path))) return;
    if (clear_source)
        player_bar->stop_and_clear_source();
    else
        player_bar->stop();
}

}  // namespace sorvana::gui
