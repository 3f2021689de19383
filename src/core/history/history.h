// The history file: the whole track list with its results, saved after changes and read
// once at start. Loading: GUI thread. Saving: the history writer's thread, one save at a time,
// on a snapshot the GUI thread handed over (docs/threads.md).
#pragma once

#include "core/models/track_result.h"

#include <filesystem>
#include <vector>

namespace sorvana::core {

inline constexpr int HISTORY_VERSION = 5;  // 5: the beat grid and the waveform peaks

std::filesystem::path default_history_path();
// Temporary file, then an atomic rename over the old history. Throws std::runtime_error.
void save_history(const std::filesystem::path& path, const std::vector<TrackResult>& tracks);
// Never throws: a missing or damaged file gives an empty list.
std::vector<TrackResult> load_history(const std::filesystem::path& path);

// What a history file gave: the records that could be read, and whether the file held more
// than that (damaged or foreign), so that it must be kept aside before anything is saved over it.
struct HistoryReading {
    std::vector<TrackResult> tracks;
    bool damaged = false;
};
// As load_history, reading a damaged file as far as it goes: a byte-order mark is skipped, text
// that is not UTF-8 keeps its bytes, and the entries before the first fault are kept.
HistoryReading read_history(const std::filesystem::path& path);

// How many kept-aside damaged histories stay beside the history file (the newest ones).
inline constexpr int DAMAGED_HISTORIES_KEPT = 5;
// A name beside the history, not yet taken, for keeping a damaged one:
// "history.json.damaged-20261218-060512" (UTC), with "-2", "-3"… when taken.
std::filesystem::path damaged_history_name(const std::filesystem::path& path);
// Moves the history to `aside` (never over another file) and removes the older kept copies
// beyond DAMAGED_HISTORIES_KEPT. Nothing when the history is gone. Throws UserError.
void keep_damaged_history(const std::filesystem::path& path, const std::filesystem::path& aside);

}  // namespace sorvana::core
