// Planning a rule-based rename of many tracks: safe names, no collisions within the batch or
// with files on disk. Touches no file; GUI thread.
#include "core/metadata/batch_rename.h"
#include "core/metadata/metadata_internal.h"
#include "core/metadata/safe_files.h"

#include "core/camelot/camelot.h"
#include "dsp/rounding.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <unordered_set>

namespace sorvana::core {

using namespace detail;

namespace fs = std::filesystem;

namespace {

std::string replace_all(std::string text, const std::string& find, const std::string& with) {
    // An empty search text would match at every position without moving `pos` on, and the loop
    // would never end.
    if (find.empty()) return text;
    std::string out;
    size_t pos = 0;
    // The search goes on behind each match in the source text, so inserted text is not searched
    // again: "a" replaced by "aa" turns "aba" into "aabaa".
    for (size_t hit; (hit = text.find(find, pos)) != std::string::npos; pos = hit + find.size()) {
        out.append(text, pos, hit - pos);
        out += with;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

// Fills the tokens in one pass, so braces inside a value are not expanded. A token with an unknown
// name is dropped, just like one whose value is empty.
std::string fill_template(const std::string& tpl, const std::map<std::string, std::string>& values) {
    static const QRegularExpression token(QStringLiteral("\\{([A-Za-z_]+)\\}"));
    // Matches a separator that is followed by another one or by the end, which is what an empty
    // value leaves behind: "A -  - T" becomes "A - T". It runs on the filled text, so separators
    // inside values are affected too.
    static const QRegularExpression dangling_separator(QStringLiteral("\\s*[-–—|]\\s*(?=[-–—|]|$)"),
                                                       QRegularExpression::UseUnicodePropertiesOption);
    const QString text = QString::fromStdString(tpl);
    QString out;
    qsizetype last = 0;
    for (auto it = token.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        // The token is lowercased before the lookup, so {Title} works, and the keys of `values`
        // must be lower case.
        const auto value = values.find(m.captured(1).toLower().toStdString());
        if (value != values.end()) out += QString::fromStdString(value->second);
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out.replace(dangling_separator, QStringLiteral(" ")).toStdString();
}

EditableMetadata tags_or_empty(const fs::path& path) {
    try {
        return read_editable_metadata(path);
    } catch (const std::exception&) {
        return {};  // unreadable tags plan as empty fields
    }
}

}  // namespace

std::string detail::sanitize_filename_stem(const std::string& raw, const std::string& fallback) {
    static const QRegularExpression spaces(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    std::string stem = strip_spaces_and_dots(replace_forbidden(raw));
    // Collapsing may turn a Unicode space at either end into a plain one, so the ends are stripped
    // again.
    stem = strip_spaces_and_dots(QString::fromStdString(stem).replace(spaces, QStringLiteral(" ")).toStdString());
    // The fallback is only stripped, not cleared of forbidden characters, so it should already be
    // a usable stem, such as the track's current one.
    if (stem.empty()) stem = strip_spaces_and_dots(fallback);
    if (stem.empty()) stem = "Track";
    // Checked last, because stripping or the fallback may be what yields a reserved name.
    if (is_reserved_name(stem)) stem = "_" + stem;
    return stem;
}

std::map<std::string, std::string> detail::batch_template_values(const TrackResult& track, const BatchRenameSpec& spec,
                                                                 int number, const EditableMetadata& metadata) {
    const std::string stem = path_text(track.path.stem());
    const std::string title = trimmed(metadata.title);
    std::string key = track.camelot;
    if (spec.key_format == KeyFormat::Musical) key = rename_key_text(track, spec.key_format, false);
    return {
        {"filename", stem},
        {"title", title.empty() ? stem : title},
        {"artist", trimmed(metadata.artist)},
        {"album", trimmed(metadata.album)},
        {"genre", trimmed(metadata.genre)},
        {"year", trimmed(metadata.year)},
        {"bpm", track.bpm ? std::to_string(dsp::round_to_int(*track.bpm)) : std::string()},
        {"key", key},
        {"energy", track.energy ? std::to_string(*track.energy) : std::string()},
        {"number", std::to_string(number)},
    };
}

fs::path build_batch_rename_path(const TrackResult& track, const BatchRenameSpec& spec, int number,
                                 const std::optional<EditableMetadata>& metadata) {
    const std::string stem = path_text(track.path.stem());
    // Called only by the number and template modes, so prefix, suffix and replace do not open the
    // file to read its tags.
    const auto values = [&] {
        return batch_template_values(track, spec, number, metadata ? *metadata : tags_or_empty(track.path));
    };
    std::string raw;
    if (spec.mode == "prefix") {
        // With the token the stem goes where it stands, "[{filename}]" giving "[Song]"; without it
        // "DJ " simply goes in front, giving "DJ Song".
        raw = spec.prefix.find("{filename}") != std::string::npos ? replace_all(spec.prefix, "{filename}", stem)
                                                                   : spec.prefix + stem;
    } else if (spec.mode == "suffix") {
        raw = spec.suffix.find("{filename}") != std::string::npos ? replace_all(spec.suffix, "{filename}", stem)
                                                                   : stem + spec.suffix;
    } else if (spec.mode == "replace") {
        raw = replace_all(stem, spec.find, spec.replace);
    } else if (spec.mode == "number") {
        // A width of 0 stands for the default of 3, and others are held within 1 to 6. Number 7
        // then becomes "007", while 1234 keeps all its digits.
        const int width = std::clamp(spec.number_width == 0 ? 3 : spec.number_width, 1, 6);
        std::string digits = std::to_string(number);
        if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
        raw = digits + " - " + values().at("title");
    } else {
        // Any mode not named above also ends here, and a blank template acts as "{title}".
        std::string tpl = trimmed(spec.template_text);
        if (tpl.empty()) tpl = "{title}";
        raw = fill_template(tpl, values());
    }
    // Only the stem is sanitised; the folder and the extension stay as they are. If nothing usable
    // is left of `raw`, the current stem is used.
    return track.path.parent_path() /
           path_from_text(sanitize_filename_stem(raw, stem) + path_text(track.path.extension()));
}

BatchRenamePlan plan_batch_rename(const std::vector<TrackResult>& tracks, const BatchRenameSpec& spec) {
    std::unordered_set<std::string> occupied;
    // Every current path counts as taken, even that of a track that is itself about to move. No
    // planned name therefore depends on another rename having been done first, and two tracks
    // swapping names get counters instead.
    for (const auto& t : tracks) occupied.insert(safe_files::canonical_text(t.path));
    BatchRenamePlan plan;
    plan.reserve(tracks.size());
    int number = 0;
    for (const auto& track : tracks) {
        fs::path destination = build_batch_rename_path(track, spec, ++number);
        // A track that keeps its name skips the search, since its own path is in `occupied` and
        // would count as a collision.
        if (safe_files::canonical_text(destination) != safe_files::canonical_text(track.path)) {
            const std::string stem = path_text(destination.stem());
            const std::string ext = path_text(destination.extension());
            fs::path candidate = destination;
            for (long long n = 2;
                 occupied.count(safe_files::canonical_text(candidate)) || safe_files::occupied(candidate, track.path); ++n) {
                // Each try starts from the wished stem, so counters do not pile up: "Song", "Song
                // (2)", "Song (3)".
                candidate = destination.parent_path() / path_from_text(stem + " (" + std::to_string(n) + ")" + ext);
            }
            destination = candidate;
        }
        // Reserves the name for the rest of the batch: of two tracks that both want a free "Song",
        // the earlier gets it and the later gets "Song (2)".
        occupied.insert(safe_files::canonical_text(destination));
        // Unchanged tracks are added too, so the plan has one entry for each track, in input
        // order.
        plan.emplace_back(track, destination);
    }
    return plan;
}

}  // namespace sorvana::core
