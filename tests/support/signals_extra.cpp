#include "support/signals_extra.h"

#include "support/wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace sorvana::test {

std::vector<float> click_track(std::span<const TempoSegment> segments, int accent_every, double level, int sr) {
    double total = 0.0;
    for (const auto& s : segments) total += s.seconds;
    std::vector<float> out(static_cast<std::size_t>(std::llround(total * sr)), 0.0f);
    const std::size_t click = static_cast<std::size_t>(sr * 0.025);
    double at = 0.0, segment_start = 0.0;
    long beat_index = 0;
    for (const auto& s : segments) {
        const double end = segment_start + s.seconds;
        for (; at < end - 1e-9; at += 60.0 / s.bpm, ++beat_index) {
            const auto start = static_cast<std::size_t>(std::llround(at * sr));
            const bool accent = accent_every > 0 && beat_index % accent_every == 0;
            std::uint32_t noise = 0x9E3779B9u;
            for (std::size_t k = 0; k < click && start + k < out.size(); ++k) {
                const double kd = static_cast<double>(k);
                const double decay = std::exp(-8.0 * kd / static_cast<double>(click - 1));
                double v = level * decay * std::sin(2.0 * std::numbers::pi * 1500.0 * kd / sr);
                if (accent) {
                    noise ^= noise << 13;
                    noise ^= noise >> 17;
                    noise ^= noise << 5;
                    v += 2.0 * level * decay * (static_cast<double>(noise) / 4294967295.0 * 2.0 - 1.0);
                }
                out[start + k] += static_cast<float>(v);
            }
        }
        segment_start = end;
    }
    for (float& v : out) v = std::clamp(v, -1.0f, 1.0f);
    return out;
}

std::vector<float> click_track(double bpm, double seconds, int accent_every, double level, int sr) {
    const TempoSegment one{bpm, seconds};
    return click_track(std::span<const TempoSegment>(&one, 1), accent_every, level, sr);
}

void write_wav_float32(const std::filesystem::path& path, std::span<const float> samples, int sr) {
    write_wav(path, samples, 1, sr, WavEncoding::Float32);
}

void write_wav_pcm16_stereo(const std::filesystem::path& path, std::span<const float> left,
                            std::span<const float> right, int sr) {
    const std::size_t n = std::min(left.size(), right.size());
    std::vector<float> interleaved(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
    write_wav(path, interleaved, 2, sr, WavEncoding::Pcm16Truncated);
}

}  // namespace sorvana::test
