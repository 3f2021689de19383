/*
 * Picks a journaled batch, then walks its entries from last to first and reverses each according
 * to its kind. Before touching a file, BatchUndo compares it with what the batch left there; a
 * mismatch throws, and undo_batch turns the exception into a Skipped outcome for that file while
 * the others go on. A return of false means there was nothing to reverse. The undo's own recorder
 * has to be active during the walk, so that these changes form a batch too.
 */
#include "core/metadata/change_undo.h"

#include "core/journal/batch_recorder.h"
#include "core/journal/entry_replay.h"
#include "core/journal/journal_messages.h"
#include "core/metadata/file_transfer.h"
#include "core/metadata/safe_files.h"
#include "core/metadata/safe_write.h"
#include "core/models/user_error.h"
#include "core/text/path_text.h"

#include <openssl/evp.h>

#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <io.h>
#endif

namespace sorvana::core {

namespace fs = std::filesystem;
using journal::FileIdentity;
using journal::JournalEntry;
namespace msg = journal::messages;

namespace {

std::string name_of(const fs::path& p) { return path_text(p.filename()); }

[[noreturn]] void fail_errno(int err) { throw UserError(std::generic_category().message(err)); }

// May return fewer bytes than asked for, and 0 at the end of the file, so callers loop or check.
// The offset is explicit: reads don't depend on where an earlier one stopped.
std::size_t read_at(int fd, char* buffer, std::size_t n, std::uint64_t offset) {
#ifndef _WIN32
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail_errno(errno);
        return static_cast<std::size_t>(got);
    }
#else
    if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) fail_errno(errno);
    const int got = _read(fd, buffer, static_cast<unsigned>(n));
    if (got < 0) fail_errno(errno);
    return static_cast<std::size_t>(got);
#endif
}

void write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
#ifndef _WIN32
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
#else
        const int w = _write(fd, data, static_cast<unsigned>(n));
#endif
        // A write that accepts nothing is reported as a full disk; carrying on would loop forever
        // with n unchanged.
        if (w <= 0) fail_errno(w < 0 ? errno : ENOSPC);
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Raw SHA-256 of an open file's bytes.
std::string digest_of_fd(int fd) {
    // Owned by a smart pointer because read_at can throw halfway through the file.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 20);
    for (std::uint64_t offset = 0;;) {
        const std::size_t n = read_at(fd, buffer.data(), buffer.size(), offset);
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), n);
        offset += n;
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), out, &length);
    return std::string(reinterpret_cast<const char*>(out), length);
}

int open_read(const fs::path& path) {
#ifndef _WIN32
    // O_NONBLOCK keeps the open from hanging if the path has become a FIFO without a writer.
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
#else
    // Binary mode matters: text mode would translate line ends, and the digests would no longer
    // match the bytes on disk.
    return _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
#endif
}

// Owns the descriptor and closes it on every exit, exceptions included. A negative value from a
// failed open is accepted and left alone, so callers test fd themselves.
struct Descriptor {
    int fd;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
#ifndef _WIN32
        if (fd >= 0) ::close(fd);
#else
        if (fd >= 0) _close(fd);
#endif
    }
};

std::string digest_of(const fs::path& path) {
    const Descriptor fd(open_read(path));
    if (fd.fd < 0) fail_errno(errno);
    return digest_of_fd(fd.fd);
}

// Compares only identity, size and modification time, not content. The callers use it after the
// digest has failed to match, to tell a file the batch never changed from one changed later.
bool unchanged_since(const FileIdentity& now, const FileIdentity& then) {
    return now.same_inode(then) && now.size == then.size && now.mtime_ns == then.mtime_ns;
}

class BatchUndo {
public:
    BatchUndo(const journal::BatchContent& batch, const fs::path& journal_folder)
        : batch_(batch), folder_(journal_folder) {}

    // One entry; returns whether it changed anything. Raises UserError to skip the file.
    bool undo(const JournalEntry& e) {
        switch (e.kind) {
            case JournalEntry::Kind::Content: return undo_content(e);
            case JournalEntry::Kind::Rename: return undo_rename(e);
            case JournalEntry::Kind::Replace: return undo_replace(e);
        }
        return false;
    }

private:
    // The entry's digest of an open file.
    static std::string digest_left(const JournalEntry& e, int fd, std::vector<char>& buffer) {
        // The entry decides which ranges are hashed. Each returned view points into the buffer and
        // may be shorter than requested; the next read overwrites it.
        return journal::content_digest(
            e,
            [&](std::uint64_t offset, std::uint64_t length) {
                const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
                return std::string_view(buffer.data(), read_at(fd, buffer.data(), want, offset));
            });
    }

