// Recording one batch of the change journal, and the hooks through which the file-changing
// steps report to it. A command makes a BatchRecorder and opens a Recording on each thread that
// changes files for it; the safe write, the renames and the replacing copy call the note_*
// hooks right before they change a file, so the change is journaled (and flushed) first. A
// note that cannot be journaled raises UserError, and the change is then not made. Any thread;
// one recorder may serve several threads.
#pragma once

#include "core/journal/change_journal.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sorvana::core::journal {

class BatchRecorder {
public:
    BatchRecorder(std::filesystem::path folder, BatchCommand command, std::string label, std::uint64_t undoes = 0);
    ~BatchRecorder();
    BatchRecorder(const BatchRecorder&) = delete;
    BatchRecorder& operator=(const BatchRecorder&) = delete;

    // The batch's id once it recorded its first change.
    std::optional<std::uint64_t> id() const;
    std::size_t file_count() const;
    BatchCommand command() const { return info_.command; }
    const std::string& label() const { return info_.label; }
    // Bytes written to the journal so far (kept files included).
    std::uint64_t bytes_written() const;

    // Writes the batch even when it recorded no change (an undo that found every file as it was
    // before still marks its batch undone). Raises UserError when it cannot.
    void write_empty();

    // Platform file descriptors of the file as it is and of its changed copy.
    void record_content(const std::filesystem::path& target, int before_fd, int after_fd);
    void record_rename(const std::filesystem::path& from, const std::filesystem::path& to);
    void record_replace(const std::filesystem::path& target, const std::filesystem::path& incoming);

private:
    void open_file();  // creates the batch file with its header (under the folder lock)
    // `flushed_device`: the file system the caller flushes right after (before its change).
    void append(const std::string& records, std::optional<std::uint64_t> flushed_device = std::nullopt);
    bool make_durable(std::optional<std::uint64_t> flushed_device);
    std::uint32_t file_number(const std::filesystem::path& path);

    mutable std::mutex mutex_;
    std::filesystem::path folder_;
    BatchInfo info_;
    int fd_ = -1;
    std::uint64_t device_ = 0;  // of the batch file
    bool broken_ = false;
    std::string pending_;  // header and chunk records not yet on disk
    std::uint64_t bytes_ = 0;
    std::uint64_t used_ = 0;      // bytes of whole records in the batch file
    std::uint64_t reserved_ = 0;  // bytes written (records, then zeros) so far
    static constexpr std::uint64_t RESERVE_BYTES = 256 * 1024;
    std::uint32_t next_file_ = 0;
    std::uint32_t next_kept_ = 0;
    std::uint32_t chunk_count_ = 0;
    std::map<std::string, std::uint32_t> chunks_;      // digest → index
    std::map<std::string, std::uint32_t> file_of_;     // current path text → file number
};

// Routes this thread's file changes to `recorder` while it lives; scopes nest.
class Recording {
public:
    explicit Recording(std::shared_ptr<BatchRecorder> recorder);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

private:
    std::shared_ptr<BatchRecorder> previous_;
};

// The recorder of this thread, if any.
std::shared_ptr<BatchRecorder> current_recorder();

// The hooks: nothing happens when no batch records on this thread. After note_content_change the
// caller flushes the changed copy (fsync) before it replaces the file: on Linux that flush also
// makes the note durable when the journal lies on the same file system.
void note_content_change(const std::filesystem::path& target, int before_fd, int after_fd);
void note_rename(const std::filesystem::path& from, const std::filesystem::path& to);
// `incoming`: the finished file about to take the place of `target` (nothing is noted when no
// file is at `target`).
void note_replace(const std::filesystem::path& target, const std::filesystem::path& incoming);

// Test hook: called with the bytes of each append before they are written; an exception thrown
// here simulates a failing journal disk.
void set_before_append_hook(std::function<void(const std::string&)> hook);

}  // namespace sorvana::core::journal
