/*
 * Carries out a list of file moves inside their folders, one file per step() call. The constructor
 * checks every move and fills holders_, which maps each name still in use to the entry using it.
 * step() then finishes an entry whose destination nobody else holds, or moves one file to a
 * temporary name when all that remain block each other. holders_ and each entry's current path
 * must change together, since the choice of the next entry rests on them.
 */
#include "core/metadata/batch_rename_run.h"

#include "core/journal/batch_recorder.h"
#include "core/metadata/safe_files.h"
#include "core/models/track_result.h"
#include "core/models/user_error.h"
#include "core/models/user_messages.h"

#include <random>
#include <unordered_set>

namespace sorvana::core {

namespace fs = std::filesystem;

namespace {

bool usable_name(const fs::path& destination) {
    const std::string name = path_text(destination.filename());
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && destination.has_stem();
}

void refuse(const fs::path& destination) {
    throw UserError(messages::batch_rename_refused(path_text(destination.filename())));
}

}  // namespace

// All sources are collected before the first destination is checked, so a destination held by a
// later entry is accepted: that file will have moved away by then.
BatchRenameRun::BatchRenameRun(std::vector<std::pair<fs::path, fs::path>> moves) {
    moves_.reserve(moves.size());
    for (auto& [from, to] : moves) moves_.push_back({from, from, std::move(to)});
    std::unordered_set<std::string> sources;
    for (size_t i = 0; i < moves_.size(); ++i) {
        const std::string key = safe_files::canonical_text(moves_[i].current);
        sources.insert(key);
        holders_.emplace(key, i);
    }
    std::unordered_set<std::string> destinations;
    for (const auto& m : moves_) {
        if (!usable_name(m.destination) || m.destination.parent_path() != m.current.parent_path()) refuse(m.destination);
        const std::string key = safe_files::canonical_text(m.destination);
        if (!destinations.insert(key).second) refuse(m.destination);
        if (!sources.count(key) && safe_files::occupied(m.destination, m.current)) refuse(m.destination);
    }
}

// With A → B and B → C, entry 0 is passed over because entry 1 holds B, and entry 1 is returned;
// once it finishes, B has no holder and entry 0 follows. An entry that holds its own destination
// is not blocked, which covers unchanged names.
std::optional<size_t> BatchRenameRun::next_unblocked() const {
    for (size_t i = cursor_; i < moves_.size(); ++i) {
        const Move& m = moves_[i];
        if (m.finished) continue;
        const auto holder = holders_.find(safe_files::canonical_text(m.destination));
        if (holder == holders_.end() || holder->second == i) return i;
    }
    return std::nullopt;
}

BatchRenameStep BatchRenameRun::finish(size_t index) {
    Move& m = moves_[index];
    BatchRenameStep out{index, BatchRenameStep::Outcome::Unchanged, m.current, {}};
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(m.current, ec))) {
        out.outcome = BatchRenameStep::Outcome::Failed;
        out.error = MISSING_FILE_MESSAGE;
    } else if (safe_files::canonical_text(m.current) != safe_files::canonical_text(m.destination)) {
        try {
            // Noted before the rename, so an interruption between the two still leaves a record;
            // the undo recognises a rename that never took place.
            journal::note_rename(m.current, m.destination);
            safe_files::rename_no_replace(m.current, m.destination);
            out.outcome = BatchRenameStep::Outcome::Renamed;
            out.path = m.destination;
        } catch (const std::exception& e) {
            out.outcome = BatchRenameStep::Outcome::Failed;
            out.error = e.what();
            // A file moved aside for a cycle gets its own name back.
            if (m.current != m.original) {
                try {
                    // The way back is journaled as a rename of its own. If it fails, out.path
                    // keeps the temporary name, where the file really is.
                    journal::note_rename(m.current, m.original);
                    safe_files::rename_no_replace(m.current, m.original);
                    out.path = m.original;
                } catch (const std::exception&) {
                }
            }
        }
    }
    // Needs the old current path, so it comes before the assignment below. A failed entry gives up
    // its claim too; otherwise the entries waiting for its name would stay blocked.
    holders_.erase(safe_files::canonical_text(m.current));
    m.current = out.path;
    m.finished = true;
    ++finished_;
    while (cursor_ < moves_.size() && moves_[cursor_].finished) ++cursor_;
    return out;
}

// Gives "song.mp3" a name such as ".song.rename-4821.mp3" in the same folder. The entry stays
// unfinished and keeps its destination; on failure its current path is unchanged, which is how
// step() notices.
void BatchRenameRun::move_aside(size_t index) {
    Move& m = moves_[index];
    thread_local std::mt19937 random{std::random_device{}()};
    const std::string stem = path_text(m.current.stem());
    const std::string ext = path_text(m.current.extension());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path aside = m.current.parent_path() /
                               path_from_text("." + stem + ".rename-" + std::to_string(random() % 1000000) + ext);
        if (safe_files::occupied(aside, m.current)) continue;
        try {
            journal::note_rename(m.current, aside);
            safe_files::rename_no_replace(m.current, aside);
        } catch (const std::exception&) {
            break;  // the final rename reports why
        }
        holders_.erase(safe_files::canonical_text(m.current));
        m.current = aside;
        holders_.emplace(safe_files::canonical_text(aside), index);
        return;
    }
}

// For A → B and B → A, the first call moves A aside and returns nothing, the second renames B to
// A, the third the temporary file to B. An empty result therefore doesn't mean the run is over;
// done() tells that.
std::vector<BatchRenameStep> BatchRenameRun::step() {
    if (done()) return {};
    if (const auto next = next_unblocked()) return {finish(*next)};
    // Every remaining destination is held by another remaining file: a cycle. Moving one
    // file aside frees its name for the file that wants it.
    const size_t first = cursor_;
    const fs::path before = moves_[first].current;
    move_aside(first);
    if (moves_[first].current == before) return {finish(first)};  // could not move aside: fails
    return {};
}

}  // namespace sorvana::core
