/*
 * Tests whether files can be opened, renames them without overwriting, and makes and flushes
 * temporary copies. A copy goes from a drawn hidden name, through exclusive creation and the
 * content, to permissions and times; when a step after creation fails, the copy is deleted before
 * the error goes on. The only state kept between calls is one random generator per thread. System
 * errors are turned into message text at the step that failed, so errno has to be read before
 * another call can change it.
 */
#include "core/metadata/safe_files.h"

#include "core/models/track_result.h"
#include "core/models/user_error.h"
#include "core/models/user_messages.h"
#include "core/text/leftovers.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorvana::core::safe_files {

namespace fs = std::filesystem;

namespace {

QString qt_path(const fs::path& p) { return QString::fromStdString(path_text(p)); }

// `what`: the message of the failed step, given the system's text.
[[noreturn]] void fail_errno(std::string (*what)(std::string_view), int err) {
    throw UserError(what(std::generic_category().message(err)));
}

std::string random_part() {
    // The array holds 37 characters and the closing NUL, so sizeof is 38 and the last index to
    // draw is 36, hence the minus 2. Both ends of the distribution are included; minus 1 would let
    // the NUL into a file name.
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    thread_local std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof(alphabet) - 2);
    std::string out(WRITE_COPY_RANDOM_LENGTH, ' ');
    for (auto& c : out) c = alphabet[pick(gen)];
    return out;
}

// Must run after the copy is closed: a later write would move the modification time again.
void copy_permissions_and_times(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
    fs::permissions(to, fs::status(from).permissions(), fs::perm_options::replace);
    fs::last_write_time(to, fs::last_write_time(from));
#else
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) fail_errno(messages::copy_failed, errno);
    // The mask 07777 drops the file type bits of st_mode and keeps the permissions with setuid,
    // setgid and sticky.
    if (::chmod(to.c_str(), st.st_mode & 07777) != 0) fail_errno(messages::copy_failed, errno);
    // utimensat expects the access time first and the modification time second.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) fail_errno(messages::copy_failed, errno);
#endif
}

}  // namespace

