// File-system steps that protect the user's files: renames that never overwrite, free
// " (n)" names, exclusive temporary copies and atomic replacement. Failures are raised as
// UserError carrying the system's own message. GUI thread (no shared state).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace sorvana::core::safe_files {

inline constexpr const char* NOT_A_REGULAR_FILE =
    "Không phải tệp thông thường (mà là ống dẫn, thiết bị hay socket): bỏ qua.";

// The message when the file cannot be opened (for writing too when asked): what failed, then the
// system's text; NOT_A_REGULAR_FILE for anything but a regular file. Never blocks (FIFOs are not
// opened).
std::optional<std::string> open_error(const std::filesystem::path& path, bool for_writing);

// The absolute path with symbolic links resolved, as text: equal texts name the same file.
std::string canonical_text(const std::filesystem::path& path);

// True when something exists at `destination` that is not `source` seen under another letter
// case (a case-only rename on a case-insensitive file system is no collision).
bool occupied(const std::filesystem::path& destination, const std::filesystem::path& source);

// Renames within the file system, refusing atomically where the platform allows it when
// the destination exists.
void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// A fresh hidden name "." + stem + ".belota-" + random + extension in `folder` (not created).
std::filesystem::path temp_name(const std::filesystem::path& original, const std::filesystem::path& folder);

// Creates "." + stem + ".belota-" + random + extension next to `original` (or in `folder`),
// exclusively, with the original's content, permission bits and timestamps. Removes it again on
// failure (a full disk or an unwritable folder leaves nothing behind).
std::filesystem::path make_temp_copy(const std::filesystem::path& original,
                                     const std::optional<std::filesystem::path>& folder = std::nullopt);

// Flushes the file's data to the device, so that a copy survives a crash before its source goes.
void sync_file(const std::filesystem::path& path);

// Deletes the file when it exists; errors are ignored.
void remove_quietly(const std::filesystem::path& path);

}  // namespace sorvana::core::safe_files
