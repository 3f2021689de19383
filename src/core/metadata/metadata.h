// Tags and files: the quality probe, analysis tags, pattern and batch renaming, editable
// fields and cover art. read_audio_quality may run on any thread (one file handle per call,
// closed before it returns); everything that writes or renames belongs to the GUI thread.
// Failures the user reads are raised as core::UserError.
#pragma once

#include "core/models/audio_quality.h"
#include "core/models/batch_rename_spec.h"
#include "core/models/editable_metadata.h"
#include "core/models/track_result.h"

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvana::core {

// ---- Quality probe -------------------------------------------------------------------------

// Headers and stream information only; never throws: a failure gives state "unknown" + error.
AudioQuality read_audio_quality(const std::filesystem::path& path);

// ---- Analysis tags -------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 4> ENERGY_TARGETS = {"energy", "comment", "artist", "label"};
inline constexpr std::string_view STATUS_TAGS_WRITTEN = "Da ghi tag";

// Writes key, BPM and energy into the file's tags in place, then sets status "Da ghi tag".
void write_tags(TrackResult& track, const std::string& energy_target = "energy");
// Removes every tag block (cover art included); the audio stays.
void remove_all_tags(const std::filesystem::path& path);

// ---- Pattern renaming ----------------------------------------------------------------------

struct RenamePattern {
    std::string_view label;
    std::string_view template_text;
};

inline constexpr std::array<RenamePattern, 11> PATTERNS = {{
    {"Tên file - Key - Tempo", "{filename} - {key} - {bpm}"},
    {"Tên file - Key", "{filename} - {key}"},
    {"Key - Tên file", "{key} - {filename}"},
    {"Key - Tempo - Tên file", "{key} - {bpm} - {filename}"},
    {"Tempo - Key - Tên file", "{bpm} - {key} - {filename}"},
    {"Energy - Key - Tempo - Tên file", "{energy} - {key} - {bpm} - {filename}"},
    {"Energy - Key - Tên file", "{energy} - {key} - {filename}"},
    {"Energy - Tempo - Tên file", "{energy} - {bpm} - {filename}"},
    {"Tên file - Energy - Key - Tempo - Tên file", "{filename} - {energy} - {key} - {bpm} - {filename}"},
    {"Tên file - Energy - Tempo - Tên file", "{filename} - {energy} - {bpm} - {filename}"},
    {"Tên file Tên file - Energy - Key - Tên file", "{filename} {filename} - {energy} - {key} - {filename}"},
}};

inline constexpr std::array<std::string_view, 22> WINDOWS_RESERVED_NAMES = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

inline constexpr std::string_view STATUS_RENAMED = "Da doi ten";
inline constexpr std::string_view STATUS_RENAMED_BY_USER = "Đã sửa tên";
inline constexpr std::string_view STATUS_RENAME_UNDONE = "Da khoi phuc ten";

// Same paths: equal texts, ignoring letter case on Windows only.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// The pattern name in the same folder, extension kept. Touches nothing on disk.
std::filesystem::path build_renamed_path(const TrackResult& track, const std::string& pattern_label,
                                         bool zero_pad = false,
                                         const std::optional<std::string>& base_stem = std::nullopt,
                                         const std::string& key_format = "camelot");
// Renames to the pattern name (first free " (n)" name); returns the path the file now has.
std::filesystem::path rename_track(TrackResult& track, const std::string& pattern_label, bool zero_pad = false,
                                   const std::optional<std::string>& base_stem = std::nullopt,
                                   const std::string& key_format = "camelot");
// Renames to a typed stem (old extension); refuses taken, reserved and invalid names.
std::filesystem::path rename_track_to(TrackResult& track, const std::string& new_stem);
// Gives the file back the name in original_path; refuses when that name is taken.
std::filesystem::path undo_rename(TrackResult& track);

// ---- Batch rename planning -----------------------------------------------------------------

// One (track, destination) pair per selected track, in selection order.
using BatchRenamePlan = std::vector<std::pair<TrackResult, std::filesystem::path>>;

// The destination of one track before collision handling. Reads the file's tags unless
// `metadata` is given.
std::filesystem::path build_batch_rename_path(const TrackResult& track, const BatchRenameSpec& spec, int number,
                                              const std::optional<EditableMetadata>& metadata = std::nullopt);
// No two destinations equal, none is another selected file's current name, none overwrites
// an existing file. Changes nothing on disk.
BatchRenamePlan plan_batch_rename(const std::vector<TrackResult>& tracks, const BatchRenameSpec& spec);

// ---- Editable metadata and cover art -------------------------------------------------------

// What a patch does with the cover: leave it, remove it, or replace it with new image bytes.
struct CoverChange {
    enum class Kind { Unchanged, Removed, Replaced };
    Kind kind = Kind::Unchanged;
    std::string data;  // Replaced: the image file's bytes
    std::string mime;  // Replaced: "image/jpeg" or "image/png" (empty means JPEG)

    static CoverChange unchanged() { return {}; }
    static CoverChange removed() { return {Kind::Removed, {}, {}}; }
    static CoverChange replaced(std::string bytes, std::string mime_type = {}) {
        return {Kind::Replaced, std::move(bytes), std::move(mime_type)};
    }
    bool operator==(const CoverChange&) const = default;
};

EditableMetadata read_editable_metadata(const std::filesystem::path& path);
// In place. `changed_fields` absent: all ten text fields. The cover is written only when
// `cover_changed` (metadata.cover_data absent then removes it).
void write_editable_metadata(const std::filesystem::path& path, const EditableMetadata& metadata,
                             bool cover_changed = false,
                             const std::optional<std::set<std::string>>& changed_fields = std::nullopt);
// Only the given fields (names from EDITABLE_METADATA_FIELDS) and the cover, through an
// exclusive temporary copy that atomically replaces the file; a failure leaves it untouched.
void write_metadata_patch(const std::filesystem::path& path, const std::map<std::string, std::string>& changes,
                          const CoverChange& cover = CoverChange::unchanged());

}  // namespace sorvana::core
