#include "support/dsp_fixtures.h"

#include "support/temp_dir.h"
#include "support/wav_file.h"

#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>

namespace sorvana::test {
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
    write_wav(path, interleaved, channels, sr, WavEncoding::Pcm16);
}

void write_long_wav16(const std::filesystem::path& path, double seconds, int sr, int channels) {
    const std::uint64_t frames = static_cast<std::uint64_t>(seconds * sr);
    WavWriter writer(path, frames, channels, sr, WavEncoding::Pcm16);
    // One second of a 441 Hz tone, repeated (441 Hz has a whole number of cycles per second).
    std::vector<float> second(static_cast<std::size_t>(sr * channels));
    for (int n = 0; n < sr; ++n) {
        const auto v = static_cast<float>(0.25 * std::sin(2.0 * std::numbers::pi * 441.0 * n / sr));
        for (int c = 0; c < channels; ++c) second[static_cast<std::size_t>(n * channels + c)] = v;
    }
    for (std::uint64_t done = 0; done < frames;) {
        const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(sr), frames - done);
        writer.append(std::span<const float>(second).first(static_cast<std::size_t>(n) * static_cast<std::size_t>(channels)));
        done += n;
    }
    writer.close();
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
