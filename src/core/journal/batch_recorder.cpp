/*
 * Writes journal records to disk before the file change they describe is made. The note functions
 * pass a change to the recorder installed on the calling thread, which takes its mutex, creates
 * the batch file if it has none yet, encodes the change and hands it to the append step. That step
 * returns once the bytes are flushed, or written out for a flush the caller is about to make, and
 * throws otherwise. Chunk and file numbers taken for a record are given back when its append
 * fails, so memory and disk agree. On Windows the recording calls do nothing.
 */
#include "core/journal/batch_recorder.h"

#include "core/journal/file_delta_internal.h"
#include "core/journal/journal_format_internal.h"
#include "core/journal/journal_messages.h"
#include "core/journal/journal_store_internal.h"
#include "core/models/user_error.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <chrono>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorvana::core::journal {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// A function-local static is built on first use, so the hook can be set or tested during static
// initialisation too.
std::function<void(const std::string&)>& append_hook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

// One slot per thread: a worker thread journals nothing until it opens a Recording of its own.
thread_local std::shared_ptr<BatchRecorder> current;

[[noreturn]] void fail(int err) { throw UserError(messages::journal_not_written(std::generic_category().message(err))); }

#ifndef _WIN32

// A read-only view of a whole open file.
class Mapped {
public:
    Mapped(int fd, std::size_t size) : size_(size) {
        // mmap refuses a length of zero, so an empty file keeps a null pointer and view() hands
        // out an empty string instead.
        if (size_ == 0) return;
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) fail(errno);
        data_ = static_cast<const char*>(p);
    }
    ~Mapped() {
        if (data_) ::munmap(const_cast<char*>(data_), size_);
    }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    // The view points into the mapping and must not be used after this object is gone.
    std::string_view view() const { return {data_ ? data_ : "", size_}; }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

// Asks the open descriptor, not a path, so the identity belongs to the very file that gets mapped.
// The time is folded into nanoseconds: 2 s and 5 ns become 2000000005.
FileIdentity identity_of_fd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail(errno);
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::uint64_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

#endif

// Gives different spellings of a path one map key: "/x/a/../b" and "/x/b" both become "/x/b". This
// is done on the text alone, so symbolic links are not resolved. If no absolute path can be
// formed, the path is normalised as given.
std::string path_key(const fs::path& p) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(p, ec);
    return (ec ? p : absolute).lexically_normal().string();
}

std::string program_name() {
    if (!QCoreApplication::instance()) return {};
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
}

}  // namespace

// Passing an empty function turns the hook off, since append() tests it for a target.
void set_before_append_hook(std::function<void(const std::string&)> hook) { append_hook() = std::move(hook); }

// Touches no disk. The id and creation time are filled in by open_file() at the first record, so a
// command that changes nothing leaves no batch file.
BatchRecorder::BatchRecorder(fs::path folder, BatchCommand command, std::string label, std::uint64_t undoes)
    : folder_(std::move(folder)) {
    info_.command = command;
    info_.label = label.empty() ? std::string(command_name(command)) : std::move(label);
    info_.undoes = undoes;
    info_.program = program_name();
}

// Cuts the zeros after the last whole record, unless the file is marked broken. Closing the
// descriptor also drops the lock that marks the batch as live.
BatchRecorder::~BatchRecorder() {
#ifndef _WIN32
    if (fd_ >= 0) {
        // The room reserved ahead goes; a file left longer is still read to its last whole record.
        if (!broken_ && ::ftruncate(fd_, static_cast<off_t>(used_)) != 0) broken_ = true;
        ::close(fd_);
    }
#endif
}

std::optional<std::uint64_t> BatchRecorder::id() const {
    std::lock_guard lock(mutex_);
    // The id is chosen when the file is created, so before that the stored value means nothing.
    if (fd_ < 0) return std::nullopt;
    return info_.id;
}

std::size_t BatchRecorder::file_count() const {
    std::lock_guard lock(mutex_);
    return next_file_;
}

std::uint64_t BatchRecorder::bytes_written() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

// Numbers paths in order of first appearance: the first gets 0, the second 1, and a repeat of the
// first gets 0 again. Callers compare next_file_ before and after to learn whether a number must
// be given back on failure.
std::uint32_t BatchRecorder::file_number(const fs::path& path) {
    const auto [it, added] = file_of_.emplace(path_key(path), next_file_);
    if (added) ++next_file_;
    return it->second;
}

