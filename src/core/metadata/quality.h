// The quality probe: codec, bit rate, sample rate, bit depth, lossless flag and state from headers
// and stream information only. May run on any thread (one file handle per call, closed before it
// returns).
#pragma once

#include "core/models/audio_quality.h"

#include <filesystem>

namespace sorvana::core {

// Headers and stream information only; never throws: a failure gives state "unknown" + error.
AudioQuality read_audio_quality(const std::filesystem::path& path);

}  // namespace sorvana::core