std::optional<std::string> open_error(const fs::path& path, bool for_writing) {
    const auto failed = for_writing ? messages::write_failed : messages::read_failed;
    std::error_code ec;
    // Tested first so that a folder gets the system's own "is a directory" text instead of the one
    // for irregular files. An error of the test itself is ignored, since the open below meets it
    // again.
    if (fs::is_directory(path, ec)) return failed(std::generic_category().message(EISDIR));
#ifdef _WIN32
    QFile file(qt_path(path));
    // ExistingOnly matters because ReadWrite alone would create a missing file, and a mere test
    // would leave an empty one behind.
    if (file.open(for_writing ? QIODevice::ReadWrite | QIODevice::ExistingOnly : QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return failed(file.errorString().toStdString());
#else
    // Only regular files: opening a FIFO would wait for a writer forever, a device is no audio file.
    struct stat st {};
    // A failed stat falls through on purpose: the open then fails too and supplies the reason,
    // such as a missing file.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return std::string(NOT_A_REGULAR_FILE);
    // The path may change between stat and open, so O_NONBLOCK keeps a FIFO put there meanwhile
    // from stalling us, and fstat below judges the file really opened. Nothing is truncated or
    // created.
    const int fd = ::open(path.c_str(), (for_writing ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return failed(std::generic_category().message(errno));
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) return std::string(NOT_A_REGULAR_FILE);
    return std::nullopt;
#endif
}

std::string canonical_text(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    // The weak form also accepts a path whose last parts do not exist: the existing front is
    // resolved, the rest only normalised. If even that fails, the text is cleaned up without
    // asking the file system.
    const fs::path canonical = fs::weakly_canonical(absolute, ec);
    return path_text(ec ? absolute.lexically_normal() : canonical);
}

bool occupied(const fs::path& destination, const fs::path& source) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as occupying the name.
    if (!fs::exists(fs::symlink_status(destination, ec))) return false;
    if (destination == source) return true;
    const QString a = qt_path(destination), b = qt_path(source);
    if (a.compare(b, Qt::CaseInsensitive) != 0) return true;
    // With "song.mp3" and "Song.mp3", one file under both names means the name is free for the
    // rename, while two separate files mean it is taken. When the comparison fails, equivalent
    // gives false and the name counts as taken.
    return !fs::equivalent(destination, source, ec);
}

void rename_no_replace(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // Changing "song.mp3" to "Song.mp3" on a case-insensitive file system finds the destination
    // already there, as the source itself. Such a rename has to skip the no-replace steps, which
    // would refuse it.
    const bool case_only = qt_path(from).compare(qt_path(to), Qt::CaseInsensitive) == 0 &&
                           fs::exists(to, ec) && fs::equivalent(from, to, ec);
    if (!case_only) {
#if defined(__linux__)
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
        if (errno != EINVAL && errno != ENOSYS) fail_errno(messages::rename_failed, errno);
        // A file system without RENAME_NOREPLACE: test, then rename below.
#elif defined(_WIN32)
        if (MoveFileExW(from.c_str(), to.c_str(), 0)) return;
        throw UserError(messages::rename_failed(std::system_category().message(static_cast<int>(GetLastError()))));
#endif
        // This test has to come before fs::rename, which on POSIX replaces an existing file
        // without a word. A dangling link is refused as well.
        if (fs::exists(fs::symlink_status(to, ec))) fail_errno(messages::rename_failed, EEXIST);
    }
    fs::rename(from, to, ec);
    if (ec) throw UserError(messages::rename_failed(ec.message()));
}

fs::path temp_name(const fs::path& original, const fs::path& folder) {
    auto stem = path_text(original.stem());
    const auto ext = path_text(original.extension());
    // Most file systems allow 255 bytes per name: a very long stem is shortened in the
    // temporary name only (at a character boundary), so that such files can be patched too.
    constexpr std::size_t name_limit = 255, added = 1 + WRITE_COPY_MARK.size() + WRITE_COPY_RANDOM_LENGTH;
    // Sizes are counted in bytes of the text, not in characters. The loop also ends when the stem
    // is used up, so a very long extension can still exceed the limit.
    while (!stem.empty() && stem.size() + ext.size() + added > name_limit) {
        stem.pop_back();
        while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80) stem.pop_back();
        // The loop above removed the continuation bytes; a lead byte left without them would be
        // invalid UTF-8. For "é" (C3 A9), the first pop takes A9 and this one takes C3.
        if (!stem.empty() && static_cast<unsigned char>(stem.back()) >= 0xC0) stem.pop_back();
    }
    return folder / path_from_text("." + stem + std::string(WRITE_COPY_MARK) + random_part() + ext);
}

fs::path make_temp_copy(const fs::path& original, const std::optional<fs::path>& folder) {
    QFile source(qt_path(original));
    if (!source.open(QIODevice::ReadOnly)) {
        // open_error is asked again because it gives the more exact reason; the text from Qt
        // serves only if that second open succeeds.
        throw UserError(open_error(original, false).value_or(messages::copy_failed(source.errorString().toStdString())));
    }
    // A retry happens only before anything was read, so the source still stands at its start. A
    // hundred taken names in a row end in EEXIST.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path temp = temp_name(original, folder.value_or(original.parent_path()));
        QFile out(qt_path(temp));
        // Unbuffered: a full disk reports its own error at the write that fails.
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            std::error_code ec;
            if (fs::exists(fs::symlink_status(temp, ec))) continue;  // name taken: draw again
            throw UserError(messages::copy_failed(out.errorString().toStdString()));
        }
        try {
            char buffer[1 << 16];
            for (;;) {
                const qint64 n = source.read(buffer, sizeof buffer);
                if (n < 0) throw UserError(messages::copy_failed(source.errorString().toStdString()));
                if (n == 0) break;
                // A short write is retried: the next attempt reports why (a full disk, say).
                for (qint64 done = 0; done < n;) {
                    const qint64 w = out.write(buffer + done, n - done);
                    if (w <= 0) throw UserError(messages::copy_failed(out.errorString().toStdString()));
                    done += w;
                }
            }
            if (!out.flush()) throw UserError(messages::copy_failed(out.errorString().toStdString()));
            out.close();
            copy_permissions_and_times(original, temp);
        } catch (...) {
            // Closed before the removal, because Windows does not delete a file that is still open
            // this way.
            out.close();
            remove_quietly(temp);
            throw;
        }
        return temp;
    }
    fail_errno(messages::copy_failed, EEXIST);
}

void sync_file(const fs::path& path) {
#ifdef _WIN32
    // FlushFileBuffers needs a handle with write access, although nothing is written here.
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw UserError(messages::write_failed(std::system_category().message(static_cast<int>(GetLastError()))));
    const bool ok = FlushFileBuffers(h);
    const DWORD err = GetLastError();
    CloseHandle(h);
    if (!ok) throw UserError(messages::write_failed(std::system_category().message(static_cast<int>(err))));
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail_errno(messages::write_failed, errno);
    const int rc = ::fsync(fd);
    // Saved before close, which may set errno itself and hide why fsync failed.
    const int err = errno;
    ::close(fd);
    if (rc != 0) fail_errno(messages::write_failed, err);
#endif
}

void remove_quietly(const fs::path& path) {
    // The error_code form does not throw on a failed removal, so a cleanup inside a catch block
    // cannot replace the error being reported.
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace sorvana::core::safe_files
