/*
 * Applies an analysis to a file in two steps, tags first and then the name, and keeps each step's
 * exception as text so that the other step still runs. Both steps work on the same TrackResult:
 * its path is read before and after them, and its status and error are set last. The remaining
 * functions recover the stem a file had before a pattern name was put on it; passed to auto_fix as
 * `base_stem`, it keeps a second run from wrapping the pattern around its own result.
 */
#include "core/metadata/auto_fix.h"
#include "core/metadata/serato_grid.h"

#include "core/metadata/analysis_tags.h"
#include "core/metadata/rename.h"

#include <algorithm>
#include <array>
#include <exception>

namespace sorvana::core {

namespace {

namespace fs = std::filesystem;

// "Name (2)" -> "Name": the collision counter a rename may have added.
std::optional<std::string> without_counter(const std::string& stem) {
    // A counter takes at least four characters, so "Name (2)" passes with 8 >= 4 + 4 and "Name ()"
    // with 7 does not. The last " (" counts: "Name (2) (3)" loses only " (3)".
    const auto open = stem.rfind(" (");
    if (open == std::string::npos || stem.size() < open + 4 || stem.back() != ')') return std::nullopt;
    const bool digits = std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(open) + 2, stem.end() - 1,
                                    [](unsigned char c) { return c >= '0' && c <= '9'; });
    if (!digits) return std::nullopt;
    return stem.substr(0, open);
}

bool names_match(const std::string& stem, const std::string& built) {
    // The exact comparison comes first, so a built name that itself ends in a counter still
    // matches.
    if (stem == built) return true;
    const auto base = without_counter(stem);
    return base && *base == built;
}

}  // namespace

bool AutoFixOutcome::renamed() const { return !paths_equal(old_path, new_path); }

std::string AutoFixOutcome::error_text() const {
    std::string joined;
    for (const std::string& error : errors) joined += (joined.empty() ? "" : "; ") + error;
    return joined;
}

AutoFixOutcome auto_fix(TrackResult& analyzed, const AutoFixOptions& options,
                        const std::optional<std::string>& base_stem) {
    AutoFixOutcome outcome;
    outcome.old_path = analyzed.path;
    if (options.write_tags) {
        try {
            write_tags(analyzed, options.energy_target, options.tag_style);
            if (options.serato_grid) {
                write_serato_beatgrid(analyzed.path, analyzed.grid_segments,
                                      analyzed.quality.duration ? analyzed.quality.duration : analyzed.duration);
            }
            // Reached only when the beat grid, if asked for, went through as well.
            outcome.tags_written = true;
        } catch (const std::exception& e) {
            outcome.errors.push_back(std::string("Tag: ") + e.what());
        }
    }
    if (options.pattern) {
        try {
            rename_track(analyzed, *options.pattern, options.zero_pad, base_stem, options.key_format);
            outcome.rename_checked = true;
        } catch (const std::exception& e) {
            outcome.errors.push_back(std::string("Tên file: ") + e.what());
        }
    }
    outcome.new_path = analyzed.path;
    if (outcome.ok()) {
        // Replaces the status that write_tags set on its own: a pattern without tags gives
        // AutoFixedName, both together AutoFixed.
        analyzed.status = !options.pattern      ? TrackStatus::AutoFixedTags
                          : !options.write_tags ? TrackStatus::AutoFixedName
                                                : TrackStatus::AutoFixed;
        analyzed.error.clear();
    } else {
        analyzed.status = TrackStatus::AutoFixIncomplete;
        analyzed.error = outcome.error_text();
    }
    return outcome;
}

// `previous` must hold the results the current name was built with; with a newer BPM or key the
// rebuilt names would differ and the current stem would be returned.
std::string auto_rename_base(const TrackResult& previous) {
    const std::string stem = path_text(previous.path.stem());
    if (!previous.analyzed() || !previous.original_path) return stem;
    const std::string original_stem = path_text(previous.original_path->stem());
    for (const KeyFormat format : {KeyFormat::Camelot, KeyFormat::Musical}) {
        for (const RenamePattern& pattern : PATTERNS) {
            for (const bool zero_pad : {false, true}) {
                try {
                    const std::string built = path_text(
                        build_renamed_path(previous, std::string(pattern.label), zero_pad, original_stem, format).stem());
                    if (names_match(stem, built)) return original_stem;
                } catch (const std::exception&) {
                    // A record this pattern cannot name is simply not named by it.
                }
            }
        }
    }
    return stem;
}

std::optional<std::string> pattern_base_in_name(const TrackResult& result, const std::string& pattern, bool zero_pad,
                                                KeyFormat key_format) {
    const std::string stem = path_text(result.path.stem());
    // The whole stem is tried before the one without its counter. For the shape "{filename} - 8A",
    // "Song - 8A (2)" first yields the base "Song - 8", which does not rebuild the name; "Song -
    // 8A" then yields "Song".
    std::vector<std::string> candidates = {stem};
    if (auto base = without_counter(stem)) candidates.push_back(*base);
    // The pattern's shape with a marker for every {filename}: the literal text around the markers
    // tells how long the base is; rebuilding with that base confirms it.
    const std::string marker = "\x01";  // never part of a built name
    const std::string shape = path_text(build_renamed_path(result, pattern, zero_pad, marker, key_format).stem());
    const auto count = static_cast<std::size_t>(std::count(shape.begin(), shape.end(), '\x01'));
    const std::size_t literal = shape.size() - count;
    for (const std::string& candidate : candidates) {
        // A pattern without {filename} has no base to find, and testing count first also keeps the
        // remainder from dividing by zero. The size test keeps the unsigned subtraction from
        // wrapping and the base from being empty.
        if (count == 0 || candidate.size() <= literal || (candidate.size() - literal) % count != 0) continue;
        // Lengths are in bytes. With two markers around " - ", "Song - Song" gives (11 - 3) / 2 =
        // 4.
        const std::size_t length = (candidate.size() - literal) / count;
        const std::string base = candidate.substr(shape.find('\x01'), length);
        const std::string rebuilt = path_text(build_renamed_path(result, pattern, zero_pad, base, key_format).stem());
        if (rebuilt == candidate && !base.empty()) return base;
    }
    return std::nullopt;
}

}  // namespace sorvana::core
