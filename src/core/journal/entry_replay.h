// What an undo needs of a journaled entry without the journal's byte layout: the size and the
// bytes of the file before the change, rebuilt from the file after it and the batch's stored
// chunks, and the digests that tell whether a file is still the one the change left. Any thread.
#pragma once

#include "core/journal/change_journal.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace sorvana::core::journal {

// Size of the file before a Content entry's change. Raises std::runtime_error for a malformed entry.
std::uint64_t size_before(const JournalEntry& entry, const BatchContent& batch);

// Replays a Content entry: `copy(offset, length)` asks for bytes of the file as the change left
// it, `literal(bytes)` hands stored bytes, both in the order of the file before the change.
void replay_before(const JournalEntry& entry, const BatchContent& batch,
                   const std::function<void(std::uint64_t offset, std::uint64_t length)>& copy,
                   const std::function<void(std::string_view bytes)>& literal);

// A Content entry's digest of a file (its size and the bytes the change put there), read
// through `read(offset, length)` (which may return fewer bytes, and none at the end).
std::string content_digest(const JournalEntry& entry,
                           const std::function<std::string_view(std::uint64_t offset, std::uint64_t length)>& read);

// A Rename entry's digest of the file now at `path` (size, first and last 64 KiB).
std::string rename_digest(const std::filesystem::path& path);

}  // namespace sorvana::core::journal
