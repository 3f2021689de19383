#include "support/dsp_fixtures.h"

#include "support/temp_dir.h"

#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <stdexcept>

namespace sorvana::test {
namespace {

void put_u32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8));
}

std::string wav_header(std::uint64_t frames, int channels, int sr) {
    const std::uint32_t data = static_cast<std::uint32_t>(frames * static_cast<std::uint64_t>(channels) * 2);
    std::string h = "RIFF";
    put_u32(h, 36 + data);
    h += "WAVEfmt ";
    put_u32(h, 16);
    put_u16(h, 1);
    put_u16(h, static_cast<std::uint16_t>(channels));
    put_u32(h, static_cast<std::uint32_t>(sr));
    put_u32(h, static_cast<std::uint32_t>(sr * channels * 2));
    put_u16(h, static_cast<std::uint16_t>(channels * 2));
    put_u16(h, 16);
    h += "data";
    put_u32(h, data);
    return h;
}

std::int16_t to_pcm(float v) {
    const float c = std::clamp(v, -1.0f, 1.0f);
    return static_cast<std::int16_t>(std::lround(c * 32767.0f));
}

}  // namespace

std::vector<float> cosine_wave(double hz, std::size_t count, int sr, double amplitude, double phase) {
    std::vector<float> y(count);
    for (std::size_t n = 0; n < count; ++n)
        y[n] = static_cast<float>(amplitude * std::cos(2.0 * std::numbers::pi * hz * static_cast<double>(n) / sr + phase));
    return y;
}

std::vector<float> impulses(std::size_t count, std::span<const std::size_t> positions, float value) {
    std::vector<float> y(count, 0.0f);
    for (std::size_t p : positions)
        if (p < count) y[p] = value;
    return y;
}

void write_wav16_interleaved(const std::filesystem::path& path, std::span<const float> interleaved, int channels,
                             int sr) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string h = wav_header(interleaved.size() / static_cast<std::size_t>(channels), channels, sr);
    out.write(h.data(), static_cast<std::streamsize>(h.size()));
    std::vector<std::int16_t> block(1 << 16);
    for (std::size_t i = 0; i < interleaved.size(); i += block.size()) {
        const std::size_t n = std::min(block.size(), interleaved.size() - i);
        for (std::size_t j = 0; j < n; ++j) block[j] = to_pcm(interleaved[i + j]);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n * 2));
    }
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_long_wav16(const std::filesystem::path& path, double seconds, int sr, int channels) {
    const std::uint64_t frames = static_cast<std::uint64_t>(seconds * sr);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string h = wav_header(frames, channels, sr);
    out.write(h.data(), static_cast<std::streamsize>(h.size()));
    // One second of a 441 Hz tone, repeated (441 Hz has a whole number of cycles per second).
    std::vector<std::int16_t> second(static_cast<std::size_t>(sr * channels));
    for (int n = 0; n < sr; ++n) {
        const auto v = to_pcm(static_cast<float>(0.25 * std::sin(2.0 * std::numbers::pi * 441.0 * n / sr)));
        for (int c = 0; c < channels; ++c) second[static_cast<std::size_t>(n * channels + c)] = v;
    }
    for (std::uint64_t done = 0; done < frames;) {
        const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(sr), frames - done);
        out.write(reinterpret_cast<const char*>(second.data()), static_cast<std::streamsize>(n * static_cast<std::uint64_t>(channels) * 2));
        done += n;
    }
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::optional<std::string> ffmpeg_program() {
    const QString p = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (p.isEmpty()) return std::nullopt;
    return p.toStdString();
}

int ffmpeg_convert(const std::filesystem::path& in, const std::filesystem::path& out,
                   const std::vector<std::string>& args, std::string* err) {
    const auto ffmpeg = ffmpeg_program();
    if (!ffmpeg) return -1;
    std::vector<std::string> all = {"-v", "error", "-y", "-i", in.string()};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(out.string());
    return run_program(*ffmpeg, all, nullptr, err);
}

}  // namespace sorvana::test
