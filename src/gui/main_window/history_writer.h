// Writes the history file off the GUI thread. The GUI thread hands over a copy of the list and
// goes on at once; one writer thread saves the newest copy it was given (older copies that were
// never started are dropped). Saving stays atomic (temporary file, then rename) and failures stay
// silent, as every save of the history is. Call from the GUI thread.
#pragma once

#include "core/models/track_result.h"

#include <QThreadPool>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sorvana::gui {

class HistoryWriter {
public:
    explicit HistoryWriter(std::filesystem::path path);
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    void save(std::vector<core::TrackResult> snapshot);
    // The file on disk is a damaged history: before the first save it is moved to `aside`, and
    // while that fails nothing is saved over it.
    void keep_aside_before_saving(std::filesystem::path aside);
    // Returns once every list handed over so far is on disk (or failed to be written).
    void wait();

private:
    struct State {
        std::mutex mutex;
        std::optional<std::vector<core::TrackResult>> pending;
        bool job_queued = false;
        std::optional<std::filesystem::path> keep_aside;
    };
    std::filesystem::path path_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    QThreadPool pool_;
};

}  // namespace sorvana::gui
