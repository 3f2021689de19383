// Audio files for the benchmarks, made by the ffmpeg program: one tone file per container kind,
// and a library of many files copied from them. Bench programs only.
#pragma once

#include "core/models/track_result.h"

#include <QProcess>
#include <QStringList>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sorvana::bench {

// Runs ffmpeg on a lavfi source ("sine=frequency=440:duration=30") with the given codec arguments.
inline void ffmpeg(const std::string& source, const std::vector<std::string>& codec, const std::filesystem::path& out) {
    QStringList args = {"-v", "error", "-y", "-f", "lavfi", "-i", QString::fromStdString(source), "-ac", "2"};
    for (const auto& a : codec) args << QString::fromStdString(a);
    args << QString::fromStdString(core::path_text(out));
    QProcess p;
    p.start("ffmpeg", args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        throw std::runtime_error("ffmpeg failed for " + core::path_text(out));
}

// `count` files of 30 s in `dir`/library, cycling through eight kinds (MP3, FLAC, AAC and ALAC
// in M4A, Vorbis, Opus, WAVE, AIFF), named "Bài hát {i}{ext}".
inline std::vector<std::filesystem::path> mixed_library(const std::filesystem::path& dir, int count) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> kinds = {
        {".mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}}, {".flac", {"-c:a", "flac"}},
        {".m4a", {"-c:a", "aac", "-b:a", "192k"}},        {".m4a", {"-c:a", "alac"}},
        {".ogg", {"-c:a", "libvorbis"}},                   {".opus", {"-c:a", "libopus"}},
        {".wav", {"-c:a", "pcm_s16le"}},                   {".aiff", {"-c:a", "pcm_s16be"}},
    };
    std::vector<std::filesystem::path> sources;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        sources.push_back(dir / ("source" + std::to_string(i) + kinds[i].first));
        ffmpeg("sine=frequency=440:duration=30", kinds[i].second, sources.back());
    }
    std::filesystem::create_directories(dir / "library");
    std::vector<std::filesystem::path> out;
    for (int i = 0; i < count; ++i) {
        const auto& source = sources[static_cast<std::size_t>(i) % sources.size()];
        out.push_back(dir / "library" /
                      core::path_from_text("Bài hát " + std::to_string(i) + core::path_text(source.extension())));
        std::filesystem::copy_file(source, out.back(), std::filesystem::copy_options::overwrite_existing);
    }
    return out;
}

}  // namespace sorvana::bench
