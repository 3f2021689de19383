// Length of an audio stream as the tag library reads it from the container headers, for files
// the decoder library cannot open (MP4/M4A/AAC, Ogg FLAC). Any thread; opens the file read-only.
#pragma once

#include <filesystem>
#include <optional>

namespace sorvana::core {

// Seconds, or nothing when the file has no readable stream information.
std::optional<double> stream_length_seconds(const std::filesystem::path& path);

}  // namespace sorvana::core
