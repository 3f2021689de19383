// The editable descriptive fields and the cover: read by the tag shape the content shows,
// written in place by extension, or patched through an exclusive temporary copy that
// atomically replaces the file. GUI thread.
#include "core/metadata/editable.h"
#include "core/metadata/metadata_internal.h"
#include "core/metadata/safe_write.h"
#include "core/metadata/tag_families.h"
#include "core/models/user_error.h"
#include "core/models/user_messages.h"

#include <taglib/aifffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cstdint>

namespace sorvana::core {

using namespace detail;

namespace fs = std::filesystem;
using namespace TagLib;

namespace {

// What a write may add: the new texts and cover, and room for a tag writer's padding.
std::uint64_t growth_bound(const EditableMetadata& m, bool cover_changed) {
    std::uint64_t bytes = 256 * 1024;
    for (const auto name : EDITABLE_TEXT_FIELDS) bytes += 2 * editable_field(m, name)->size() + 64;
    if (cover_changed && m.cover_data) bytes += 2 * m.cover_data->size();  // FLAC in Ogg carries it in Base64
    return bytes;
}

// Containers outside the three families: the same keys through TagLib's generic property map.
void read_property_map(const PropertyMap& props, EditableMetadata& out) {
    // Plain pairs: a table of initializer lists would hold lists that end with its initialiser.
    static constexpr std::pair<const char*, const char*> keys[] = {
        {"title", "TITLE"},     {"artist", "ARTIST"},           {"remixer", "REMIXER"},
        {"album", "ALBUM"},     {"album_artist", "ALBUMARTIST"}, {"genre", "GENRE"},
        {"label", "LABEL"},     {"comment", "COMMENT"},         {"year", "DATE"},
        {"track_number", "TRACKNUMBER"}};
    for (const auto& [field, name] : keys) {
        if (props.contains(name)) *editable_field(out, field) = frame_text(taglib_support::list_value(props[name]));
    }
}

// A WAVE file's LIST/INFO chunk: its fields stand in for those the ID3 chunk lacks.
void read_info_fallback(const RIFF::Info::Tag& info, EditableMetadata& out) {
    static const std::pair<const char*, const char*> fields[] = {
        {"title", "INAM"}, {"artist", "IART"}, {"comment", "ICMT"}, {"genre", "IGNR"}, {"year", "ICRD"}};
    const auto map = info.fieldListMap();
    for (const auto& [field, id] : fields) {
        std::string* value = editable_field(out, field);
        const auto it = map.find(id);
        if (value->empty() && it != map.end()) *value = trimmed(taglib_support::from_tl(it->second));
    }
}

// The fields whose new value differs from what the file holds (the rest are left as they are,
// with every value and frame they have); nothing when the file cannot be read that way.
std::optional<std::set<std::string>> fields_that_differ(const fs::path& path, const EditableMetadata& m,
                                                        const std::set<std::string>& fields, bool& cover_changed) {
    EditableMetadata current;
    try {
        current = read_editable_metadata(path);
    } catch (const std::exception&) {
        return std::nullopt;  // the writer reports what is wrong with the file
    }
    std::set<std::string> out;
    for (const auto& field : fields) {
        const std::string* value = editable_field(m, field);
        if (value && trimmed(*value) != *editable_field(current, field)) out.insert(field);
    }
    if (cover_changed && m.cover_data == current.cover_data &&
        (!m.cover_data || m.cover_mime.empty() || m.cover_mime == current.cover_mime)) {
        cover_changed = false;
    }
    return out;
}

}  // namespace

std::optional<std::pair<long long, long long>> detail::parse_track_number(const std::string& text) {
    static const QRegularExpression re(QStringLiteral("\\A\\s*([0-9]{1,18})\\s*(?:/\\s*([0-9]{1,18}))?\\s*\\z"));
    const auto m = re.match(QString::fromStdString(text));
    if (!m.hasMatch()) return std::nullopt;
    const long long total = m.captured(2).isEmpty() ? 0 : m.captured(2).toLongLong();
    return std::make_pair(m.captured(1).toLongLong(), total);
}

std::string detail::track_number_text(long long number, long long total) {
    return total != 0 ? std::to_string(number) + "/" + std::to_string(total) : std::to_string(number);
}

EditableMetadata read_editable_metadata(const fs::path& path) {
    const auto detected = taglib_support::detect_file(path, false, false);
    if (!detected.file) throw UserError(messages::metadata_unreadable(path_text(path.extension())));
    // The readers leave an absent title empty; the stem stands in for it at the end.
    EditableMetadata out;
    File* file = detected.file.get();
    if (auto* mpeg = dynamic_cast<MPEG::File*>(file)) {
        if (mpeg->hasID3v2Tag()) read_id3_metadata(*mpeg->ID3v2Tag(), out);
    } else if (auto* wav = dynamic_cast<RIFF::WAV::File*>(file)) {
        if (wav->hasID3v2Tag()) read_id3_metadata(*wav->ID3v2Tag(), out);
        if (wav->hasInfoTag()) read_info_fallback(*wav->InfoTag(), out);
    } else if (auto* aiff = dynamic_cast<RIFF::AIFF::File*>(file)) {
        if (aiff->hasID3v2Tag()) read_id3_metadata(*aiff->tag(), out);
    } else if (auto* mp4 = dynamic_cast<MP4::File*>(file)) {
        if (mp4->hasMP4Tag() && mp4->tag()) read_mp4_metadata(*mp4->tag(), out);
    } else if (auto* flac = dynamic_cast<FLAC::File*>(file)) {
        read_mapping_metadata(flac->xiphComment(false), flac, out);
    } else if (auto* comment = dynamic_cast<Ogg::XiphComment*>(file->tag())) {
        read_mapping_metadata(comment, nullptr, out);
    } else if (file->tag()) {
        read_property_map(file->properties(), out);
    }
    if (out.title.empty()) out.title = path_text(path.stem());
    return out;
}

void detail::write_metadata_in_place(const fs::path& path, const EditableMetadata& metadata, bool cover_changed,
                                     const std::set<std::string>& requested) {
    if (!taglib_support::has_tag_writer(path)) {
        throw UserError(messages::editing_unsupported(path_text(path.extension())));
    }
    // A value equal to what was read is no change: writing it back could only lose the
    // further values, frames and spellings the file keeps for it.
    const std::set<std::string> fields =
        fields_that_differ(path, metadata, requested, cover_changed).value_or(requested);
    if (fields.empty() && !cover_changed) return;
    taglib_support::TagEditors editors;
    for (const auto& key : id3_keys_replaced(fields)) editors.replaced.insert(key);
    for (const auto& key : mapping_keys_replaced(fields)) editors.replaced.insert(key);
    for (const auto& key : mp4_keys_replaced(fields)) editors.replaced.insert(key);
    editors.id3 = [&](ID3v2::Tag& tag) { write_id3_metadata(tag, metadata, fields, cover_changed); };
    editors.mp4 = [&](MP4::Tag& tag) { write_mp4_metadata(tag, metadata, fields, cover_changed); };
    editors.xiph = [&](Ogg::XiphComment& comment, FLAC::File* flac) {
        write_mapping_metadata(comment, flac, metadata, fields, cover_changed);
    };
    if (!taglib_support::edit_tags(path, growth_bound(metadata, cover_changed), editors)) {
        throw UserError(messages::editing_unsupported(path_text(path.extension())));
    }
}

void write_editable_metadata(const fs::path& path, const EditableMetadata& metadata, bool cover_changed,
                             const std::optional<std::set<std::string>>& changed_fields) {
    std::set<std::string> fields;
    if (changed_fields) {
        fields = *changed_fields;
    } else {
        for (const auto name : EDITABLE_TEXT_FIELDS) fields.emplace(name);
    }
    write_metadata_in_place(path, metadata, cover_changed, fields);
}

void write_metadata_patch(const fs::path& path, const std::map<std::string, std::string>& changes,
                          const CoverChange& cover) {
    std::vector<std::string> unsupported;
    for (const auto& [name, value] : changes) {
        if (std::find(EDITABLE_METADATA_FIELDS.begin(), EDITABLE_METADATA_FIELDS.end(), name) ==
            EDITABLE_METADATA_FIELDS.end()) {
            unsupported.push_back(name);
        }
    }
    if (!unsupported.empty()) {
        std::string joined;
        for (const auto& name : unsupported) joined += (joined.empty() ? "" : ", ") + name;  // map order: sorted
        throw UserError(messages::unsupported_fields(joined));
    }
    if (changes.empty() && cover.kind == CoverChange::Kind::Unchanged) return;

    EditableMetadata metadata;
    std::set<std::string> fields;
    for (const auto& [name, value] : changes) {
        *editable_field(metadata, name) = value;
        fields.insert(name);
    }
    const bool cover_changed = cover.kind != CoverChange::Kind::Unchanged;
    if (cover.kind == CoverChange::Kind::Replaced) {
        metadata.cover_data = cover.data;
        metadata.cover_mime = cover.mime;
    }
    write_metadata_in_place(path, metadata, cover_changed, fields);
}

void detail::set_patch_before_replace_hook(std::function<void(const fs::path&)> hook) {
    safe_files::set_before_replace_hook(std::move(hook));
}

}  // namespace sorvana::core
