#include "core/update/private_file.h"

#include "core/base/atomic_file.h"

#include <fstream>
#include <stdexcept>
#include <vector>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorvana::core::detail {

void create_private_directory(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
#ifndef _WIN32
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
#endif
}

void write_private_file(const std::filesystem::path& path, const std::filesystem::path& temp_path,
                        std::string_view bytes) {
    write_file_atomically(path, temp_path, bytes, FileAccess::OwnerOnly);
}

bool create_private_file(const std::filesystem::path& path, const std::filesystem::path& temp_path,
                         std::string_view bytes) {
    write_flushed_file(temp_path, bytes, FileAccess::OwnerOnly);
    std::error_code ec;
    std::filesystem::create_hard_link(temp_path, path, ec);
    std::error_code ignored;
    std::filesystem::remove(temp_path, ignored);
    if (!ec) return true;
    if (std::filesystem::exists(path, ignored)) return false;
    throw std::runtime_error("Cannot create " + path.string() + ": " + ec.message());
}

SmallFileRead read_small_regular_file(const std::filesystem::path& path, size_t max_bytes, std::string& out) {
    out.clear();
#ifdef _WIN32
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) return SmallFileRead::Missing;
    if (!std::filesystem::is_regular_file(status)) return SmallFileRead::NotRegular;
    std::ifstream in(path, std::ios::binary);
    if (!in) return SmallFileRead::Unreadable;
    std::vector<char> block(65536);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        out.append(block.data(), static_cast<size_t>(in.gcount()));
        if (out.size() > max_bytes) return SmallFileRead::TooLarge;
    }
    return in.bad() ? SmallFileRead::Unreadable : SmallFileRead::Ok;
#else
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? SmallFileRead::Missing : SmallFileRead::Unreadable;
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return SmallFileRead::Unreadable;
    if (!S_ISREG(st.st_mode)) return SmallFileRead::NotRegular;
    if (static_cast<unsigned long long>(st.st_size) > max_bytes) return SmallFileRead::TooLarge;
    std::vector<char> block(65536);
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return SmallFileRead::Unreadable;
        if (n == 0) break;
        out.append(block.data(), static_cast<size_t>(n));
        if (out.size() > max_bytes) return SmallFileRead::TooLarge;  // grew while read
    }
    return SmallFileRead::Ok;
#endif
}

}  // namespace sorvana::core::detail
