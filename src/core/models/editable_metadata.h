// The editable descriptive tags of one audio file (title, artist, … cover art), kept apart
// from the analysis results. A plain value; read and written on the GUI thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace sorvana::core {

struct EditableMetadata {
    std::string title;
    std::string artist;
    std::string remixer;
    std::string album;
    std::string album_artist;
    std::string genre;
    std::string label;
    std::string comment;
    std::string year;          // year or date, as stored
    std::string track_number;  // "3" or "3/12"
    std::optional<std::string> cover_data;  // image file bytes (JPEG or PNG)
    std::string cover_mime;                 // "image/jpeg" or "image/png"

    bool operator==(const EditableMetadata&) const = default;
};

// The ten text fields, in the order the writers apply them.
inline constexpr std::array<std::string_view, 10> EDITABLE_TEXT_FIELDS = {
    "title", "artist", "remixer", "album", "album_artist", "genre", "label", "comment", "year", "track_number"};

// The fields a batch patch may change.
inline constexpr std::array<std::string_view, 6> EDITABLE_METADATA_FIELDS = {"title", "artist", "album",
                                                                             "genre", "year", "comment"};

// The text field called `name`, or nullptr for a name that is not one of EDITABLE_TEXT_FIELDS.
std::string* editable_field(EditableMetadata& metadata, std::string_view name);
const std::string* editable_field(const EditableMetadata& metadata, std::string_view name);

}  // namespace sorvana::core
