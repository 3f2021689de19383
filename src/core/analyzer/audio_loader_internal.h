// Not part of the analyzer's API: internal steps, declared for the analyzer's own units and tests.
// Decoding for the analysis: libsndfile + libsoxr first, the FFmpeg program as fallback, the
// search for that program, and the whole-file duration. Internal to the analysis engine; every
// function is reentrant and runs on analysis pool threads.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace sorvana::core::detail {

struct DecodedAudio {
    std::vector<float> samples;  // mono, -1 .. +1, at most MAX_ANALYSIS_SECONDS
    int sample_rate = 0;         // always SAMPLE_RATE
    bool operator==(const DecodedAudio&) const = default;
};

// Decodes the first MAX_ANALYSIS_SECONDS of the file to mono at SAMPLE_RATE. Throws UserError
// with the user-facing message when neither road works.
DecodedAudio load_audio(const std::filesystem::path& path);

// The FFmpeg program: the `tools` folders first, then PATH; nothing when not found.
std::optional<std::filesystem::path> ffmpeg_path();

// Length of the whole file in seconds: libsndfile, else the tag library's stream length.
// Throws UserError with libsndfile's message when neither can tell.
double file_duration(const std::filesystem::path& path);

}  // namespace sorvana::core::detail
