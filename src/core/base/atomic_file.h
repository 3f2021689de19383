// Writes a whole file under a temporary name in the same folder and renames it over the final
// name, so that a crash leaves either the old or the new content. Caller's thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace sorvana::core {

enum class FileAccess {
    Ordinary,   // mode 0644 (less the umask)
    OwnerOnly,  // mode 0600 even over an older file, and never through a symbolic link
};

// Writes `bytes` to `path` (overwriting it) and flushes it to disk.
// Throws UserError naming the file and the system's reason, never the content.
void write_flushed_file(const std::filesystem::path& path, std::string_view bytes,
                        FileAccess access = FileAccess::Ordinary);

// Renames `from` over `to` in one step (the same folder): a reader sees the old file or the new
// one, never a mix. Atomic on POSIX and NTFS. Throws UserError with the system's reason.
void replace_file_atomically(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates missing parent folders, writes `temp_path` as above and renames it over `path`.
void write_file_atomically(const std::filesystem::path& path, const std::filesystem::path& temp_path,
                           std::string_view bytes, FileAccess access = FileAccess::Ordinary);

}  // namespace sorvana::core
