// Owner-only files and folders for the update subsystem's secrets and records: folders 0700,
// files 0600, written under a temporary name and renamed into place. Internal to the update
// module; caller's thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sorvana::core::detail {

// Creates the folder with its parents; the folder itself gets mode 0700 (no-op on Windows,
// where the per-user profile already limits access). Throws std::filesystem::filesystem_error.
void create_private_directory(const std::filesystem::path& dir);

// Writes `bytes` to `temp_path` (mode 0600, flushed to disk), then renames it over `path`.
// Throws std::runtime_error naming the file and the system's reason (never the content).
void write_private_file(const std::filesystem::path& path, const std::filesystem::path& temp_path,
                        std::string_view bytes);

// Like write_private_file but never replaces an existing `path`: returns false when one exists.
bool create_private_file(const std::filesystem::path& path, const std::filesystem::path& temp_path,
                         std::string_view bytes);

enum class SmallFileRead { Ok, Missing, NotRegular, TooLarge, Unreadable };
// Reads a regular file of at most `max_bytes` into `out`. A FIFO, device or folder is refused
// without reading it (and without blocking on it), a larger file after max_bytes + 1 bytes.
SmallFileRead read_small_regular_file(const std::filesystem::path& path, size_t max_bytes, std::string& out);

}  // namespace sorvana::core::detail
