// The FFmpeg fallback runs the program with an argument list (no shell) into a private
// temporary folder that is removed on every exit path (QTemporaryDir owns it). QProcess is
// used synchronously, so it works on pool threads without an event loop.
#include "core/analyzer/audio_loader_internal.h"

#include "core/analyzer/analyzer_constants.h"
#include "core/base/app_info.h"
#include "core/base/assets.h"
#include "core/metadata/stream_length.h"
#include "core/models/track_result.h"
#include "core/models/user_error.h"
#include "dsp/audio_io.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#ifdef _WIN32
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <string>
#include <system_error>

namespace sorvana::core::detail {
namespace {

constexpr const char* MSG_NO_FFMPEG = "Khong doc duoc dinh dang nay. Hay cai FFmpeg hoac doi file sang WAV/MP3/FLAC.";
constexpr const char* MSG_FFMPEG_FAILED = "FFmpeg khong the giai ma file.";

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

QString to_qstring(const std::filesystem::path& p) { return QString::fromStdString(path_text(p)); }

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
        throw UserError(e.what());
    }
}

DecodedAudio load_audio(const std::filesystem::path& path) {
    try {
        return DecodedAudio{dsp::load_mono(path, SAMPLE_RATE, MAX_ANALYSIS_SECONDS), SAMPLE_RATE};
    } catch (const std::exception&) {
        // Any failure of the first road sends the file to FFmpeg.
    }
    const auto ffmpeg = ffmpeg_path();
    if (!ffmpeg) throw UserError(MSG_NO_FFMPEG);

    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/cadenzo-lite-XXXXXX"));
    if (!temp.isValid()) throw UserError(temp.errorString().toStdString());
    const QString output = temp.filePath(QStringLiteral("decoded.wav"));
    // An absolute input path can never be read as an FFmpeg option or protocol prefix.
    std::error_code ec;
    const std::filesystem::path input = std::filesystem::absolute(path, ec);
    const QStringList args = {QStringLiteral("-v"),  QStringLiteral("error"), QStringLiteral("-y"),
                              QStringLiteral("-i"),  to_qstring(ec ? path : input),
                              QStringLiteral("-t"),  QStringLiteral("360"),   QStringLiteral("-ac"),
                              QStringLiteral("1"),   QStringLiteral("-ar"),   QStringLiteral("22050"),
                              output};
    QProcess process;
    process.setProgram(to_qstring(*ffmpeg));
    process.setArguments(args);
    process.setStandardInputFile(QProcess::nullDevice());
#ifdef _WIN32
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) {
        a->flags |= 0x08000000;  // CREATE_NO_WINDOW
    });
#endif
    process.start();
    const bool started = process.waitForStarted(-1);
    if (started) process.waitForFinished(-1);
    const QString err = QString::fromUtf8(process.readAllStandardError()).trimmed();
    process.readAllStandardOutput();
    if (!started || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw UserError(err.isEmpty() ? std::string(MSG_FFMPEG_FAILED) : err.toStdString());
    try {
        return DecodedAudio{dsp::load_mono(path_from_text(output.toStdString()), SAMPLE_RATE, std::nullopt),
                            SAMPLE_RATE};
    } catch (const std::exception& e) {
        throw UserError(e.what());
    }
}

}  // namespace sorvana::core::detail
