#include "core/models/editable_metadata.h"

namespace sorvana::core {

std::string* editable_field(EditableMetadata& m, std::string_view name) {
    if (name == "title") return &m.title;
    if (name == "artist") return &m.artist;
    if (name == "remixer") return &m.remixer;
    if (name == "album") return &m.album;
    if (name == "album_artist") return &m.album_artist;
    if (name == "genre") return &m.genre;
    if (name == "label") return &m.label;
    if (name == "comment") return &m.comment;
    if (name == "year") return &m.year;
    if (name == "track_number") return &m.track_number;
    return nullptr;
}

const std::string* editable_field(const EditableMetadata& m, std::string_view name) {
    return editable_field(const_cast<EditableMetadata&>(m), name);
}

}  // namespace sorvana::core
