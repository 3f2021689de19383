// Not part of the analyzer's API: internal steps, declared for the analyzer's own units and tests.
// Decoding for the analysis: libsndfile + libsoxr first, the FFmpeg program as fallback, the
// search for that program, and the whole-file duration. Internal to the analysis engine; every
// function is reentrant and runs on analysis pool threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// Limits of one FFmpeg run: its time, the error text kept, the message made of it, and the
// demuxers allowed to open a file (those of the supported containers; mov covers MP4/M4A).
inline constexpr int FFMPEG_TIME_LIMIT_SECONDS = 120;
inline constexpr std::size_t FFMPEG_STDERR_CAP = 64 * 1024;
inline constexpr std::size_t FFMPEG_MESSAGE_MAX_BYTES = 300;
inline constexpr const char* FFMPEG_FORMAT_WHITELIST = "aac,aiff,flac,mov,mp3,ogg,wav";

// Decodes the first MAX_ANALYSIS_SECONDS of a file with the FFmpeg program at `ffmpeg`, to mono
// 16-bit samples at SAMPLE_RATE. Throws UserError: FFmpeg's first meaningful error line, or the
// time-limit message when it runs longer than `time_limit` (it is then killed).
DecodedAudio decode_with_ffmpeg(const std::filesystem::path& ffmpeg, const std::filesystem::path& path,
                                std::chrono::milliseconds time_limit);

// The first non-empty line of FFmpeg's error output, without "[context @ 0x…]" prefixes,
// cut to FFMPEG_MESSAGE_MAX_BYTES (whole characters); empty when there is none.
std::string ffmpeg_error_line(std::string_view text);

// The FFmpeg program: the `tools` folders first, then PATH; nothing when not found.
std::optional<std::filesystem::path> ffmpeg_path();

// Length of the whole file in seconds: libsndfile, else the tag library's stream length.
// Throws UserError with libsndfile's message when neither can tell.
double file_duration(const std::filesystem::path& path);

}  // namespace sorvana::core::detail
