// Fixtures for the DSP and decoding tests: exact tones and click trains at any rate, a fast
// multi-channel 16-bit WAV writer, and conversion through the ffmpeg program. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sorvana::test {

// amplitude * cos(2 pi hz n / sr + phase) for n = 0 .. count-1, computed in double.
std::vector<float> cosine_wave(double hz, std::size_t count, int sr, double amplitude = 1.0, double phase = 0.0);

// Zeros with a unit sample (or `value`) at each position.
std::vector<float> impulses(std::size_t count, std::span<const std::size_t> positions, float value = 1.0f);

// Interleaved 16-bit PCM WAV, written in large blocks (hundreds of MB/s). Samples are clipped
// to -1..1 and scaled by 32767, rounded to nearest.
void write_wav16_interleaved(const std::filesystem::path& path, std::span<const float> interleaved, int channels,
                             int sr);

// A long stereo WAV without a big buffer: `seconds` of a quiet tone on both channels.
void write_long_wav16(const std::filesystem::path& path, double seconds, int sr, int channels);

// The ffmpeg program on PATH, if any.
std::optional<std::string> ffmpeg_program();

// Runs ffmpeg -v error -y -i in <args...> out; returns its exit status (stderr into *err).
int ffmpeg_convert(const std::filesystem::path& in, const std::filesystem::path& out,
                   const std::vector<std::string>& args, std::string* err = nullptr);

}  // namespace sorvana::test
