// Renaming one track: pattern names built from the analysis, typed names and the undo to the
// name the file had when it was added. The record changes only after the file system has
// renamed the file. GUI thread.
#include "core/metadata/rename.h"
#include "core/journal/batch_recorder.h"
#include "core/metadata/metadata_internal.h"
#include "core/metadata/safe_files.h"

#include "core/camelot/camelot.h"
#include "core/models/user_error.h"
#include "core/models/user_messages.h"
#include "dsp/rounding.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>

namespace sorvana::core {

using namespace detail;

namespace fs = std::filesystem;

namespace {

// Matches the same nine characters as replace_forbidden, but serves typed names, which are refused
// and not altered.
const QRegularExpression& forbidden_runs() {
    static const QRegularExpression re(QStringLiteral("[<>:\"/\\\\|?*]+"));
    return re;
}

// An unknown label falls back to the first pattern, so the caller gets a usable template and no
// error.
std::string_view template_of(const std::string& label) {
    for (const auto& p : PATTERNS) {
        if (p.label == label) return p.template_text;
    }
    return PATTERNS.front().template_text;
}

// Fills {name} placeholders in one pass, so that braces inside the values stay literal.
std::string fill(std::string_view tpl, const std::map<std::string, std::string>& values) {
    std::string out;
    size_t i = 0;
    while (i < tpl.size()) {
        const size_t open = tpl.find('{', i);
        // Without a complete pair of braces left, `i` stays at the start of the unread text, and
        // the append after the loop copies it literally.
        if (open == std::string_view::npos) break;
        const size_t close = tpl.find('}', open);
        if (close == std::string_view::npos) break;
        out.append(tpl.substr(i, open - i));
        const auto it = values.find(std::string(tpl.substr(open + 1, close - open - 1)));
        if (it != values.end()) {
            out += it->second;
        } else {
            // An unknown placeholder stays in the name, braces included.
            out.append(tpl.substr(open, close - open + 1));
        }
        i = close + 1;
    }
    out.append(tpl.substr(std::min(i, tpl.size())));
    return out;
}

// The extension is appended as text because replace_extension would take a dot in the stem for the
// start of an extension: "Vol. 2" would lose its " 2".
fs::path with_stem(const fs::path& path, const std::string& stem) {
    return path.parent_path() / path_from_text(stem + path_text(path.extension()));
}

}  // namespace

bool paths_equal(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
    // On Windows two names that differ only in letter case count as the same path, so callers see
    // no change between them.
    return QString::fromStdString(path_text(a)).compare(QString::fromStdString(path_text(b)), Qt::CaseInsensitive) == 0;
#else
    return a == b;
#endif
}

// Byte by byte: the nine characters are ASCII, which never occurs inside a multi-byte UTF-8
// character, and a name that is not UTF-8 at all (Latin-1 on Linux) keeps its other bytes.
std::string detail::replace_forbidden(const std::string& text) {
    // A whole run becomes one underscore: "a<>:b" gives "a_b".
    static constexpr std::string_view forbidden = "<>:\"/\\|?*";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (forbidden.find(text[i]) == std::string_view::npos) {
            out += text[i++];
            continue;
        }
        out += '_';
        while (i < text.size() && forbidden.find(text[i]) != std::string_view::npos) ++i;
    }
    return out;
}

// Only the ends are trimmed, so "..a.b. " gives "a.b". Text made up of nothing but spaces and dots
// gives an empty string.
std::string detail::strip_spaces_and_dots(const std::string& text) {
    const size_t begin = text.find_first_not_of(" .");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" .") - begin + 1);
}

std::string detail::clean_stem(const std::string& stem) {
    return detail::strip_spaces_and_dots(detail::replace_forbidden(stem));
}

// The whole name is compared, ignoring case: "con" matches, "concert" does not.
bool detail::is_reserved_name(const std::string& name) {
    const std::string upper = QString::fromStdString(name).toUpper().toStdString();
    return std::find(WINDOWS_RESERVED_NAMES.begin(), WINDOWS_RESERVED_NAMES.end(), upper) !=
           WINDOWS_RESERVED_NAMES.end();
}

std::string detail::rename_key_text(const TrackResult& track, KeyFormat key_format, bool zero_pad) {
    if (key_format == KeyFormat::Musical) {
        // The stored musical key wins. Without one it is derived from the Camelot code, and a code
        // that cannot be converted is used as it stands.
        if (!track.musical_key.empty()) return track.musical_key;
        try {
            const auto [root, mode] = from_camelot(track.camelot);
            return display_key(root, mode);
        } catch (const std::exception&) {
            return track.camelot;
        }
    }
    std::string key = track.camelot;
    if (zero_pad && key.size() >= 2) {
        // Everything before the last character is taken as the number: "8A" becomes "08A", while
        // "12B" and "08A" stay as they are. Nine digits at most always fit an int, so stoi cannot
        // overflow; a code with other characters there is left alone.
        const std::string number = key.substr(0, key.size() - 1);
        if (std::all_of(number.begin(), number.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }) &&
            number.size() <= 9) {
            const std::string digits = std::to_string(std::stoi(number));
            key = (digits.size() < 2 ? "0" + digits : digits) + key.back();
        }
    }
    return key;
}

