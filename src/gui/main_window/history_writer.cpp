/*
 * Passes the newest snapshot from save() to a single pool job through State, whose mutex guards
 * the fields both threads use. The job loops until no snapshot is pending, and the destructor
 * waits for it.
 */
#include "gui/main_window/history_writer.h"

#include "core/history/history.h"
#include "gui/platform/gui_thread.h"

namespace sorvana::gui {

HistoryWriter::HistoryWriter(std::filesystem::path path) : path_(std::move(path)) { pool_.setMaxThreadCount(1); }

HistoryWriter::~HistoryWriter() { wait(); }

void HistoryWriter::save(std::vector<core::TrackResult> snapshot) {
    SORVANA_ASSERT_GUI_THREAD();
    {
        std::lock_guard lock(state_->mutex);
        state_->pending = std::move(snapshot);
        // The job already queued will find the new snapshot in its loop, so a second one is not
        // needed.
        if (state_->job_queued) return;
        state_->job_queued = true;
    }
    pool_.start([state = state_, path = path_] {
        for (;;) {
            std::vector<core::TrackResult> tracks;
            std::optional<std::filesystem::path> aside;
            {
                std::lock_guard lock(state->mutex);
                if (!state->pending) {
                    // Cleared under the same lock as the check: a save() that comes later sees
                    // false and starts a new job, so no snapshot is left behind.
                    state->job_queued = false;
                    return;
                }
                tracks = std::move(*state->pending);
                state->pending.reset();
                // Copied, not moved: if setting the damaged file aside throws, the request remains
                // and save_history is skipped.
                aside = state->keep_aside;
            }
            try {
                if (aside) {
                    core::keep_damaged_history(path, *aside);
                    std::lock_guard lock(state->mutex);
                    state->keep_aside.reset();
                }
                core::save_history(path, tracks);
            } catch (const std::exception&) {
                // A history that cannot be written must never stop the user's work; the next save retries.
            }
        }
    });
}

void HistoryWriter::keep_aside_before_saving(std::filesystem::path aside) {
    std::lock_guard lock(state_->mutex);
    state_->keep_aside = std::move(aside);
}

void HistoryWriter::wait() { pool_.waitForDone(); }

}  // namespace sorvana::gui
