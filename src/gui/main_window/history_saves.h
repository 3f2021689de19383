// The window's saves of its track list to the history file: one now, one after a quiet moment
// (changes that come in bursts make one save), and the wait for the last one at close. The file
// itself is written by the HistoryWriter's thread. GUI thread.
#pragma once

#include "gui/main_window/history_writer.h"

#include <QTimer>

#include <filesystem>

namespace sorvana::gui {

class TrackList;

class HistorySaves {
public:
    HistorySaves(std::filesystem::path path, const TrackList& tracks);
    HistorySaves(const HistorySaves&) = delete;
    HistorySaves& operator=(const HistorySaves&) = delete;

    const std::filesystem::path& path() const { return path_; }
    HistoryWriter& writer() { return writer_; }
    // A snapshot of the list goes to the writer now.
    void save();
    // A save once no other change came for `delay_ms`.
    void schedule(int delay_ms = 750);
    void cancel_scheduled() { timer_.stop(); }
    // Returns once every snapshot handed over is on disk.
    void flush() { writer_.wait(); }
    QTimer& timer() { return timer_; }

private:
    std::filesystem::path path_;
    const TrackList& tracks_;
    HistoryWriter writer_;
    QTimer timer_;
};

}  // namespace sorvana::gui
