#include "support/signals_extra.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>

namespace sorvana::test {

namespace {

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

std::string wav_header(std::uint16_t format, std::uint16_t channels, int sr, std::uint16_t bits,
                       std::uint32_t data_bytes) {
    std::string out = "RIFF";
    put_u32(out, 36 + data_bytes);
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, format);
    put_u16(out, channels);
    put_u32(out, static_cast<std::uint32_t>(sr));
    put_u32(out, static_cast<std::uint32_t>(sr) * channels * (bits / 8));
    put_u16(out, static_cast<std::uint16_t>(channels * (bits / 8)));
    put_u16(out, bits);
    out += "data";
    put_u32(out, data_bytes);
    return out;
}

void save(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path.string());
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::int16_t pcm16(float s) {
    return static_cast<std::int16_t>(std::clamp(static_cast<double>(s), -1.0, 1.0) * 32767.0);
}

}  // namespace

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
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 4);
    std::string out = wav_header(3, 1, sr, 32, data_bytes);
    for (float s : samples) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &s, 4);
        put_u32(out, bits);
    }
    save(path, out);
}

void write_wav_pcm16_stereo(const std::filesystem::path& path, std::span<const float> left,
                            std::span<const float> right, int sr) {
    const std::size_t n = std::min(left.size(), right.size());
    std::string out = wav_header(1, 2, sr, 16, static_cast<std::uint32_t>(n * 4));
    for (std::size_t i = 0; i < n; ++i) {
        put_u16(out, static_cast<std::uint16_t>(pcm16(left[i])));
        put_u16(out, static_cast<std::uint16_t>(pcm16(right[i])));
    }
    save(path, out);
}

}  // namespace sorvana::test
