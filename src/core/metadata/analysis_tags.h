// Analysis tags: key, BPM and energy written into an audio file's own tags, and removal of every
// tag block. On the thread the file was handed to whole (GUI thread, the window's fix job, the
// command's thread); failures raise core::UserError.
#pragma once

#include "core/models/track_result.h"

#include <filesystem>

namespace sorvana::core {

// Writes key, BPM and energy into the file's tags, then sets the status TagsWritten.
void write_tags(TrackResult& track, EnergyTarget energy_target = EnergyTarget::Energy);
// Removes every tag block (cover art included); the audio stays.
void remove_all_tags(const std::filesystem::path& path);

}  // namespace sorvana::core
