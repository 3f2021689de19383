// Writes a whole file under a temporary name in the same folder and renames it over the final
// name, so that a crash leaves either the old or the new content. Caller's thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace sorvana::core {

// Creates missing parent folders, writes `bytes` to `temp_path` (overwriting it), flushes it to
// disk and renames it over `path`. Throws std::runtime_error with the system's reason.
void write_file_atomically(const std::filesystem::path& path, const std::filesystem::path& temp_path,
                           std::string_view bytes);

}  // namespace sorvana::core
