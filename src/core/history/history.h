// The history file: the whole track list with its results, saved after changes and read
// once at start. GUI thread (one writer per process).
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

}  // namespace sorvana::core
