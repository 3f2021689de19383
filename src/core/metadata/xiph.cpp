// Vorbis comments of FLAC, Ogg Vorbis and Opus files (field names compared without regard
// to case, written upper-case), FLAC PICTURE blocks and the METADATA_BLOCK_PICTURE field.
#include "core/metadata/tag_families.h"

#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/oggflacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

namespace sorvana::core {

using namespace detail;

using namespace TagLib;
using taglib_support::from_bytes;
using taglib_support::from_tl;
using taglib_support::to_bytes;
using taglib_support::to_tl;

namespace {

struct MappingField {
    const char* field;
    std::initializer_list<const char*> keys;  // the first is the one written
};

const MappingField MAPPING_FIELDS[] = {
    {"title", {"TITLE"}},
    {"artist", {"ARTIST"}},
    {"remixer", {"REMIXER", "VERSION"}},
    {"album", {"ALBUM"}},
    {"album_artist", {"ALBUMARTIST", "ALBUM ARTIST"}},
    {"genre", {"GENRE"}},
    {"label", {"LABEL", "ORGANIZATION", "PUBLISHER"}},
    {"comment", {"COMMENT", "DESCRIPTION"}},
    {"year", {"DATE", "YEAR"}},
    {"track_number", {"TRACKNUMBER", "TRACK"}},
};

TagValue field_value(const Ogg::XiphComment& comment, const char* key) {
    const auto& map = comment.fieldListMap();
    const auto it = map.find(String(key).upper());
    if (it == map.end()) return std::monostate{};
    return taglib_support::list_value(it->second);
}

FLAC::Picture* cover_picture(const EditableMetadata& m) {
    auto* picture = new FLAC::Picture();
    picture->setType(FLAC::Picture::FrontCover);
    picture->setMimeType(to_tl(m.cover_mime.empty() ? "image/jpeg" : m.cover_mime));
    picture->setDescription(COVER_DESCRIPTION);
    picture->setData(to_bytes(*m.cover_data));
    return picture;
}

void read_cover(const List<FLAC::Picture*>& pictures, EditableMetadata& out) {
    if (pictures.isEmpty()) return;
    out.cover_data = from_bytes(pictures.front()->data());
    const std::string mime = from_tl(pictures.front()->mimeType());
    out.cover_mime = mime.empty() ? "image/jpeg" : mime;
}

bool is_marker(const String& value) { return detail::parse_energy_text(from_tl(value), true).has_value(); }

// The values of a field, markers or the user's own.
StringList values_of(const Ogg::XiphComment& comment, const char* key, bool markers) {
    StringList out;
    const auto& map = comment.fieldListMap();
    const auto it = map.find(key);
    if (it == map.end()) return out;
    for (const auto& v : it->second) {
        if (is_marker(v) == markers) out.append(v);
    }
    return out;
}

// Sets a field to `first` followed by `rest` (either may be empty).
void set_values(Ogg::XiphComment& comment, const char* key, const StringList& first, const StringList& rest) {
    comment.removeFields(key);
    for (const auto& v : first) comment.addField(key, v, false);
    for (const auto& v : rest) comment.addField(key, v, false);
}

// A field and its stash field, as the shared-field rule reaches them.
SharedFieldAccess mapping_shared_field(Ogg::XiphComment& comment, const char* key, std::string stash_key) {
    const auto values_in = [&comment](const String& name) -> std::optional<std::vector<std::string>> {
        const auto& map = comment.fieldListMap();
        const auto it = map.find(name);
        if (it == map.end()) return std::nullopt;
        std::vector<std::string> out;
        for (const auto& v : it->second) out.push_back(from_tl(v));
        return out;
    };
    const auto set_in = [&comment](const String& name, const std::vector<std::string>& values) {
        comment.removeFields(name);
        for (const auto& v : values) comment.addField(name, to_tl(v), false);
    };
    const String field = String(key).upper();
    const String stash = to_tl(stash_key).upper();
    SharedFieldAccess access;
    access.values = [values_in, field] { return values_in(field).value_or(std::vector<std::string>{}); };
    access.set_values = [set_in, field](const std::vector<std::string>& values) { set_in(field, values); };
    access.stash = [values_in, stash] { return values_in(stash); };
    access.set_stash = [set_in, stash](const std::optional<std::vector<std::string>>& values) {
        set_in(stash, values.value_or(std::vector<std::string>{}));
    };
    return access;
}

}  // namespace

// The comment holds the marker beside the user's own comments, never instead of them: the
// marker comes first (what most players show), and only markers are ever removed again.
void detail::write_mapping_energy(Ogg::XiphComment& comment, AnalysisTexts& t) {
    comment.removeFields("ENERGY");
    settle_shared_field("artist", t.target == EnergyTarget::Artist, t.marker,
                        mapping_shared_field(comment, "ARTIST", REPLACED_ARTIST_NAME), t.replaced);
    settle_shared_field("label", t.target == EnergyTarget::Label, t.marker,
                        mapping_shared_field(comment, "LABEL", REPLACED_LABEL_NAME), t.replaced);
    const StringList own_comments = values_of(comment, "COMMENT", false);
    StringList marker;
    if (t.target == EnergyTarget::Comment) marker.append(to_tl(t.marker));
    set_values(comment, "COMMENT", marker, own_comments);
    if (t.target == EnergyTarget::Energy) comment.addField("ENERGY", to_tl(t.energy_text), true);
}

void detail::replace_mapping_text(Ogg::XiphComment& comment, const std::string& key, const std::string& value) {
    comment.removeFields(to_tl(key));
    const std::string text = trimmed(value);
    if (!text.empty()) comment.addField(to_tl(key), to_tl(text), true);
}

std::optional<std::string> detail::mapping_text(const Ogg::XiphComment& comment,
                                                std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const TagValue value = field_value(comment, key);
        if (!std::holds_alternative<std::monostate>(value)) return frame_text(value);
    }
    return std::nullopt;
}

