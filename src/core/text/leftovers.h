// The hidden copies a tag write makes beside a user's file (".{stem}.belota-{random}{ext}"), and
// the removal of those a crash or a kill left behind: full-size duplicates that would otherwise
// stay forever. Reads and deletes in the file system; any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

namespace sorvana::core {

inline constexpr std::string_view WRITE_COPY_MARK = ".belota-";
inline constexpr std::size_t WRITE_COPY_RANDOM_LENGTH = 8;
// A copy this old is no write in progress: writes finish in seconds.
inline constexpr std::chrono::minutes LEFTOVER_MIN_AGE{15};

// True for a name of the form ".{stem}.belota-{8 letters, digits or _}{extension}".
bool is_write_copy_name(std::string_view file_name);

// Deletes `path` when it is a regular file with a write copy's name that has not been created
// or changed for `min_age`; true when it did.
bool remove_if_stale_write_copy(const std::filesystem::path& path,
                                std::chrono::seconds min_age = LEFTOVER_MIN_AGE);

// The same for every entry of `folder` (not below it), once per folder and process.
void remove_stale_write_copies_once(const std::filesystem::path& folder);

}  // namespace sorvana::core
