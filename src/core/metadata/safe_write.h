// The one road by which an audio file is changed: an exclusive private copy in the same folder
// (permissions and owner kept; the modification time moves), the change made on the copy, the copy re-opened and
// checked, flushed to the device, then renamed over the file and the folder flushed. An
// advisory lock on the file is held for the whole read-modify-replace, so two writers take
// turns. A failure or a kill at any point leaves the file as it was (or wholly changed).
// Private to src/core/metadata; GUI thread (or the command's thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace TagLib {
class IOStream;
}

namespace sorvana::core::safe_files {

// Edits the private copy; raise UserError to refuse (the file stays as it was).
using CopyChange = std::function<void(TagLib::IOStream& copy)>;
// Reads the original and the changed copy (both read-only); raise UserError to refuse.
using CopyCheck = std::function<void(TagLib::IOStream& original, TagLib::IOStream& copy)>;

// Changes the file at `path` (a symbolic link: the file it names) through a checked copy.
// `growth` bounds how many bytes the change may add; the free space for the copy is checked
// first. Failures raise UserError with the reason; the file is then untouched.
void change_through_copy(const std::filesystem::path& path, std::uint64_t growth, const CopyChange& change,
                         const CopyCheck& check);

// Writes the file's whole new content into the empty private copy (platform file descriptors;
// the original stays open read-only); raise UserError to refuse.
using CopyFill = std::function<void(int original_fd, int copy_fd)>;

// The same road for a change that rebuilds the whole content (an undo): `size` is the new
// content's size, for the free-space check.
void rewrite_through_copy(const std::filesystem::path& path, std::uint64_t size, const CopyFill& fill);

// How long a second writer waits for the first before giving up.
inline constexpr int LOCK_WAIT_MILLISECONDS = 5000;

// Test hook: called with the named copy just before it replaces the file; an exception
// thrown here simulates a failure at that point.
void set_before_replace_hook(std::function<void(const std::filesystem::path&)> hook);

}  // namespace sorvana::core::safe_files
