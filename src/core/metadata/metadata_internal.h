// Internal steps of the metadata module, declared here so that tests can reach them.
// Free of TagLib types: tag values arrive as the small TagValue model below. Pure functions
// unless noted; any thread.
#pragma once

#include "core/metadata/analysis_tags.h"
#include "core/metadata/batch_rename.h"
#include "core/metadata/editable.h"
#include "core/metadata/quality.h"
#include "core/metadata/rename.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sorvana::core {

// ---- Tag values ----------------------------------------------------------------------------

// Raw bytes of a tag value (MP4 freeform atoms of the binary class); decoded leniently.
struct TagBytes {
    std::string data;
    bool operator==(const TagBytes&) const = default;
};
// One element of a value: text (UTF-8), bytes or an integer (MP4 tmpo).
using TagScalar = std::variant<std::monostate, std::string, TagBytes, long long>;
// A whole value: nothing, one scalar, or a list (a frame's texts, a mapping key's values).
using TagValue = std::variant<std::monostate, std::string, TagBytes, long long, std::vector<TagScalar>>;

// First text of a value, trimmed; bytes as UTF-8 with undecodable bytes dropped.
std::string _frame_text(const TagValue& value);
// 1…10 from "7", "Energy: 7", "ENERGY=10"; with `require_marker` the word energy is mandatory.
std::optional<int> _parse_energy_text(const TagValue& value, bool require_marker = false);

// Stream figures by name ("bitrate", "sample_rate", "bits_per_sample", "channels", "length");
// a figure that is missing has no entry, one that cannot be converted holds NaN.
using StreamFigures = std::map<std::string, double>;
// The figure, truncated toward zero when `integer`; nothing when missing or not a number.
std::optional<double> _info_number(const StreamFigures& info, const std::string& name, bool integer = true);

// UTF-8 with invalid sequences dropped.
std::string _decode_utf8_lossy(const std::string& bytes);
// Trimmed of surrounding Unicode white space.
std::string _trimmed(const std::string& text);
// Lower-cased extension with its dot (".mp3"), empty when the name has none.
std::string _lower_extension(const std::filesystem::path& path);

// ---- Renaming ------------------------------------------------------------------------------

// The wished destination, or the first " (n)" variant (n = 2, 3, …) that does not exist.
std::filesystem::path _available_destination(const std::filesystem::path& destination,
                                             const std::filesystem::path& source);
// Every run of the nine characters Windows forbids in names (< > : " / \\ | ? *) becomes "_".
std::string _replace_forbidden(const std::string& text);
// Spaces and dots removed from both ends (nothing else).
std::string _strip_spaces_and_dots(const std::string& text);
// Runs of forbidden characters become "_", then spaces and dots go from both ends.
std::string _clean_stem(const std::string& stem);
bool _is_reserved_name(const std::string& name);
// The {key} text of a rename: Camelot code or musical key name.
std::string _rename_key_text(const TrackResult& track, KeyFormat key_format, bool zero_pad);

std::map<std::string, std::string> _batch_template_values(const TrackResult& track, const BatchRenameSpec& spec,
                                                          int number, const EditableMetadata& metadata);
std::string _sanitize_filename_stem(const std::string& raw, const std::string& fallback = "Track");

// ---- Editable metadata ---------------------------------------------------------------------

// "3", " 3 / 12 ", "03/12" -> (number, total); total 0 when absent.
std::optional<std::pair<long long, long long>> _parse_track_number(const std::string& text);
std::string _track_number_text(long long number, long long total);

// Dispatch by extension and write the selected fields (and the cover when changed) in place.
void _write_metadata_in_place(const std::filesystem::path& path, const EditableMetadata& metadata,
                              bool cover_changed, const std::set<std::string>& fields);

// Test hook: called with the temporary copy after its tags are written and before it
// replaces the audio file; an exception thrown here simulates a failure at that point.
void _set_patch_before_replace_hook(std::function<void(const std::filesystem::path&)> hook);

}  // namespace sorvana::core