#ifndef _WIN32

// The folder lock spans pruning, picking the id and creating the file, so two recorders cannot
// settle on the same id. Callers hold mutex_.
void BatchRecorder::open_file() {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) throw UserError(messages::journal_not_written(ec.message()));
    const FolderLock lock(folder_);
    // Room for one: the batch about to be created counts against the limit already.
    prune(folder_, 1);
    info_.id = next_batch_id(folder_);
    info_.created_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const fs::path file = folder_ / batch_file_name(info_.id);
    // O_EXCL makes an existing batch file an error instead of something to overwrite.
    const int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) fail(errno);
    // Held while this recorder lives: readers then leave the file's tail alone.
    ::flock(fd, LOCK_EX | LOCK_NB);
    // Set after the open succeeded, so a failed attempt leaves -1 and the next record tries again.
    fd_ = fd;
    struct stat st {};
    device_ = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_dev) : 0;
    // The header is held back and goes out together with the first record, in one append.
    pending_ = file_header() + frame_record(RecordType::Header, encode_header(info_));
}

namespace {

// pwrite may take fewer bytes than asked. If 60 of 100 are written, the next round sends the other
// 40 at offset + 60. An interrupted call is repeated, and a write of zero bytes is reported as a
// full disk to avoid looping forever.
bool write_at(int fd, const char* data, std::size_t n, off_t offset, int& err) {
    for (std::size_t done = 0; done < n;) {
        const ssize_t w = ::pwrite(fd, data + done, n - done, offset + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            err = w < 0 ? errno : ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

bool BatchRecorder::make_durable(std::optional<std::uint64_t> flushed_device) {
#ifdef __linux__
    // The caller flushes a file on the same file system before the change takes effect (the
    // safe write's copy): that flush makes every write the device completed before it durable,
    // this one included, since an append into written room needs no metadata. So the record is
    // only written out here, and one device flush serves both.
    if (flushed_device && *flushed_device == device_) {
        // A length of 0 reaches to the end of the file. The range starts at the new records
        // because append() moves used_ forward only after this call.
        return ::sync_file_range(fd_, static_cast<off_t>(used_), 0,
                                 SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0;
    }
#else
    (void)flushed_device;
#endif
    // Renames, replacements and empty batches pass no device and so always come here on Linux.
    return ::fdatasync(fd_) == 0;
}

// Needs mutex_ held and the file open. The counters move only at the end, so after a failure the
// next append starts at the same offset.
void BatchRecorder::append(const std::string& records, std::optional<std::uint64_t> flushed_device) {
    if (append_hook()) {
        try {
            append_hook()(records);
        } catch (const std::system_error& e) {
            // A system_error from the hook becomes the same UserError a real write error gives;
            // other exceptions pass through unchanged.
            fail(e.code().value());
        }
    }
    int err = 0;
    // Records go into room written with zeros beforehand: an append then changes no size and no
    // allocation, so its flush writes the data alone, without a file-system journal commit.
    if (used_ + records.size() > reserved_) {
        // With nothing written yet, 1000 bytes of records give 1000 + 262144 = 263144 bytes of
        // room. A following append of 500 ends at 1500 and needs no growth.
        const std::uint64_t want = used_ + records.size() + RESERVE_BYTES;
        const std::string zeros(static_cast<std::size_t>(want - reserved_), '\0');
        if (!write_at(fd_, zeros.data(), zeros.size(), static_cast<off_t>(reserved_), err) || ::fdatasync(fd_) != 0) {
            // write_at() fills in err itself, so a zero here means the flush failed and errno
            // holds the reason.
            if (err == 0) err = errno;
            // Drops the partly written room. If even that fails, the file's length is unknown, and
            // the broken mark makes later record calls fail with EIO.
            if (::ftruncate(fd_, static_cast<off_t>(std::max(used_, reserved_))) != 0) broken_ = true;
            fail(err);
        }
        reserved_ = want;
    }
    if (!write_at(fd_, records.data(), records.size(), static_cast<off_t>(used_), err) || !make_durable(flushed_device)) {
        if (err == 0) err = errno;
        // The batch file keeps only whole records: the cut one goes back to zeros.
        const std::string zeros(records.size(), '\0');
        int ignored = 0;
        if (!write_at(fd_, zeros.data(), zeros.size(), static_cast<off_t>(used_), ignored)) broken_ = true;
        fail(err);
    }
    // A new file's name is stored in its folder, so the first append flushes that as well;
    // otherwise a crash could lose the name although the data was flushed.
    if (used_ == 0) sync_folder(folder_);
    used_ += records.size();
    bytes_ += records.size();
}

void BatchRecorder::write_empty() {
    std::lock_guard lock(mutex_);
    if (broken_) fail(EIO);
    // An open file with nothing pending already has its header on disk. If an earlier append
    // failed, the header is still pending and is tried again here.
    if (fd_ >= 0 && pending_.empty()) return;
    if (fd_ < 0) open_file();
    append(pending_);
    pending_.clear();
}

// Stores the difference between the two files as a delta plus the chunks it refers to. Both
// descriptors stay the caller's to close. The files are mapped before the batch file is created,
// so an unreadable one does not start a batch.
void BatchRecorder::record_content(const fs::path& target, int before_fd, int after_fd) {
    std::lock_guard lock(mutex_);
    if (broken_) fail(EIO);
    const FileIdentity before = identity_of_fd(before_fd);
    const FileIdentity after = identity_of_fd(after_fd);
    const Mapped b(before_fd, static_cast<std::size_t>(before.size));
    const Mapped a(after_fd, static_cast<std::size_t>(after.size));
    if (fd_ < 0) open_file();

    // Copied, not moved: if the append fails, pending_ still has the header for the next attempt.
    std::string records = pending_;
    std::vector<std::string> added;
    // Stores equal chunks once per batch, found by their digest. With chunk_count_ at 5, two new
    // chunks get 5 and 6, and a repeat of the first returns 5. Chunk records land in front of the
    // entry that uses them.
    const ChunkStore store = [&](std::string_view bytes) -> std::uint32_t {
        std::string digest = sha256(bytes);
        const auto found = chunks_.find(digest);
        if (found != chunks_.end()) return found->second;
        const auto index = static_cast<std::uint32_t>(chunk_count_ + added.size());
        chunks_.emplace(digest, index);
        added.push_back(std::move(digest));
        records += frame_record(RecordType::Chunk, bytes);
        return index;
    };
    JournalEntry entry;
    entry.kind = JournalEntry::Kind::Content;
    entry.path = target;
    entry.before = before;
    entry.after = after;
    entry.delta = compute_delta(b.view(), a.view(), store);
    const std::string_view after_bytes = a.view();
    entry.after_digest = written_digest(after.size, written_ranges(entry.delta, after.size),
                                        [&](std::uint64_t offset, std::uint64_t length) {
                                            return after_bytes.substr(static_cast<std::size_t>(offset),
                                                                      static_cast<std::size_t>(length));
                                        });
    const std::size_t files_before = next_file_;
    entry.file = file_number(target);
    records += frame_record(RecordType::Entry, encode_entry(entry));
    try {
        append(records, before.device);
    } catch (...) {
        // These chunks never reached the file. Left in the map, a later delta would refer to an
        // index that holds no such chunk.
        for (const auto& d : added) chunks_.erase(d);
        if (next_file_ != files_before) {
            file_of_.erase(path_key(target));
            next_file_ = static_cast<std::uint32_t>(files_before);
        }
        throw;
    }
    chunk_count_ += static_cast<std::uint32_t>(added.size());
    pending_.clear();
}

void BatchRecorder::record_rename(const fs::path& from, const fs::path& to) {
    std::lock_guard lock(mutex_);
    if (broken_) fail(EIO);
    const auto before = identity_of(from);
    if (!before) return;  // the rename itself reports the missing file
    if (fd_ < 0) open_file();
    JournalEntry entry;
    entry.kind = JournalEntry::Kind::Rename;
    entry.path = from;
    entry.to = to;
    entry.before = *before;
    // A rename leaves the contents alone, so the digest can be taken from the old name beforehand.
    entry.after_digest = head_tail_digest(from);
    const std::size_t files_before = next_file_;
    entry.file = file_number(from);
    try {
        append(pending_ + frame_record(RecordType::Entry, encode_entry(entry)));
    } catch (...) {
        if (next_file_ != files_before) {
            file_of_.erase(path_key(from));
            next_file_ = static_cast<std::uint32_t>(files_before);
        }
        throw;
    }
    pending_.clear();
    // The number follows the file: if a.txt had 0 and becomes b.txt, later changes to b.txt are
    // also filed under 0. Removing the old key lets a new a.txt get a number of its own.
    file_of_.erase(path_key(from));
    file_of_[path_key(to)] = entry.file;
}

// Keeps the old file whole under a second name in the journal folder, then writes the entry that
// names it. That order means a written entry has its kept file in place.
void BatchRecorder::record_replace(const fs::path& target, const fs::path& incoming) {
    std::lock_guard lock(mutex_);
    if (broken_) fail(EIO);
    const auto before = identity_of(target);
    const auto after = identity_of(incoming);
    if (!before || !after) return;  // nothing is replaced, or the copy reports what is wrong
    if (fd_ < 0) open_file();
    JournalEntry entry;
    entry.kind = JournalEntry::Kind::Replace;
    entry.path = target;
    entry.before = *before;
    entry.after = *after;
    // The counter is not wound back on failure, so a kept name is used once per batch at most.
    entry.kept = kept_file_name(info_.id, next_kept_++);
    const fs::path kept = folder_ / entry.kept;
    std::error_code ec;
    // A second name for the old file costs nothing on the same disk; elsewhere it is copied.
    fs::create_hard_link(target, kept, ec);
    const bool copied = static_cast<bool>(ec);
    if (copied) {
        // Clears whatever is under the kept name, since copy_file refuses an existing destination
        // by default.
        fs::remove(kept, ec);
        if (!fs::copy_file(target, kept, ec) || ec) {
            fs::remove(kept, ec);
            throw UserError(messages::journal_not_written(ec ? ec.message() : std::string("copy failed")));
        }
        // The copy is flushed before the entry is written; otherwise a crash could leave an entry
        // whose kept file lacks its data.
        const int kfd = ::open(kept.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = kfd >= 0 && ::fsync(kfd) == 0;
        if (kfd >= 0) ::close(kfd);
        if (!synced) {
            fs::remove(kept, ec);
            fail(EIO);
        }
    }
    {
        const int ifd = ::open(incoming.c_str(), O_RDONLY | O_CLOEXEC);
        if (ifd < 0) fail(errno);
        // The mapping stays valid after the descriptor is closed below, and is released at the end
        // of this block.
        const Mapped view(ifd, static_cast<std::size_t>(after->size));
        entry.after_digest = sha256(view.view());
        ::close(ifd);
    }
    const std::size_t files_before = next_file_;
    entry.file = file_number(target);
    try {
        append(pending_ + frame_record(RecordType::Entry, encode_entry(entry)));
    } catch (...) {
        // Without its entry the kept file belongs to nothing, so it goes too.
        fs::remove(kept, ec);
        if (next_file_ != files_before) {
            file_of_.erase(path_key(target));
            next_file_ = static_cast<std::uint32_t>(files_before);
        }
        throw;
    }
    pending_.clear();
    // A hard link shares the old file's data, so only a real copy adds to the bytes written.
    if (copied) bytes_ += before->size;
}

#else

// Windows: no journal yet; changes go ahead unrecorded.
void BatchRecorder::write_empty() {}
void BatchRecorder::open_file() {}
void BatchRecorder::append(const std::string&, std::optional<std::uint64_t>) {}
bool BatchRecorder::make_durable(std::optional<std::uint64_t>) { return true; }
void BatchRecorder::record_content(const fs::path&, int, int) {}
void BatchRecorder::record_rename(const fs::path&, const fs::path&) {}
void BatchRecorder::record_replace(const fs::path&, const fs::path&) {}

#endif

// Remembers the recorder it displaces, which is how scopes nest. A null recorder pauses journaling
// for the scope, because the note functions test for one.
Recording::Recording(std::shared_ptr<BatchRecorder> recorder) : previous_(std::move(current)) {
    current = std::move(recorder);
}

// Must run on the thread that opened the scope, innermost first, as it restores that thread's
// slot.
Recording::~Recording() { current = std::move(previous_); }

// The result shares ownership, so it can be given to a Recording on another thread to have that
// thread write to the same batch.
std::shared_ptr<BatchRecorder> current_recorder() { return current; }

void note_content_change(const fs::path& target, int before_fd, int after_fd) {
    if (current) current->record_content(target, before_fd, after_fd);
}

void note_rename(const fs::path& from, const fs::path& to) {
    if (current) current->record_rename(from, to);
}

void note_replace(const fs::path& target, const fs::path& incoming) {
    if (current) current->record_replace(target, incoming);
}

}  // namespace sorvana::core::journal
