// Internal steps of the metadata module, declared here so that tests can reach them; not part of
// the module's API.
// Free of TagLib types: tag values arrive as the small TagValue model below. Pure functions
// unless noted; any thread.
#pragma once

#include "core/metadata/analysis_tags.h"
#include "core/metadata/batch_rename.h"
#include "core/metadata/editable.h"
#include "core/metadata/quality.h"
#include "core/metadata/rename.h"
#include "core/text/path_text.h"
#include "core/text/plain_text.h"
#include "core/text/utf8.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sorvana::core::detail {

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
std::string frame_text(const TagValue& value);
// 1…10 from "7", "Energy: 7", "ENERGY=10"; with `require_marker` the word energy is mandatory.
std::optional<int> parse_energy_text(const TagValue& value, bool require_marker = false);

// Stream figures by name ("bitrate", "sample_rate", "bits_per_sample", "channels", "length");
// a figure that is missing has no entry, one that cannot be converted holds NaN.
using StreamFigures = std::map<std::string, double>;
// The figure, truncated toward zero when `integer`; nothing when missing or not a number.
std::optional<double> info_number(const StreamFigures& info, const std::string& name, bool integer = true);

// ---- Renaming ------------------------------------------------------------------------------

// The wished destination, or the first " (n)" variant (n = 2, 3, …) that does not exist.
std::filesystem::path available_destination(const std::filesystem::path& destination,
                                            const std::filesystem::path& source);
// Every run of the nine characters Windows forbids in names (< > : " / \\ | ? *) becomes "_".
std::string replace_forbidden(const std::string& text);
// Spaces and dots removed from both ends (nothing else).
std::string strip_spaces_and_dots(const std::string& text);
// Runs of forbidden characters become "_", then spaces and dots go from both ends.
std::string clean_stem(const std::string& stem);
bool is_reserved_name(const std::string& name);
// The {key} text of a rename: Camelot code or musical key name.
std::string rename_key_text(const TrackResult& track, KeyFormat key_format, bool zero_pad);

std::map<std::string, std::string> batch_template_values(const TrackResult& track, const BatchRenameSpec& spec,
                                                         int number, const EditableMetadata& metadata);
std::string sanitize_filename_stem(const std::string& raw, const std::string& fallback = "Track");

// ---- Editable metadata ---------------------------------------------------------------------

// "3", " 3 / 12 ", "03/12" -> (number, total); total 0 when absent.
std::optional<std::pair<long long, long long>> parse_track_number(const std::string& text);
std::string track_number_text(long long number, long long total);

// Dispatch by extension and write the selected fields (and the cover when changed) in place.
void write_metadata_in_place(const std::filesystem::path& path, const EditableMetadata& metadata, bool cover_changed,
                             const std::set<std::string>& fields);

// Test hook: called with the temporary copy after its tags are written and before it
// replaces the audio file; an exception thrown here simulates a failure at that point.
void set_patch_before_replace_hook(std::function<void(const std::filesystem::path&)> hook);

}  // namespace sorvana::core::detail
