#include "core/app/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <cstdio>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace sorvana::core {

namespace {
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& p, int err) {
    throw std::runtime_error(what + " " + p.string() + ": " + std::strerror(err));
}
}  // namespace

void write_file_atomically(const std::filesystem::path& path, const std::filesystem::path& temp_path,
                           std::string_view bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
#ifdef _WIN32
    FILE* f = _wfopen(temp_path.c_str(), L"wb");
    if (!f) fail("Cannot write", temp_path, errno);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0 &&
              _commit(_fileno(f)) == 0;
    int err = errno;
    std::fclose(f);
    if (!ok) fail("Cannot write", temp_path, err);
#else
    int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("Cannot write", temp_path, errno);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            fail("Cannot write", temp_path, err);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        fail("Cannot write", temp_path, err);
    }
    if (::close(fd) != 0) fail("Cannot write", temp_path, errno);
#endif
    std::error_code ec;
    std::filesystem::rename(temp_path, path, ec);  // atomic replace on POSIX; MoveFileEx on Windows
    if (ec) throw std::runtime_error("Cannot replace " + path.string() + ": " + ec.message());
}

}  // namespace sorvana::core
