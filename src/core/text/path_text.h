// Paths as UTF-8 text and back: the one conversion at the boundary between file-system paths
// and the core's texts (record keys, messages, JSON). Pure functions; any thread.
#pragma once

#include <filesystem>
#include <string>

namespace sorvana::core {

// Path text in UTF-8, the record key used by maps and job notifications.
std::string path_text(const std::filesystem::path& p);
std::filesystem::path path_from_text(const std::string& utf8);
// The file name (last component) as readable text for messages and the window: bytes that are
// not UTF-8 read as Latin-1 (see readable_utf8). Not a key: two such names may read alike.
std::string file_name_text(const std::filesystem::path& path);
// The extension with its dot, in Unicode lower case (".mp3"); empty when the name has none.
std::string lower_extension(const std::filesystem::path& path);

}  // namespace sorvana::core
