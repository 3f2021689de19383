#include "core/update/private_file.h"

#include "core/base/atomic_file.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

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