    // The size test comes first because it needs no reading. A file that can't be opened counts as
    // different, not as an error.
    static bool still_as_left(const JournalEntry& e, const FileIdentity& now) {
        if (now.size != e.after.size) return false;
        std::vector<char> buffer(1 << 16);
        const Descriptor fd(open_read(e.path));
        return fd.fd >= 0 && digest_left(e, fd.fd, buffer) == e.after_digest;
    }

    bool undo_content(const JournalEntry& e) {
        const auto now = journal::identity_of(e.path);
        if (!now) throw UserError(msg::file_missing(name_of(e.path)));
        // The content decides first: a later file may reuse the inode number, size and time.
        if (!still_as_left(e, *now)) {
            if (unchanged_since(*now, e.before)) return false;
            throw UserError(msg::file_changed_since(name_of(e.path)));
        }
        // A file that was 5,000 bytes and is now 4,200 gives a growth of 800. One that had been
        // smaller gives 0, as the unsigned subtraction would otherwise wrap to a huge number.
        const std::uint64_t before_size = journal::size_before(e, batch_);
        const std::uint64_t growth = before_size > now->size ? before_size - now->size : 0;
        safe_files::rewrite_through_copy(e.path, growth, [&](int original, int copy) {
            // Checked again under the file's lock: only the bytes the batch left are rebuilt from.
            std::vector<char> buffer(1 << 20);
            if (digest_left(e, original, buffer) != e.after_digest) throw UserError(msg::file_changed_since(name_of(e.path)));
            // The earlier content is written to the copy in order from two sources: the first
            // callback takes ranges still present in the current file, the second takes bytes
            // supplied directly. A range of 2,500,000 bytes needs at least three reads through the
            // 1,048,576-byte buffer.
            journal::replay_before(
                e, batch_,
                [&](std::uint64_t offset, std::uint64_t length) {
                    while (length > 0) {
                        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
                        const std::size_t got = read_at(original, buffer.data(), want, offset);
                        // The file ended inside a range that should exist. Without this exit,
                        // length would never reach zero.
                        if (got == 0) throw UserError(msg::file_changed_since(name_of(e.path)));
                        write_all(copy, buffer.data(), got);
                        offset += got;
                        length -= got;
                    }
                },
                [&](std::string_view bytes) { write_all(copy, bytes.data(), bytes.size()); });
        });
        return true;
    }

    // Here e.to is the name the batch gave and e.path the one to return to. Identity is checked
    // before the old name's availability, so a stranger's file under the new name is never moved.
    bool undo_rename(const JournalEntry& e) {
        const auto now = journal::identity_of(e.to);
        if (!now) {
            const auto old = journal::identity_of(e.path);
            if (old && old->same_inode(e.before)) return false;  // the rename never happened
            throw UserError(msg::file_missing(name_of(e.to)));
        }
        // A move to another disk, or a later change given back by its own undo, made a new file
        // with the same bytes.
        const bool same = now->same_inode(e.before) ||
                          (!e.after_digest.empty() && journal::rename_digest(e.to) == e.after_digest);
        if (!same) throw UserError(msg::file_changed_since(name_of(e.to)));
        if (safe_files::occupied(e.path, e.to)) throw UserError(msg::name_occupied(name_of(e.to), name_of(e.path)));
        // A rename can't cross file systems, so the old folder's device decides between renaming
        // and copying followed by removal.
        const auto folder = journal::identity_of(e.path.parent_path());
        if (!folder) throw UserError(msg::file_missing(name_of(e.to)));
        journal::note_rename(e.to, e.path);
        if (folder->device == now->device) {
            safe_files::rename_no_replace(e.to, e.path);
        } else {
            copy_file_exact(e.to, e.path, false);
            std::error_code ec;
            if (!fs::remove(e.to, ec) || ec) {
                safe_files::remove_quietly(e.path);
                throw UserError(ec ? ec.message() : std::generic_category().message(ENOENT));
            }
        }
        return true;
    }

    bool undo_replace(const JournalEntry& e) {
        const auto now = journal::identity_of(e.path);
        if (!now) throw UserError(msg::file_missing(name_of(e.path)));
        // The size comparison short-circuits, sparing a full hash of a file that plainly differs.
        // The whole file is hashed here, since the batch replaced all of it.
        if (now->size != e.after.size || digest_of(e.path) != e.after_digest) {
            if (unchanged_since(*now, e.before)) return false;
            throw UserError(msg::file_changed_since(name_of(e.path)));
        }
        // The entry stores this path relative to the journal folder. The copy is looked up before
        // anything is written, so a missing one leaves the current file as it is.
        const fs::path kept = folder_ / e.kept;
        if (!journal::identity_of(kept)) throw UserError(msg::kept_copy_missing(name_of(e.path)));
        copy_file_exact(kept, e.path, true);  // keeps the current file in the undo's own batch
        return true;
    }

