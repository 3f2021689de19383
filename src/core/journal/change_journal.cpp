/*
 * Keeps the folder of batch files in order and turns batches to bytes and back. Listing and
 * reading take the folder lock, group the files by the id in their names, and load each batch,
 * which trims a tail cut by a crash or moves a damaged batch into a side folder with a note. The
 * payloads are then decoded, and one that does not decode is set aside too. A lock on the batch
 * file itself tells whether a recorder is still writing it; loading and pruning leave such a file
 * in place. The recorder uses the encoders, digests, id choice and pruning from here.
 */
#include "core/journal/change_journal.h"

#include "core/base/data_dir.h"
#include "core/journal/journal_format_internal.h"
#include "core/journal/journal_store_internal.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorvana::core::journal {

namespace fs = std::filesystem;
using namespace detail;

// This code is what encode_header() stores. Changing one in the table makes existing batches
// undecodable, since decode_header() refuses a code it cannot find.
std::string_view command_code(BatchCommand command) {
    for (const auto& row : COMMAND_TEXTS)
        if (row.command == command) return row.code;
    return "?";
}

std::string_view command_name(BatchCommand command) {
    for (const auto& row : COMMAND_TEXTS)
        if (row.command == command) return row.name;
    return "?";
}

// No match gives nothing, which decode_header() turns into a FormatError.
std::optional<BatchCommand> command_from_code(std::string_view code) {
    for (const auto& row : COMMAND_TEXTS)
        if (row.code == code) return row.command;
    return std::nullopt;
}

// Follows symbolic links, so the identity is that of the file behind the link. Any failure to stat
// gives nothing, a missing file being just one cause.
std::optional<FileIdentity> identity_of(const fs::path& path) {
#ifndef _WIN32
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::uint64_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
#else
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    const auto time = fs::last_write_time(path, ec);
    // Device and inode stay 0 here, and the time counts the file clock's own ticks.
    return FileIdentity{0, 0, size, static_cast<std::int64_t>(time.time_since_epoch().count())};
#endif
}

