// Not the journal module's API: file names in the journal folder, the payload codec of headers
// and entries, the folder lock and the live-writer check shared by the store and the recorder.
// Any thread.
#pragma once

#include "core/journal/change_journal.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace sorvana::core::journal::detail {

// "batch-00000042.sjl"; kept files of a batch are "batch-00000042.kept-N".
std::string batch_file_name(std::uint64_t id);
std::string kept_file_name(std::uint64_t id, std::uint32_t n);
// The batch id of a batch file or of one of its kept files.
std::optional<std::uint64_t> batch_id_of(const std::string& file_name, bool* is_kept = nullptr);

std::string encode_header(const BatchInfo& info);
BatchInfo decode_header(const std::string& payload);  // raises FormatError
std::string encode_entry(const JournalEntry& entry);
JournalEntry decode_entry(const std::string& payload);  // raises FormatError

// Held while batches are created, pruned or set aside: across processes (an advisory lock on
// "journal.lock") and across this process's threads.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    std::unique_lock<std::mutex> threads_;
    int fd_ = -1;
};

// The id a new batch takes: one above every batch the folder (and its "damaged" folder) ever held.
std::uint64_t next_batch_id(const std::filesystem::path& folder);
// Removes the oldest batches that no recorder holds open until `room` more fit within
// MAX_BATCHES and SIZE_CAP_BYTES.
void prune(const std::filesystem::path& folder, std::size_t room);

// True while a running recorder holds the batch file open.
bool is_live(const std::filesystem::path& batch_file);
// Flushes a folder's entries (new or renamed names) to the device; failures are ignored.
void sync_folder(const std::filesystem::path& folder);
// What tells a renamed file again after later writes were given back (a new inode, a new time):
// SHA-256 of its size and of its first and last 64 KiB. Empty when it cannot be read.
std::string head_tail_digest(const std::filesystem::path& path);
// Raw SHA-256 of a byte view.
std::string sha256(std::string_view bytes);

}  // namespace sorvana::core::journal::detail
