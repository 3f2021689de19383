// Copying, moving and deleting whole audio files for the window's file commands: copies keep
// contents, permission bits and time stamps; copies and moves into a folder take the first free
// " (n)" name and never overwrite; nothing half-written is ever left at a target. Failures are
// raised as UserError with the system's message. GUI thread.
#pragma once

#include <filesystem>
#include <optional>

namespace sorvana::core {

// `destination` when nothing is there, else the first free "{stem} ({n}){suffix}", n = 2, 3, …
std::filesystem::path available_copy_destination(const std::filesystem::path& destination);

// True when both name the same file: equal once resolved, or the same file on disk.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Copies through a temporary file in the target's folder, then renames it into place: with
// `overwrite` an existing target is replaced atomically, else an existing target is refused.
void copy_file_exact(const std::filesystem::path& source, const std::filesystem::path& target, bool overwrite);

// Copies into `folder` under the file's name made free; returns the new file's path.
std::filesystem::path copy_into_folder(const std::filesystem::path& source, const std::filesystem::path& folder);

// Moves into `folder` under the file's name made free and returns the new path (resolved), or
// nothing when `folder` is the file's own folder. Across file systems the file is copied and
// synced first and the source removed last; when the source cannot be removed the copy goes
// again, so the file is never in two places nor in none.
std::optional<std::filesystem::path> move_into_folder(const std::filesystem::path& source,
                                                      const std::filesystem::path& folder);

// Deletes the file permanently (not to a recycle bin).
void delete_file(const std::filesystem::path& path);

}  // namespace sorvana::core
