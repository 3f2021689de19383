// The FFmpeg fallback runs the program with an argument list (no shell) and reads its decoded
// samples from a pipe, so no temporary file can be left behind; it runs synchronously, so it
// works on pool threads without an event loop.
#include "core/analyzer/audio_loader_internal.h"

#include "core/analyzer/child_process_internal.h"

#include "core/analyzer/analyzer_constants.h"
#include "core/base/app_info.h"
#include "core/base/assets.h"
#include "core/metadata/stream_length.h"
#include "core/models/track_result.h"
#include "core/models/user_error.h"
#include "core/models/user_messages.h"
#include "dsp/audio_io.h"

#include <QDir>
#include <QStandardPaths>

#ifdef _WIN32
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

namespace sorvana::core::detail {
namespace {


#ifdef _WIN32
constexpr const char* FFMPEG_NAME = "ffmpeg.exe";
#else
constexpr const char* FFMPEG_NAME = "ffmpeg";
#endif

std::filesystem::path executable_dir() {
#ifdef _WIN32
    std::wstring buf(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    buf.resize(n);
    return std::filesystem::path(buf).parent_path();
#elif defined(__APPLE__)
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string buf(size, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) != 0) return std::filesystem::current_path();
    std::error_code ec;
    const auto canon = std::filesystem::weakly_canonical(buf.c_str(), ec);
    return (ec ? std::filesystem::path(buf.c_str()) : canon).parent_path();
#else
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : self.parent_path();
#endif
}

bool is_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

std::optional<std::filesystem::path> ffmpeg_path() {
    const std::filesystem::path exe_dir = executable_dir();
    const std::filesystem::path resources = is_packaged() ? resource_root() : exe_dir;
    for (const auto& dir : {resources / "tools", exe_dir / "tools"}) {
        const auto candidate = dir / FFMPEG_NAME;
        if (is_file(candidate)) return candidate;
    }
    // PATH, with the system's executable extensions on Windows.
    const QString found = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (found.isEmpty()) return std::nullopt;
    return path_from_text(QDir::toNativeSeparators(found).toStdString());
}

double file_duration(const std::filesystem::path& path) {
    try {
        return dsp::get_duration(path);
    } catch (const dsp::DecodeError& e) {
        // libsndfile does not read MP4/M4A/AAC or Ogg FLAC; their headers still give the length.
        if (const auto seconds = stream_length_seconds(path)) return *seconds;
        // The file was found readable and regular before: the decoder's "does not exist or is not
        // a regular file" and "not recognised" mean it holds no audio the program can read.
        const std::string reason = e.what();
        std::error_code ec;
        if (std::filesystem::file_size(path, ec) == 0 && !ec) throw UserError(messages::EMPTY_FILE);
        if (reason.find("possibly a pipe") != std::string::npos || reason.find("not recognised") != std::string::npos) {
            throw UserError(messages::UNKNOWN_FORMAT);
        }
        throw UserError(reason);
    }
}

std::string ffmpeg_error_line(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d0…] moov atom not found": the context and its heap
        // address say nothing to the user.
        auto trim_front = [&] {
            while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
        };
        trim_front();
        while (!line.empty() && line.front() == '[') {
            const std::size_t close = line.find(']');
            if (close == std::string_view::npos || line.substr(0, close).find(" @ ") == std::string_view::npos) break;
            line.remove_prefix(close + 1);
            trim_front();
        }
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
        if (line.empty()) continue;
        if (line.size() > FFMPEG_MESSAGE_MAX_BYTES) {
            std::size_t cut = FFMPEG_MESSAGE_MAX_BYTES;
            while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // whole characters
            return std::string(line.substr(0, cut)) + "...";
        }
        return std::string(line);
    }
    return {};
}

DecodedAudio decode_with_ffmpeg(const std::filesystem::path& ffmpeg, const std::filesystem::path& path,
                                std::chrono::milliseconds time_limit) {
    // An absolute input path can never be read as an FFmpeg option or protocol prefix. Only the
    // demuxers of the supported containers may open it, and only as a local file: a playlist or
    // reference file must not make FFmpeg read some other file in its place.
    std::error_code ec;
    const std::filesystem::path input = std::filesystem::absolute(path, ec);
    const std::vector<std::string> args = {"-nostdin", "-v", "error", "-protocol_whitelist", "file",
                                           "-format_whitelist", FFMPEG_FORMAT_WHITELIST, "-i",
                                           path_text(ec ? path : input), "-t", "360", "-ac", "1", "-ar",
                                           std::to_string(SAMPLE_RATE), "-f", "s16le", "-c:a", "pcm_s16le", "pipe:1"};
    ChildLimits limits;
    limits.time_limit = time_limit;
    // A little more than the 360 s FFmpeg is asked for; anything beyond is dropped.
    limits.stdout_cap = static_cast<std::size_t>((MAX_ANALYSIS_SECONDS + 1.0) * SAMPLE_RATE) * sizeof(std::int16_t);
    limits.stderr_cap = FFMPEG_STDERR_CAP;
    ChildResult run;
    try {
        run = run_child(ffmpeg, args, limits);
    } catch (const std::runtime_error&) {
        throw UserError(messages::DECODER_FAILED);
    }
    if (run.timed_out) throw UserError(messages::DECODER_TIMEOUT);
    if (!run.started || !run.exited || run.exit_code != 0) {
        const std::string line = ffmpeg_error_line(run.err);
        throw UserError(line.empty() ? std::string(messages::DECODER_FAILED) : line);
    }
    // 16-bit samples scaled by 1/32768, exactly as the WAV reader scales them.
    DecodedAudio audio;
    audio.sample_rate = SAMPLE_RATE;
    const std::size_t n = run.out.size() / sizeof(std::int16_t);
    audio.samples.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::int16_t s;
        std::memcpy(&s, run.out.data() + 2 * i, sizeof s);
        audio.samples[i] = static_cast<float>(s) * (1.0f / 32768.0f);
    }
    return audio;
}

DecodedAudio load_audio(const std::filesystem::path& path) {
    try {
        return DecodedAudio{dsp::load_mono(path, SAMPLE_RATE, MAX_ANALYSIS_SECONDS), SAMPLE_RATE};
    } catch (const std::exception&) {
        // Any failure of the first road sends the file to FFmpeg.
    }
    const auto ffmpeg = ffmpeg_path();
    if (!ffmpeg) throw UserError(messages::NO_DECODER);
    return decode_with_ffmpeg(*ffmpeg, path, std::chrono::seconds(FFMPEG_TIME_LIMIT_SECONDS));
}

}  // namespace sorvana::core::detail