void detail::write_mapping_metadata(Ogg::XiphComment& comment, FLAC::File* flac, const EditableMetadata& m,
                                    const std::set<std::string>& fields, bool cover_changed) {
    for (const auto& f : MAPPING_FIELDS) {
        if (!fields.count(f.field)) continue;
        if (std::string(f.field) == "comment") {
            // The energy marker is not the user's comment: it stays in front.
            const std::string text = trimmed(m.comment);
            set_values(comment, "COMMENT", values_of(comment, "COMMENT", true),
                       text.empty() ? StringList() : StringList(to_tl(text)));
        } else {
            replace_mapping_text(comment, *f.keys.begin(), *editable_field(m, f.field));
        }
    }
    if (!cover_changed) return;
    if (flac) {
        // A METADATA_BLOCK_PICTURE inside a FLAC comment block is not the FLAC cover: left alone.
        flac->removePictures();
        if (m.cover_data) flac->addPicture(cover_picture(m));
    } else {
        comment.removeAllPictures();
        if (m.cover_data) comment.addPicture(cover_picture(m));
    }
}

void detail::read_mapping_metadata(Ogg::XiphComment* comment, FLAC::File* flac, EditableMetadata& out) {
    if (comment) {
        for (const auto& f : MAPPING_FIELDS)
            *editable_field(out, f.field) = mapping_text(*comment, f.keys).value_or("");
        // The user's comment, not an energy marker in front of it.
        const StringList own = values_of(*comment, "COMMENT", false);
        if (!own.isEmpty())
            out.comment = frame_text(from_tl(own.front()));
        else if (!values_of(*comment, "COMMENT", true).isEmpty()) out.comment.clear();
    }
    if (flac && !flac->pictureList().isEmpty()) {
        read_cover(flac->pictureList(), out);
    } else if (comment) {
        // TagLib decodes METADATA_BLOCK_PICTURE into pictures and drops malformed values.
        read_cover(comment->pictureList(), out);
    }
}

std::vector<std::string> detail::mapping_keys_replaced(const std::set<std::string>& fields) {
    std::vector<std::string> out;
    for (const auto& f : MAPPING_FIELDS) {
        if (fields.count(f.field) && std::string(f.field) != "comment") out.emplace_back(*f.keys.begin());
    }
    return out;
}

namespace taglib_support {

void edit_xiph(IOStream& stream, const std::string& ext,
               const std::function<void(Ogg::XiphComment&, FLAC::File*)>& edit) {
    if (ext == ".flac") {
        FLAC::File file(&stream, ID3v2::FrameFactory::instance(), false);
        if (!file.isValid()) fail_invalid("FLAC");
        edit(*file.xiphComment(true), &file);
        require_saved(file.save());
    } else if (ext == ".opus") {
        Ogg::Opus::File file(&stream, false);
        if (!file.isValid() || !file.tag()) fail_invalid("Ogg Opus");
        edit(*file.tag(), nullptr);
        require_saved(file.save());
    } else if (Ogg::FLAC::File::isSupported(&stream)) {
        // .oga holds FLAC in Ogg as often as Vorbis: the content decides.
        Ogg::FLAC::File file(&stream, false);
        if (!file.isValid() || !file.tag()) fail_invalid("Ogg FLAC");
        edit(*file.tag(), nullptr);
        require_saved(file.save());
    } else {
        Ogg::Vorbis::File file(&stream, false);
        if (!file.isValid() || !file.tag()) fail_invalid("Ogg Vorbis");
        edit(*file.tag(), nullptr);
        require_saved(file.save());
    }
}

}  // namespace taglib_support

}  // namespace sorvana::core