namespace detail {

// Id 7 gives "batch-00000007.sjl". Ids beyond eight digits simply make the name longer, and the
// buffer holds the longest 64-bit number.
std::string batch_file_name(std::uint64_t id) {
    char name[40];
    std::snprintf(name, sizeof name, "batch-%08llu.sjl", static_cast<unsigned long long>(id));
    return name;
}

// Id 7 and number 0 give "batch-00000007.kept-0". batch_id_of() has to be able to read both name
// forms back.
std::string kept_file_name(std::uint64_t id, std::uint32_t n) {
    char name[48];
    std::snprintf(name, sizeof name, "batch-%08llu.kept-%u", static_cast<unsigned long long>(id), n);
    return name;
}

// Reads the id out of either name form: "batch-00000012.kept-3" gives 12 and sets is_kept to true.
// Other names give nothing and leave is_kept untouched.
std::optional<std::uint64_t> batch_id_of(const std::string& name, bool* is_kept) {
    if (name.rfind("batch-", 0) != 0) return std::nullopt;
    // Position 6 is the first character after "batch-". The scan stops at position 26, after 20
    // digits, the most a 64-bit number has; a further digit ends up in the rest and the name is
    // refused.
    std::size_t i = 6;
    std::uint64_t id = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9' && i < 26) id = id * 10 + static_cast<std::uint64_t>(name[i++] - '0');
    if (i == 6) return std::nullopt;
    const std::string rest = name.substr(i);
    const bool kept = rest.rfind(".kept-", 0) == 0 && rest.size() > 6;
    if (rest != ".sjl" && !kept) return std::nullopt;
    if (is_kept) *is_kept = kept;
    return id;
}

namespace {

// The order must match get_identity(). The time is written signed because files dated before 1970
// have a negative one.
void put_identity(Writer& w, const FileIdentity& id) {
    w.varint(id.device);
    w.varint(id.inode);
    w.varint(id.size);
    w.svarint(id.mtime_ns);
}

FileIdentity get_identity(Reader& r) {
    FileIdentity id;
    id.device = r.varint();
    id.inode = r.varint();
    id.size = r.varint();
    id.mtime_ns = r.svarint();
    return id;
}

// Elsewhere than on Windows the path's bytes are kept as they are, so a name that is not valid
// UTF-8 survives the round trip through path_of_bytes().
std::string path_bytes(const fs::path& p) {
#ifdef _WIN32
    const auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
#else
    return p.native();
#endif
}

fs::path path_of_bytes(const std::string& bytes) {
#ifdef _WIN32
    return fs::path(std::u8string(bytes.begin(), bytes.end()));
#else
    return fs::path(bytes);
#endif
}

}  // namespace

// The fields carry no names, so their order is the format: decode_header() has to read them in
// exactly this sequence.
std::string encode_header(const BatchInfo& info) {
    Writer w;
    w.varint(info.id);
    w.svarint(info.created_ms);
    w.bytes(command_code(info.command));
    w.bytes(info.label);
    w.bytes(info.program);
    w.varint(info.undoes);
    return std::move(w.text());
}

BatchInfo decode_header(const std::string& payload) {
    Reader r(payload);
    BatchInfo info;
    info.id = r.varint();
    info.created_ms = r.svarint();
    const auto command = command_from_code(r.bytes());
    if (!command) throw FormatError("unknown command");
    info.command = *command;
    info.label = r.bytes();
    info.program = r.bytes();
    info.undoes = r.varint();
    return info;
}

// All kinds share one layout. Fields a kind does not use are written at their defaults, so a
// rename has an empty delta and kept name.
std::string encode_entry(const JournalEntry& e) {
    Writer w;
    w.u8(static_cast<std::uint8_t>(e.kind));
    w.varint(e.file);
    w.bytes(path_bytes(e.path));
    w.bytes(path_bytes(e.to));
    put_identity(w, e.before);
    put_identity(w, e.after);
    w.bytes(e.after_digest);
    w.bytes(e.kept);
    w.bytes(e.delta);
    return std::move(w.text());
}

JournalEntry decode_entry(const std::string& payload) {
    Reader r(payload);
    JournalEntry e;
    const std::uint8_t kind = r.u8();
    // Checked before the cast, so that no value outside the enumeration gets into an entry.
    if (kind < 1 || kind > 3) throw FormatError("unknown entry kind");
    e.kind = static_cast<JournalEntry::Kind>(kind);
    e.file = static_cast<std::uint32_t>(r.varint());
    e.path = path_of_bytes(r.bytes());
    e.to = path_of_bytes(r.bytes());
    e.before = get_identity(r);
    e.after = get_identity(r);
    e.after_digest = r.bytes();
    e.kept = r.bytes();
    e.delta = r.bytes();
    // The recorder writes a bare file name inside the journal folder, so an empty name or one with
    // a slash marks a bad record.
    if (e.kind == JournalEntry::Kind::Replace && (e.kept.empty() || e.kept.find('/') != std::string::npos))
        throw FormatError("bad kept file name");
    return e;
}

// Two locks in one: the mutex holds off other threads of this process, the lock file other
// processes. The mutex is shared by all folders and not recursive, so a function called under a
// FolderLock must not take another. If the lock file cannot be opened, only threads are kept
// apart.
FolderLock::FolderLock(const fs::path& folder) {
    static std::mutex mutex;
    threads_ = std::unique_lock(mutex);
#ifndef _WIN32
    fd_ = ::open((folder / "journal.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
#else
    (void)folder;
#endif
}

FolderLock::~FolderLock() {
#ifndef _WIN32
    // Closing releases the file lock; the mutex follows when the member is destroyed.
    if (fd_ >= 0) ::close(fd_);
#endif
}

// Probes for the recorder's exclusive lock by asking for a shared one without waiting. Such locks
// belong to the open file, not the process, so a recorder in this same process is noticed too. A
// file that cannot be opened counts as not live.
bool is_live(const fs::path& batch_file) {
#ifndef _WIN32
    const int fd = ::open(batch_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    return !free;
#else
    (void)batch_file;
    return false;
#endif
}

// Makes created and renamed names in the folder durable. Failures are not reported.
void sync_folder(const fs::path& folder) {
#ifndef _WIN32
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    (void)folder;
#endif
}

// A cheap fingerprint: the size, the first 64 KiB and up to 64 KiB of the end, so a change
// confined to the middle of a large file goes unnoticed. Gives an empty string when the file
// cannot be read.
std::string head_tail_digest(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(in.tellg());
    constexpr std::uint64_t part = 64 * 1024;
    std::string bytes(8, '\0');
    // The size goes in lowest byte first, so 258 starts with the bytes 2 and 1. Files of different
    // length thus hash different input.
    for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(size >> (8 * i));
    const auto read = [&](std::uint64_t offset, std::uint64_t length) {
        std::string chunk(static_cast<std::size_t>(length), '\0');
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(chunk.data(), static_cast<std::streamsize>(length));
        bytes += chunk;
    };
    read(0, std::min(size, part));
    // The tail never overlaps the head. At 100 KiB it starts at 64 KiB and is 36 KiB long,
    // covering the whole file; at 1024 KiB it starts at 960 KiB and is 64 KiB long.
    if (size > part) read(std::max(part, size - part), std::min(part, size - part));
    if (!in) return {};
    return sha256(bytes);
}

// Returns the 32 raw bytes of the digest, not hexadecimal text.
std::string sha256(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace detail

namespace {

struct BatchFile {
    std::uint64_t id = 0;
    fs::path path;
    std::vector<fs::path> kept;
};

// Folder order is arbitrary, so a kept file may turn up before its batch file; grouping by id
// joins them. The map is sorted by id, giving oldest first, which prune() and list() rely on.
// Since it also deletes, callers hold the folder lock.
std::map<std::uint64_t, BatchFile> batch_files(const fs::path& folder) {
    std::map<std::uint64_t, BatchFile> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        bool kept = false;
        const auto id = batch_id_of(it->path().filename().string(), &kept);
        if (!id) continue;
        BatchFile& f = out[*id];
        f.id = *id;
        if (kept) f.kept.push_back(it->path());
        else f.path = it->path();
    }
    // Kept files whose batch file is gone belong to nothing.
    for (auto it = out.begin(); it != out.end();) {
        if (it->second.path.empty()) {
            for (const auto& k : it->second.kept) fs::remove(k, ec);
            it = out.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

std::string stamp() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return std::to_string(ms);
}

// Moves a batch file and its kept files into "damaged", under names no later batch takes.
void set_aside(const fs::path& folder, const BatchFile& f) {
    std::error_code ec;
    const fs::path damaged = folder / "damaged";
    fs::create_directories(damaged, ec);
    // One suffix for the whole batch keeps its pieces recognisable as a set: "batch-00000007.sjl"
    // becomes "batch-00000007.sjl.1234" for a stamp of 1234.
    const std::string suffix = "." + stamp();
    fs::rename(f.path, damaged / (f.path.filename().string() + suffix), ec);
    for (const auto& k : f.kept) fs::rename(k, damaged / (k.filename().string() + suffix), ec);
    sync_folder(folder);
}

// A kept file counts at its full length even when it is a hard link. One whose size cannot be read
// is left out.
std::uint64_t bytes_of(const BatchFile& f) {
    std::error_code ec;
    std::uint64_t total = fs::file_size(f.path, ec);
    for (const auto& k : f.kept) {
        const auto n = fs::file_size(k, ec);
        if (!ec) total += n;
    }
    return total;
}

// Reads one batch file; repairs a tail cut by a crash, sets damage aside. Nothing when unusable.
std::optional<ParsedFile> load(const fs::path& folder, const BatchFile& f, bool with_chunks,
                               std::vector<std::string>& notes) {
    ParsedFile parsed = parse_batch_file(f.path, with_chunks);
    const bool live = is_live(f.path);
    if (parsed.state == ParsedFile::State::Damaged || parsed.state == ParsedFile::State::Newer) {
        if (live) return std::nullopt;  // the recorder's next append settles it
        notes.push_back("set aside " + f.path.filename().string() + ": " + parsed.reason);
        set_aside(folder, f);
        return std::nullopt;
    }
    if (parsed.state == ParsedFile::State::TornTail && !live) {
        // The cut append never took effect: the change it described was not made.
        std::error_code ec;
        // Not even the header is whole, so there is nothing to list or undo, and the kept files go
        // with it.
        if (parsed.records.empty()) {
            fs::remove(f.path, ec);
            for (const auto& k : f.kept) fs::remove(k, ec);
            return std::nullopt;
        }
        fs::resize_file(f.path, parsed.valid_size, ec);
    }
    // A recorder that has created its file but not finished its first append has no records yet;
    // its batch is passed over for now.
    if (parsed.records.empty()) return std::nullopt;
    return parsed;
}

// Takes the first record as the header, so the caller must have checked that there is one. Files
// are counted by distinct number: entries for 0, 1 and 0 make 2. A bad payload throws FormatError,
// which callers answer by setting the batch aside.
BatchInfo info_of(const ParsedFile& parsed, const BatchFile& f) {
    BatchInfo info = decode_header(parsed.records.front().payload);
    std::set<std::uint32_t> files;
    for (const auto& r : parsed.records) {
        if (r.type == RecordType::Entry) files.insert(decode_entry(r.payload).file);
    }
    info.file_count = files.size();
    // Records only: a running recorder's unused room is no part of the batch.
    std::error_code ec;
    // Swaps the batch file's length for its valid part: a 263144-byte file with 1000 valid bytes
    // and a 500-byte kept file gives 263644 - 263144 + 1000 = 1500.
    info.bytes = bytes_of(f) - fs::file_size(f.path, ec) + parsed.valid_size;
    return info;
}

}  // namespace

// Looks through the damaged folder too, so the id of a batch set aside is not given out again
// while its files remain there. The first id is 1, which leaves 0 free to mean that a batch undoes
// nothing.
std::uint64_t detail::next_batch_id(const fs::path& folder) {
    std::uint64_t top = 0;
    for (const fs::path& dir : {folder, folder / "damaged"}) {
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (const auto id = batch_id_of(it->path().filename().string())) top = std::max(top, *id);
            // Set-aside names carry a time stamp after the batch file's own name.
            const std::string name = it->path().filename().string();
            const auto dot = name.find(".sjl.");
            // In "batch-00000007.sjl.1234" the match is at 14, and the first 18 characters form
            // the plain name, which gives 7.
            if (dot != std::string::npos) {
                if (const auto id = batch_id_of(name.substr(0, dot + 4))) top = std::max(top, *id);
            }
        }
    }
    return top + 1;
}

// Removes the oldest batches until both the count and the total size fit. room is the number of
// batches the caller is about to add. Expects the folder lock to be held.
void detail::prune(const fs::path& folder, std::size_t room) {
    auto files = batch_files(folder);
    std::uint64_t total = 0;
    std::map<std::uint64_t, std::uint64_t> sizes;
    for (const auto& [id, f] : files) total += sizes[id] = bytes_of(f);
    for (auto it = files.begin(); it != files.end(); ++it) {
        // Counts the files from this one onward plus the room: with 10 files, the third one
        // reached and room 1, that is 10 - 2 + 1 = 9.
        if (files.size() - std::distance(files.begin(), it) + room <= MAX_BATCHES && total <= SIZE_CAP_BYTES) break;
        // A recorder is still appending to this file, so it stays whatever its size.
        if (is_live(it->second.path)) continue;
        std::error_code ec;
        fs::remove(it->second.path, ec);
        for (const auto& k : it->second.kept) fs::remove(k, ec);
        total -= sizes[it->first];
    }
}

ChangeJournal::ChangeJournal(fs::path folder) : folder_(std::move(folder)) {}

fs::path ChangeJournal::default_folder() { return user_data_dir() / "journal"; }

// Returns the batches oldest first. This is more than a read: loading may trim files or set them
// aside, and notes_ collects what was set aside.
std::vector<BatchInfo> ChangeJournal::list() {
    std::vector<BatchInfo> out;
    std::error_code ec;
    // Tested before locking, because the lock file would have no folder to go in.
    if (!fs::is_directory(folder_, ec)) return out;
    const FolderLock lock(folder_);
    for (const auto& [id, f] : batch_files(folder_)) {
        const auto parsed = load(folder_, f, false, notes_);
        if (!parsed) continue;
        try {
            BatchInfo info = info_of(*parsed, f);
            // Batches refer to each other by id, so a file whose name and header disagree cannot
            // be used.
            if (info.id != id) throw FormatError("its header names another batch");
            info.live = is_live(f.path);
            out.push_back(std::move(info));
        } catch (const FormatError& e) {
            notes_.push_back("set aside " + f.path.filename().string() + ": " + e.what());
            set_aside(folder_, f);
        }
    }
    // Newest first: an undo that is itself not undone gives back the batch it undid.
    std::set<std::uint64_t> undone;
    // Say batch 2 undoes 1 and batch 3 undoes 2. Going backwards, 3 stands and marks 2 as undone;
    // 2 then no longer counts, so 1 is in effect again.
    for (auto it = out.rbegin(); it != out.rend(); ++it) {
        it->undone = undone.count(it->id) > 0;
        if (!it->undone && it->command == BatchCommand::Undo && it->undoes) undone.insert(it->undoes);
    }
    return out;
}

// Skips undo batches, batches already undone and those that touched no file. It must not take the
// folder lock itself, since list() does.
std::optional<BatchInfo> ChangeJournal::newest_undoable() {
    const auto all = list();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (!it->undone && it->command != BatchCommand::Undo && it->file_count > 0) return *it;
    }
    return std::nullopt;
}

// Gives nothing for a missing folder, an unknown id or an unusable batch; in the last case notes_
// may tell why.
std::optional<BatchContent> ChangeJournal::read(std::uint64_t id) {
    std::error_code ec;
    if (!fs::is_directory(folder_, ec)) return std::nullopt;
    const FolderLock lock(folder_);
    const auto files = batch_files(folder_);
    const auto found = files.find(id);
    if (found == files.end()) return std::nullopt;
    const auto parsed = load(folder_, found->second, true, notes_);
    if (!parsed) return std::nullopt;
    BatchContent out;
    try {
        out.info = info_of(*parsed, found->second);
        if (out.info.id != id) throw FormatError("its header names another batch");
        out.info.live = is_live(found->second.path);
        // Chunks are collected in file order, so a position in this list equals the index the
        // recorder gave the chunk and the deltas refer to. Reordering or skipping one would break
        // them.
        for (const auto& r : parsed->records) {
            if (r.type == RecordType::Entry) out.entries.push_back(decode_entry(r.payload));
            if (r.type == RecordType::Chunk) out.chunks.push_back(r.payload);
        }
    } catch (const FormatError& e) {
        notes_.push_back("set aside " + found->second.path.filename().string() + ": " + e.what());
        set_aside(folder_, found->second);
        return std::nullopt;
    }
    return out;
}

}  // namespace sorvana::core::journal
