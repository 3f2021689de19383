#include "core/base/atomic_file.h"

#include "core/models/user_error.h"
#include "core/models/user_messages.h"
#include "core/text/path_text.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <cstdio>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorvana::core {

namespace {
[[noreturn]] void fail(const std::filesystem::path& p, int err) {
    throw UserError(messages::file_not_written(file_name_text(p), std::generic_category().message(err)));
}
}  // namespace

void write_flushed_file(const std::filesystem::path& path, std::string_view bytes, FileAccess access) {
#ifdef _WIN32
    (void)access;  // the per-user profile already limits access
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) fail(path, errno);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0 &&
              _commit(_fileno(f)) == 0;
    int err = errno;
    std::fclose(f);
    if (!ok) fail(path, err);
#else
    const bool owner_only = access == FileAccess::OwnerOnly;
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (owner_only ? O_NOFOLLOW : 0);
    int fd = ::open(path.c_str(), flags, owner_only ? 0600 : 0644);
    if (fd < 0) fail(path, errno);
    auto close_and_fail = [&](int err) {
        ::close(fd);
        fail(path, err);
    };
    // An older file keeps its mode through O_TRUNC.
    if (owner_only && ::fchmod(fd, 0600) != 0) close_and_fail(errno);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) close_and_fail(errno);
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) close_and_fail(errno);
    if (::close(fd) != 0) fail(path, errno);
#endif
}

void write_file_atomically(const std::filesystem::path& path, const std::filesystem::path& temp_path,
                           std::string_view bytes, FileAccess access) {
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) throw UserError(messages::file_not_written(file_name_text(path), ec.message()));
    }
    write_flushed_file(temp_path, bytes, access);
    try {
        replace_file_atomically(temp_path, path);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temp_path, ignored);
        throw;
    }
}

void replace_file_atomically(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);  // rename(2) on POSIX; MoveFileEx with replace on Windows
    if (ec) throw UserError(messages::file_not_replaced(file_name_text(to), ec.message()));
}

}  // namespace sorvana::core
