#include "core/update/private_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <cstdio>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorvana::core::detail {

namespace {
[[noreturn]] void fail(const std::filesystem::path& p, int err) {
    throw std::runtime_error("Cannot write " + p.string() + ": " + std::strerror(err));
}

void write_temp(const std::filesystem::path& temp_path, std::string_view bytes) {
#ifdef _WIN32
    FILE* f = _wfopen(temp_path.c_str(), L"wb");
    if (!f) fail(temp_path, errno);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0 &&
              _commit(_fileno(f)) == 0;
    int err = errno;
    std::fclose(f);
    if (!ok) fail(temp_path, err);
#else
    int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) fail(temp_path, errno);
    // An older temporary file keeps its mode through O_TRUNC.
    if (::fchmod(fd, 0600) != 0) {
        int err = errno;
        ::close(fd);
        fail(temp_path, err);
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            fail(temp_path, err);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        fail(temp_path, err);
    }
    if (::close(fd) != 0) fail(temp_path, errno);
#endif
}
}  // namespace

void create_private_directory(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
#ifndef _WIN32
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
#endif
}

void write_private_file(const std::filesystem::path& path, const std::filesystem::path& temp_path,
                        std::string_view bytes) {
    write_temp(temp_path, bytes);
    std::error_code ec;
    std::filesystem::rename(temp_path, path, ec);
    if (ec) {
        std::filesystem::remove(temp_path, ec);
        throw std::runtime_error("Cannot replace " + path.string() + ": " + ec.message());
    }
}

bool create_private_file(const std::filesystem::path& path, const std::filesystem::path& temp_path,
                         std::string_view bytes) {
    write_temp(temp_path, bytes);
    std::error_code ec;
    std::filesystem::create_hard_link(temp_path, path, ec);
    std::error_code ignored;
    std::filesystem::remove(temp_path, ignored);
    if (!ec) return true;
    if (std::filesystem::exists(path, ignored)) return false;
    throw std::runtime_error("Cannot create " + path.string() + ": " + ec.message());
}

bool read_whole_file(const std::filesystem::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return false;
    out = text.str();
    return true;
}

}  // namespace sorvana::core::detail