    // Held by reference: the batch content must outlive this object.
    const journal::BatchContent& batch_;
    fs::path folder_;
};

}  // namespace

std::size_t UndoReport::count(UndoFileOutcome::Result result) const {
    std::size_t n = 0;
    for (const auto& f : files) n += f.result == result;
    return n;
}

UndoReport undo_batch(journal::ChangeJournal& journal, std::optional<std::uint64_t> id) {
    UndoReport report;
    const auto all = journal.list();
    // Points into the list above, which therefore has to stay alive and unmodified until the end.
    const journal::BatchInfo* target = nullptr;
    if (!id) {
        for (auto it = all.rbegin(); it != all.rend() && !target; ++it) {
            // Undo batches are passed over only in this automatic choice; giving an undo's id
            // explicitly selects it, which is how an undo is itself reversed.
            if (!it->undone && it->command != journal::BatchCommand::Undo && it->file_count > 0) target = &*it;
        }
        if (!target) {
            report.refusal = msg::NOTHING_TO_UNDO;
            return report;
        }
    } else {
        for (const auto& b : all)
            if (b.id == *id) target = &b;
        if (!target) {
            report.refusal = msg::batch_not_found(*id);
            return report;
        }
        if (target->undone) {
            report.refusal = msg::batch_already_undone(*id);
            return report;
        }
    }
    if (target->live) {
        report.refusal = msg::batch_still_running(target->id);
        return report;
    }
    const auto content = journal.read(target->id);
    // A listed batch can still yield no content when read, so this is checked separately from the
    // lookup.
    if (!content) {
        report.refusal = id ? msg::batch_not_found(*id) : std::string(msg::NOTHING_TO_UNDO);
        return report;
    }
    report.batch = content->info;

    auto recorder = std::make_shared<journal::BatchRecorder>(
        journal.folder(), journal::BatchCommand::Undo,
        std::string(journal::command_name(journal::BatchCommand::Undo)) + ": " + content->info.label, target->id);
    {
        // Lives until the inner block closes, so recording has ended before write_empty is called
        // below.
        const journal::Recording recording(recorder);
        BatchUndo undo(*content, journal.folder());
        std::map<std::uint32_t, UndoFileOutcome> outcomes;  // by file number: the batch's order
        std::set<std::uint32_t> skipped;
        // Reverse order is essential. If a batch renamed a to b and then edited b, the edit must
        // be reversed while the file is still called b, and only then the rename.
        for (auto it = content->entries.rbegin(); it != content->entries.rend(); ++it) {
            const JournalEntry& e = *it;
            auto [slot, added] = outcomes.try_emplace(e.file);
            UndoFileOutcome& o = slot->second;
            if (added) {
                // Stays in place if every entry of the file returns false. The first entry met is
                // the file's newest, so its path is where the file was when the undo began.
                o.result = UndoFileOutcome::Result::AlreadyAsBefore;
                o.path_before_undo = e.kind == JournalEntry::Kind::Rename ? e.to : e.path;
                o.path_after_undo = o.path_before_undo;
            }
            // Older entries expect the state the failed one would have restored, so they are not
            // attempted.
            if (skipped.count(e.file)) continue;
            try {
                if (undo.undo(e)) {
                    o.result = UndoFileOutcome::Result::Restored;
                    if (e.kind == JournalEntry::Kind::Rename) o.path_after_undo = e.path;
                    else o.content_restored = true;
                } else if (e.kind == JournalEntry::Kind::Rename) {
                    // The rename never took place, so the file already has its old name: the path
                    // is corrected without counting as a restoration.
                    o.path_after_undo = e.path;
                }
            } catch (const std::exception& ex) {
                skipped.insert(e.file);
                // Replaces Restored if a newer entry had already been reversed. The path and
                // content_restored keep that partial progress, so a skipped file can still report
                // rewritten content.
                o.result = UndoFileOutcome::Result::Skipped;
                const std::string what = ex.what();
                const std::string name = name_of(o.path_after_undo);
                // Messages of the undo name their file; the system's do not.
                o.message = what.rfind(name + ":", 0) == 0 ? what : msg::undo_failed(name, what);
            }
        }
        for (auto& [file, o] : outcomes) report.files.push_back(std::move(o));
    }
    try {
        recorder->write_empty();
    } catch (const std::exception&) {
        // Nothing was changed (or the changes are journaled): the batch just stays undoable.
    }
    report.undo_batch = recorder->id();
    return report;
}

}  // namespace sorvana::core
