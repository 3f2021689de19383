// The change journal: every command that changes the user's files records one batch before the
// first file changes, enough to give back each file's name and its exact bytes from before (the
// tags with every item and the tag version). Batches live in the data folder, one file each,
// written with an fsync before the change they describe. Reading never fails the program: a
// damaged or newer batch file is set aside and reading goes on. Any thread; one process may
// read while another records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvana::core::journal {

// The command a batch came from; its code is stored, its name shown.
enum class BatchCommand {
    AutoFix,        // tags and pattern names after an analysis
    WriteTags,      // write or re-tag
    RemoveTags,
    EditTrack,      // the track dialog
    BatchTags,
    BatchCover,
    BatchRename,
    Rename,         // a pattern rename, a typed name or the return to the first name
    CopyMove,       // a copy that replaced a file, or a move
    ScriptedTags,   // sorvana-cli tags --set
    Undo,
};

struct CommandText {
    BatchCommand command;
    std::string_view code;  // stored and printed by the CLI
    std::string_view name;  // shown in the window
};
inline constexpr CommandText COMMAND_TEXTS[] = {
    {BatchCommand::AutoFix, "auto-fix", "Tự động ghi tag và đổi tên"},
    {BatchCommand::WriteTags, "write-tags", "Ghi tag"},
    {BatchCommand::RemoveTags, "remove-tags", "Xóa toàn bộ tag"},
    {BatchCommand::EditTrack, "edit-track", "Sửa thông tin bài"},
    {BatchCommand::BatchTags, "batch-tags", "Sửa tag hàng loạt"},
    {BatchCommand::BatchCover, "batch-cover", "Đổi ảnh bìa hàng loạt"},
    {BatchCommand::BatchRename, "batch-rename", "Đổi tên hàng loạt"},
    {BatchCommand::Rename, "rename", "Đổi tên file"},
    {BatchCommand::CopyMove, "copy-move", "Chép/chuyển file"},
    {BatchCommand::ScriptedTags, "tags", "Sửa tag (dòng lệnh)"},
    {BatchCommand::Undo, "undo", "Hoàn tác"},
};
std::string_view command_code(BatchCommand command);
std::string_view command_name(BatchCommand command);
std::optional<BatchCommand> command_from_code(std::string_view code);

// Enough of a file's identity to tell whether it is still the one a batch left behind.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileIdentity&) const = default;
    bool same_inode(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
};
// Nothing when the path names no file (symbolic links are followed).
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

// One change to one file, in the order the batch made them.
struct JournalEntry {
    enum class Kind : std::uint8_t {
        Content = 1,  // the bytes changed in place (tags)
        Rename = 2,   // moved from `path` to `to` (a rename, or a move to another folder or disk)
        Replace = 3,  // the file at `path` was replaced by another file; the old one is kept
    };
    Kind kind = Kind::Content;
    std::uint32_t file = 0;  // the same number for every change of one file in the batch
    std::filesystem::path path;
    std::filesystem::path to;
    FileIdentity before;       // the file as the change found it
    FileIdentity after;        // Content, Replace: the file the change left
    // Content: written_digest() of the bytes the write put there; Replace: SHA-256 of the new
    // file; Rename: head_tail_digest() of the file moved.
    std::string after_digest;
    std::string delta;         // Content: how to rebuild the bytes from before (file_delta_internal.h)
    std::string kept;          // Replace: file name, in the journal folder, of the replaced file
};

struct BatchInfo {
    std::uint64_t id = 0;
    std::int64_t created_ms = 0;  // Unix time in milliseconds
    BatchCommand command = BatchCommand::WriteTags;
    std::string label;           // what the window's status line named
    std::string program;         // "sorvana" or "sorvana-cli"
    std::uint64_t undoes = 0;    // Undo: the batch it undid
    std::size_t file_count = 0;  // files the batch changed
    std::uint64_t bytes = 0;     // size of its files in the journal
    bool undone = false;         // a later undo (not itself undone) gave its files back
    bool live = false;           // still being recorded by a running command
};

// Every batch, its entries and the stored chunks of the bytes from before.
struct BatchContent {
    BatchInfo info;
    std::vector<JournalEntry> entries;
    std::vector<std::string> chunks;
};

inline constexpr std::size_t MAX_BATCHES = 50;
// Older batches go first once the journal holds more (covers dominate); the newest always stays.
inline constexpr std::uint64_t SIZE_CAP_BYTES = 256ull << 20;

class ChangeJournal {
public:
    explicit ChangeJournal(std::filesystem::path folder);
    // "journal" in the user's data folder.
    static std::filesystem::path default_folder();
    const std::filesystem::path& folder() const { return folder_; }

    // Oldest first. Damaged and newer batch files are set aside into "damaged" (notes() says
    // which); a batch whose last append was cut by a crash keeps what was whole.
    std::vector<BatchInfo> list();
    // The newest batch that is neither undone nor an undo itself.
    std::optional<BatchInfo> newest_undoable();
    // Nothing when there is no such batch or it cannot be read (then it is set aside).
    std::optional<BatchContent> read(std::uint64_t id);
    // What reading found wrong since the journal was opened, one English line each.
    const std::vector<std::string>& notes() const { return notes_; }

private:
    std::filesystem::path folder_;
    std::vector<std::string> notes_;
};

}  // namespace sorvana::core::journal
