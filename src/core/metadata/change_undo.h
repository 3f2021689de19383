// Undoing a batch of the change journal: every file the batch changed gets its name and its
// exact bytes from before back, newest change first. A file that is gone or was changed since
// (by another program, or by a later batch that is not undone) is skipped with a message naming
// it; the rest is restored. The undo is itself a journaled batch, so it can be undone in turn.
// Writes files: GUI thread (or the command's thread).
#pragma once

#include "core/journal/change_journal.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorvana::core {

struct UndoFileOutcome {
    enum class Result {
        Restored,         // name and content are as before the batch
        AlreadyAsBefore,  // the batch never got to change it (it failed or was cut by a crash)
        Skipped,          // left as it is; `message` says why
    };
    Result result = Result::Restored;
    std::filesystem::path path_before_undo;  // where the file was when the undo began
    std::filesystem::path path_after_undo;   // where it is now
    bool content_restored = false;           // its bytes were rewritten (tags changed back)
    std::string message;
};

struct UndoReport {
    std::optional<journal::BatchInfo> batch;  // the batch undone
    std::optional<std::uint64_t> undo_batch;  // the batch that records this undo
    std::vector<UndoFileOutcome> files;
    std::string refusal;  // set when nothing was tried: why
    std::size_t count(UndoFileOutcome::Result result) const;
};

// Undoes batch `id`, or the newest batch that is neither undone nor an undo itself.
UndoReport undo_batch(journal::ChangeJournal& journal, std::optional<std::uint64_t> id = std::nullopt);

}  // namespace sorvana::core
