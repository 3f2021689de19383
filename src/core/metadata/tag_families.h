// The per-family tag steps (ID3v2 frames, MP4 atoms, Vorbis comments) behind the analysis
// tags and the editable fields. Private to src/core/metadata; a writer runs on the thread its file
// was handed to whole, the readers on any thread.
#pragma once

#include "core/metadata/taglib_support.h"
#include "core/models/editable_metadata.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace TagLib {
class Tag;
class File;
namespace ID3v2 {
class Frame;
}
}  // namespace TagLib

namespace sorvana::core::detail {

// The analysis texts of one write: key, BPM texts, energy text and its marker, the target.
struct AnalysisTexts {
    std::string key;
    long long bpm = 0;
    std::string bpm_text;
    std::string bpm_decimal_text;  // "127.50" where a free-text BPM is wanted too; else empty
    std::string energy_text;
    std::string marker;
    EnergyTarget target = EnergyTarget::Energy;
    bool marker_in_main_comment = false;  // ID3, target comment: in the main comment, not a frame of its own
    // In: the values the record says a marker replaced; out: what holds after the write.
    ReplacedValues replaced;
};

inline constexpr const char* ENERGY_COMMENT_DESCRIPTION = "CadenzoLiteEnergy";
inline constexpr const char* EDIT_COMMENT_DESCRIPTION = "CadenzoLiteComment";
inline constexpr const char* COVER_DESCRIPTION = "Cover";
// Private fields holding what an energy marker replaced (ID3 TXXX descriptions, Vorbis keys,
// MP4 freeform names under com.apple.iTunes).
inline constexpr const char* REPLACED_ARTIST_NAME = "CadenzoLiteArtist";
inline constexpr const char* REPLACED_LABEL_NAME = "CadenzoLiteLabel";
// Between the energy marker and the user's text in an ID3 main comment.
inline constexpr const char* MAIN_COMMENT_MARKER_SEPARATOR = " - ";

// ---- Shared fields that an energy marker may take over -------------------------------------

// One shared field (artist or label) of a tag, and its private stash in the same tag.
struct SharedFieldAccess {
    std::function<std::vector<std::string>()> values;
    std::function<void(const std::vector<std::string>&)> set_values;  // empty: the field goes
    std::function<std::optional<std::vector<std::string>>()> stash;
    std::function<void(const std::optional<std::vector<std::string>>&)> set_stash;  // nullopt: it goes
};
// With `is_target`, puts the marker in and keeps what it replaces (in the stash and in
// `replaced`); otherwise takes an earlier marker out and writes back what it had replaced
// (from the stash, or else from `replaced`). A value that is not a marker is the user's: a
// stash left beside it is stale and goes.
void settle_shared_field(const std::string& field, bool is_target, const std::string& marker,
                         const SharedFieldAccess& access, ReplacedValues& replaced);

// "Energy: 7 - my text" -> ("Energy: 7", "my text"); text without a leading marker -> (nothing, text).
std::pair<std::optional<std::string>, std::string> split_comment_marker(const std::string& text);

// ---- ID3v2 (MP3, and the ID3 chunk of AIFF and WAVE) ---------------------------------------
TagValue id3_frame_value(const TagLib::ID3v2::Frame* frame);
void write_id3_energy(TagLib::ID3v2::Tag& tag, AnalysisTexts& texts);
void replace_id3_text(TagLib::ID3v2::Tag& tag, const char* frame_id, const std::string& value);
void write_id3_metadata(TagLib::ID3v2::Tag& tag, const EditableMetadata& metadata,
                         const std::set<std::string>& fields, bool cover_changed);
void read_id3_metadata(const TagLib::ID3v2::Tag& tag, EditableMetadata& out);
// The frame ids whose every frame writing these editable fields replaces.
std::vector<std::string> id3_keys_replaced(const std::set<std::string>& fields);

// ---- MP4 atoms -----------------------------------------------------------------------------
TagValue mp4_item_value(const TagLib::MP4::Tag& tag, const std::string& key);
std::string freeform_text(const TagLib::MP4::Tag& tag, const std::string& name);
void write_mp4_analysis(TagLib::MP4::Tag& tag, AnalysisTexts& texts);
// The item key of a freeform atom spelled `name` in any letter case (the first in the tag's
// order), or nothing.
std::optional<TagLib::String> mp4_freeform_key(const TagLib::MP4::Tag& tag, const std::string& name);
// Removes every atom spelled `name` in any letter case (plain atoms: exactly `name`).
void remove_mp4_item(TagLib::MP4::Tag& tag, const std::string& name);
void write_mp4_metadata(TagLib::MP4::Tag& tag, const EditableMetadata& metadata,
                         const std::set<std::string>& fields, bool cover_changed);
void read_mp4_metadata(const TagLib::MP4::Tag& tag, EditableMetadata& out);
// The atom names (UTF-8; freeform as "----:mean:name") writing these editable fields replaces.
std::vector<std::string> mp4_keys_replaced(const std::set<std::string>& fields);

// The first audio sample description of an MP4 file, read straight from its stsd box: for
// streams whose figures TagLib leaves empty (Apple Lossless written with a btrt box).
struct Mp4AudioEntry {
    std::string format;  // sample entry type, such as "alac" or "mp4a"
    int channels = 0;
    int bits_per_sample = 0;
    long long sample_rate = 0;
    long long average_bitrate = 0;  // bits per second; 0 when the entry does not say
};
std::optional<Mp4AudioEntry> mp4_audio_entry(TagLib::File& file);

// ---- Vorbis comments (FLAC, Ogg Vorbis, Opus) ----------------------------------------------
void write_mapping_energy(TagLib::Ogg::XiphComment& comment, AnalysisTexts& texts);
void replace_mapping_text(TagLib::Ogg::XiphComment& comment, const std::string& key, const std::string& value);
std::optional<std::string> mapping_text(const TagLib::Ogg::XiphComment& comment,
                                        std::initializer_list<const char*> keys);
void write_mapping_metadata(TagLib::Ogg::XiphComment& comment, TagLib::FLAC::File* flac,
                            const EditableMetadata& metadata, const std::set<std::string>& fields, bool cover_changed);
// Reads the fields (and the cover: FLAC PICTURE blocks first, else METADATA_BLOCK_PICTURE).
void read_mapping_metadata(TagLib::Ogg::XiphComment* comment, TagLib::FLAC::File* flac,
                            EditableMetadata& out);
// The Vorbis keys writing these editable fields replaces (the comment keeps its markers).
std::vector<std::string> mapping_keys_replaced(const std::set<std::string>& fields);

}  // namespace sorvana::core::detail
