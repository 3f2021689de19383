// Batch rename planning: one destination per selected track from a BatchRenameSpec, checked for
// collisions before anything moves. Reads tags, changes nothing on disk; any thread.
#pragma once

#include "core/models/batch_rename_spec.h"
#include "core/models/editable_metadata.h"
#include "core/models/track_result.h"

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace sorvana::core {

// One (track, destination) pair per selected track, in selection order.
using BatchRenamePlan = std::vector<std::pair<TrackResult, std::filesystem::path>>;

// The destination of one track before collision handling. Reads the file's tags unless
// `metadata` is given.
std::filesystem::path build_batch_rename_path(const TrackResult& track, const BatchRenameSpec& spec, int number,
                                              const std::optional<EditableMetadata>& metadata = std::nullopt);
// No two destinations equal, none is another selected file's current name, none overwrites
// an existing file. Changes nothing on disk.
BatchRenamePlan plan_batch_rename(const std::vector<TrackResult>& tracks, const BatchRenameSpec& spec);

}  // namespace sorvana::core
