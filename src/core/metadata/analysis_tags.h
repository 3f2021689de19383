// Analysis tags: key, BPM and energy written into an audio file's own tags, and removal of every
// tag block. GUI thread (or the command's thread); failures raise core::UserError.
#pragma once

#include "core/models/track_result.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace sorvana::core {

inline constexpr std::array<std::string_view, 4> ENERGY_TARGETS = {"energy", "comment", "artist", "label"};
inline constexpr std::string_view STATUS_TAGS_WRITTEN = "Da ghi tag";

// Writes key, BPM and energy into the file's tags in place, then sets status "Da ghi tag".
void write_tags(TrackResult& track, const std::string& energy_target = "energy");
// Removes every tag block (cover art included); the audio stays.
void remove_all_tags(const std::filesystem::path& path);

}  // namespace sorvana::core
