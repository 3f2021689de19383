// More synthetic test audio for the tempo, energy and pipeline tests: click tracks with exact
// tempi (also changing tempo), and WAV writers for float and stereo files. Deterministic; any
// thread.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

namespace sorvana::test {

struct TempoSegment {
    double bpm = 120.0;
    double seconds = 30.0;
};

// 25 ms clicks of a 1500 Hz decaying sine (the self-check's click) on every beat; segments play
// one after another, the beat grid continuing across each change. `accent_every` > 0 adds a
// broadband noise burst to every n-th beat (from the first), as a downbeat accent.
std::vector<float> click_track(std::span<const TempoSegment> segments, int accent_every = 0,
                               double level = 0.5, int sr = 22050);
std::vector<float> click_track(double bpm, double seconds, int accent_every = 0, double level = 0.5,
                               int sr = 22050);

// 32-bit float WAV (values written as given, NaN and infinities included).
void write_wav_float32(const std::filesystem::path& path, std::span<const float> samples, int sr = 22050);

// 16-bit stereo PCM WAV from two channels of equal length.
void write_wav_pcm16_stereo(const std::filesystem::path& path, std::span<const float> left,
                            std::span<const float> right, int sr = 22050);

}  // namespace sorvana::test
