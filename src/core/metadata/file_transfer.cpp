/*
 * Copies, moves and deletes files so that a new name appears only once its contents are complete.
 * A copy is built as a temporary file in the target's folder, then renamed over the old file or to
 * a free counter name. A move first tries a single rename and falls back to a copy, after which
 * the source is removed. Replacements and moves are noted in the journal before the target name is
 * taken.
 */
#include "core/metadata/file_transfer.h"

#include "core/base/atomic_file.h"
#include "core/journal/batch_recorder.h"
#include "core/metadata/safe_files.h"
#include "core/models/track_result.h"
#include "core/models/user_error.h"
#include "core/models/user_messages.h"

#include <cerrno>
#include <system_error>

namespace sorvana::core {

namespace fs = std::filesystem;

namespace {

// Makes two spellings of a path comparable. Links are followed as far as the path exists, so a
// target not yet created works too; on an error only the text is normalised.
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    fs::path out = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : out;
}

// Looks at the name itself without following a link, so a dangling symbolic link counts as taken.
bool exists_at(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Only the last extension is split off: a.b.mp3 with n = 2 gives a.b (2).mp3.
fs::path counter_name(const fs::path& destination, long long n) {
    return destination.parent_path() /
           path_from_text(path_text(destination.stem()) + " (" + std::to_string(n) + ")" + path_text(destination.extension()));
}

// `what`: the message of the command, given the system's text.
void require_file(const fs::path& source, std::string (*what)(std::string_view)) {
    std::error_code ec;
    if (!fs::exists(source, ec)) throw UserError(what(std::generic_category().message(ENOENT)));
    if (fs::is_directory(source, ec)) throw UserError(what(std::generic_category().message(EISDIR)));
}

// Places a finished temporary file under the first free name from `destination` on; another
// program taking a name between the check and the rename only moves it to the next counter.
fs::path place_at_free_name(const fs::path& temp, const fs::path& destination) {
    fs::path target = available_copy_destination(destination);
    for (long long n = 2;; ++n) {
        try {
            safe_files::rename_no_replace(temp, target);
            return target;
        } catch (const UserError&) {
            // When the target is still free, the rename failed for a reason other than a taken
            // name, and more names would not help. The limit ends an endless race. Either way the
            // temporary file goes, since this function has taken charge of it.
            if (!exists_at(target) || n > 10000) {
                safe_files::remove_quietly(temp);
                throw;
            }
        }
        target = available_copy_destination(counter_name(destination, n));
    }
}

}  // namespace

fs::path available_copy_destination(const fs::path& destination) {
    if (!exists_at(destination)) return destination;
    for (long long n = 2;; ++n) {
        const fs::path candidate = counter_name(destination, n);
        if (!exists_at(candidate)) return candidate;
    }
}

bool same_file(const fs::path& a, const fs::path& b) {
    if (resolved(a) == resolved(b)) return true;
    std::error_code ec;
    // Catches hard links, whose resolved paths differ. An error, such as a missing target, counts
    // as not the same file.
    return fs::equivalent(a, b, ec);
}

void copy_file_exact(const fs::path& source, const fs::path& target, bool overwrite) {
    require_file(source, messages::copy_failed);
    if (same_file(source, target)) throw UserError(messages::copy_failed(std::generic_category().message(EEXIST)));
    if (!overwrite && exists_at(target)) throw UserError(messages::copy_failed(std::generic_category().message(EEXIST)));
    const fs::path temp = safe_files::make_temp_copy(source, target.parent_path());
    try {
        if (overwrite) {
            // Noted first, while the old contents can still be read under the target's name.
            journal::note_replace(target, temp);
            replace_file_atomically(temp, target);
        } else {
            safe_files::rename_no_replace(temp, target);
        }
    } catch (...) {
        safe_files::remove_quietly(temp);
        throw;
    }
}

fs::path copy_into_folder(const fs::path& source, const fs::path& folder) {
    require_file(source, messages::copy_failed);
    const fs::path temp = safe_files::make_temp_copy(source, folder);
    return place_at_free_name(temp, folder / source.filename());
}

std::optional<fs::path> move_into_folder(const fs::path& source, const fs::path& folder) {
    require_file(source, messages::move_failed);
    // Without this check the file would find its own name taken, and song.mp3 would become song
    // (2).mp3 in place.
    if (resolved(source.parent_path()) == resolved(folder)) return std::nullopt;
    const fs::path destination = folder / source.filename();

    // Same file system: one rename to the first free name.
    try {
        const fs::path target = available_copy_destination(destination);
        journal::note_rename(source, target);
        safe_files::rename_no_replace(source, target);
        return resolved(target);
    } catch (const UserError&) {
        if (!exists_at(source)) throw;
        // Another file system, or the name was taken meanwhile: the copy below says what fails.
    }

    // Another file system (or a name race): a synced copy first, the source removed last.
    const fs::path temp = safe_files::make_temp_copy(source, folder);
    try {
        safe_files::sync_file(temp);
    } catch (...) {
        safe_files::remove_quietly(temp);
        throw;
    }
    journal::note_rename(source, available_copy_destination(destination));
    const fs::path target = place_at_free_name(temp, destination);
    std::error_code ec;
    if (!fs::remove(source, ec) || ec) {
        safe_files::remove_quietly(target);
        throw UserError(messages::move_failed(ec ? ec.message() : std::generic_category().message(ENOENT)));
    }
    return resolved(target);
}

void delete_file(const fs::path& path) {
    std::error_code ec;
    // fs::remove would also delete an empty directory, so directories are refused first. A link to
    // a directory passes, and only the link is removed.
    if (fs::is_directory(fs::symlink_status(path, ec)))
        throw UserError(messages::delete_failed(std::generic_category().message(EISDIR)));
    const bool removed = fs::remove(path, ec);
    if (ec) throw UserError(messages::delete_failed(ec.message()));
    if (!removed) throw UserError(messages::delete_failed(std::generic_category().message(ENOENT)));
}

}  // namespace sorvana::core
