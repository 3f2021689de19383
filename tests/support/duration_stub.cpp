#include "support/duration_stub.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

namespace sorvana::test {

namespace {

constexpr double SAMPLE_RATE = 8000.0;     // MPEG-2.5 layer III
constexpr double SAMPLES_PER_FRAME = 576.0;

const std::string& base_stream() {
    static std::once_flag once;
    static std::string bytes;
    std::call_once(once, [] {
        QTemporaryDir dir;
        const QString out = dir.path() + "/base.mp3";
        QProcess p;
        p.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=8000",
                           "-ac", "1", "-b:a", "8k", "-id3v2_version", "0", out});
        if (!p.waitForFinished(60000) || p.exitCode() != 0) throw std::runtime_error("ffmpeg could not make the MP3 stub");
        std::ifstream in(out.toStdString(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    });
    if (bytes.find("Info") == std::string::npos && bytes.find("Xing") == std::string::npos) {
        throw std::runtime_error("the MP3 stub has no Info header");
    }
    return bytes;
}

}  // namespace

std::string mp3_bytes_with_duration(double seconds) {
    std::string bytes = base_stream();
    std::size_t at = bytes.find("Info");
    if (at == std::string::npos) at = bytes.find("Xing");
    // "Info", 4 flag bytes, then the big-endian frame count (flag bit 0 is set by ffmpeg).
    const auto frames = static_cast<std::uint32_t>(std::llround(seconds * SAMPLE_RATE / SAMPLES_PER_FRAME));
    for (int i = 0; i < 4; ++i) bytes[at + 8 + static_cast<std::size_t>(i)] = static_cast<char>((frames >> (24 - 8 * i)) & 0xFF);
    return bytes;
}

void write_mp3_with_duration(const std::filesystem::path& path, double seconds) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = mp3_bytes_with_duration(seconds);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace sorvana::test
