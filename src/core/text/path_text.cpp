/*
 * Converts between paths and UTF-8 strings by copying bytes through char8_t strings, and derives
 * names and extensions from that text.
 */
#include "core/text/path_text.h"

#include "core/text/plain_text.h"
#include "core/text/utf8.h"

namespace sorvana::core {

std::string path_text(const std::filesystem::path& p) {
    auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

std::filesystem::path path_from_text(const std::string& utf8) {
    // A char8_t string is read as UTF-8 on every platform, whatever the native narrow encoding.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string file_name_text(const std::filesystem::path& path) { return readable_utf8(path_text(path.filename())); }

std::string lower_extension(const std::filesystem::path& path) { return lowered(path_text(path.extension())); }

}  // namespace sorvana::core