fs::path build_renamed_path(const TrackResult& track, const std::string& pattern_label, bool zero_pad,
                            const std::optional<std::string>& base_stem, KeyFormat key_format) {
    if (!track.analyzed()) throw UserError(messages::NOT_ANALYSED);
    const std::string_view tpl = template_of(pattern_label);
    // A key text never carries a path separator into the name.
    const std::string key = replace_forbidden(rename_key_text(track, key_format, zero_pad));
    // Without base_stem the current name is the base, so repeating a rename repeats its additions:
    // "Song - 8A" under "{filename} - {key}" becomes "Song - 8A - 8A". Callers that rename again
    // pass the plain stem.
    const std::string base = clean_stem(base_stem ? *base_stem : path_text(track.path.stem()));
    // A missing tempo is written as 0 and a missing energy as an empty text, and the separators of
    // the template stay in either case.
    const std::map<std::string, std::string> values = {
        {"filename", base},
        {"key", key},
        {"bpm", std::to_string(track.bpm ? dsp::round_to_int(*track.bpm) : 0)},
        {"energy", track.energy ? std::to_string(*track.energy) : std::string()},
    };
    return with_stem(track.path, fill(tpl, values));
}

// Being given the file's own path counts as free, since the file cannot block itself.
fs::path detail::available_destination(const fs::path& destination, const fs::path& source) {
    if (paths_equal(destination, source) || !safe_files::occupied(destination, source)) return destination;
    const std::string stem = path_text(destination.stem());
    // Each candidate is built from the original stem, so counters do not pile up: "Song", then
    // "Song (2)", then "Song (3)".
    for (long long n = 2;; ++n) {
        const fs::path candidate = with_stem(destination, stem + " (" + std::to_string(n) + ")");
        // The file may keep a counter name it already has rather than move up to the next one.
        if (paths_equal(candidate, source) || !safe_files::occupied(candidate, source)) return candidate;
    }
}

fs::path rename_track(TrackResult& track, const std::string& pattern_label, bool zero_pad,
                      const std::optional<std::string>& base_stem, KeyFormat key_format) {
    const fs::path destination =
        available_destination(build_renamed_path(track, pattern_label, zero_pad, base_stem, key_format), track.path);
    if (!paths_equal(destination, track.path)) {
        // The journal entry needs the old path, so it is made before the record changes. If the
        // journal or the rename throws, path and status still describe the file as it is on disk.
        journal::note_rename(track.path, destination);
        safe_files::rename_no_replace(track.path, destination);
        track.path = destination;
        track.status = TrackStatus::Renamed;
    }
    return destination;
}

fs::path rename_track_to(TrackResult& track, const std::string& new_stem) {
    const std::string stem = trimmed(new_stem);
    if (stem.empty()) throw UserError(messages::EMPTY_NAME);
    // Unlike pattern names, a typed name is refused and not cleaned, so the user never gets a name
    // they did not type. The emptiness check above must come first, because back() needs at least
    // one character.
    if (stem.back() == '.' || stem.back() == ' ' || QString::fromStdString(stem).contains(forbidden_runs())) {
        throw UserError(messages::FORBIDDEN_NAME);
    }
    if (is_reserved_name(stem)) throw UserError(messages::RESERVED_NAME);
    const fs::path destination = with_stem(track.path, stem);
    // An unchanged name returns before the occupied check and leaves the status alone.
    if (paths_equal(destination, track.path)) return track.path;
    if (safe_files::occupied(destination, track.path)) {
        throw UserError(messages::name_taken(file_name_text(destination)));
    }
    journal::note_rename(track.path, destination);
    safe_files::rename_no_replace(track.path, destination);
    track.path = destination;
    track.status = TrackStatus::RenamedByUser;
    return destination;
}

fs::path undo_rename(TrackResult& track) {
    // With no original name recorded, or with the file already carrying it, there is nothing to
    // undo and the status stays as it was.
    if (!track.original_path || track.original_path->empty() || paths_equal(*track.original_path, track.path)) {
        return track.path;
    }
    const fs::path original = *track.original_path;
    if (safe_files::occupied(original, track.path)) {
        throw UserError(messages::cannot_restore_name(file_name_text(original)));
    }
    journal::note_rename(track.path, original);
    safe_files::rename_no_replace(track.path, original);
    // original_path is kept, so a later rename can be undone as well, while a second undo in a row
    // stops at the first check.
    track.path = original;
    track.status = TrackStatus::RenameUndone;
    return original;
}

}  // namespace sorvana::core
