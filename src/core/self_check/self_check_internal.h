// Internal steps of the self-check, declared for its tests; not part of the module's API.
// Main thread, like the self-check itself.
#pragma once

#include "core/models/track_result.h"

#include <filesystem>
#include <string>
#include <vector>

namespace sorvana::core::detail {

// 12 s at 22 050 Hz: an A minor triad plus a 1500 Hz click every 11 025 samples, clipped to +-1.
std::vector<double> self_check_signal();

// 16-bit mono PCM WAV at 22 050 Hz; each sample times 32 767, truncated toward zero.
void write_self_check_wav(const std::filesystem::path& path, const std::vector<double>& samples);

// Name and version of every library the analysis, tag and update code load (step 1).
std::vector<std::string> self_check_library_versions();

// Steps 8 and 9 on an analysed result: throws UserError with the step's message.
void check_self_check_result(const TrackResult& result);

}  // namespace sorvana::core::detail
