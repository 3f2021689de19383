/*
 * Hands the track list to the writer, either at once or when a one-shot timer fires.
 */
#include "gui/main_window/history_saves.h"

#include "gui/main_window/track_list.h"
#include "gui/platform/gui_thread.h"

#include <algorithm>

namespace sorvana::gui {

HistorySaves::HistorySaves(std::filesystem::path path, const TrackList& tracks)
    : path_(std::move(path)), tracks_(tracks), writer_(path_) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { save(); });
}

void HistorySaves::save() {
    SORVANA_ASSERT_GUI_THREAD();
    writer_.save(tracks_.values());
}

// Starting a running timer restarts its countdown: calls at 0 and 500 ms with the default delay
// give one save at 1250 ms.
void HistorySaves::schedule(int delay_ms) { timer_.start(std::max(0, delay_ms)); }

}  // namespace sorvana::gui
