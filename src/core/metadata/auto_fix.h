// Auto-fix: after an analysis, the key, BPM and energy go into the file's tags and the file is
// renamed after the chosen pattern, each step on its own so that a failure of one leaves the other
// done. The rule the window's queue and `sorvana-cli analyze` share. Writes the file on the thread
// it was handed to whole: the window's fix job, the GUI thread saving changes, the command's thread.
#pragma once

#include "core/metadata/analysis_tags.h"
#include "core/models/track_result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorvana::core {

struct AutoFixOptions {
    bool write_tags = true;
    EnergyTarget energy_target = EnergyTarget::Energy;
    TagStyle tag_style;
    std::optional<std::string> pattern;  // a PATTERNS label; absent: the name stays
    bool zero_pad = false;
    KeyFormat key_format = KeyFormat::Camelot;
    bool serato_grid = false;  // with write_tags: the beat grid also as Serato's BeatGrid tag
};

struct AutoFixOutcome {
    std::vector<std::string> errors;  // "Tag: {error}", "Tên file: {error}"
    bool tags_written = false;
    bool rename_checked = false;  // the pattern name was built and applied (possibly the same name)
    std::filesystem::path old_path;
    std::filesystem::path new_path;  // the file's path afterwards
    bool renamed() const;
    bool ok() const { return errors.empty(); }
    // The errors joined by "; ".
    std::string error_text() const;
};

// Writes the tags, then renames from `base_stem` (absent: the current stem); a name equal to the
// current one is left alone. Sets the status (what was done, or AutoFixIncomplete) and the error
// text (cleared on success, else error_text()).
AutoFixOutcome auto_fix(TrackResult& analyzed, const AutoFixOptions& options,
                        const std::optional<std::string>& base_stem = std::nullopt);

// The stem a re-analysed track is renamed from: the stem of its original path when its current
// name is a pattern name (any pattern, key format and padding, optionally with a " (n)" counter)
// built from that stem with the previous results; otherwise its current stem.
std::string auto_rename_base(const TrackResult& previous);

// For callers without the previous record (the command line): the base stem inside a current name
// that is already `pattern` built with these results, optionally with a " (n)" counter; else none.
std::optional<std::string> pattern_base_in_name(const TrackResult& result, const std::string& pattern, bool zero_pad,
                                                KeyFormat key_format);

}  // namespace sorvana::core
