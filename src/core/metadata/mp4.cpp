// MP4 metadata atoms: tmpo, the com.apple.iTunes freeform atoms (initialkey, ENERGY, LABEL,
// REMIXER, spelled exactly so), the © text atoms, trkn pairs and covr images.
#include "core/metadata/tag_families.h"

#include <taglib/mp4atom.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

namespace sorvana::core {

using namespace detail;

using namespace TagLib;
using taglib_support::from_bytes;
using taglib_support::from_tl;
using taglib_support::to_bytes;
using taglib_support::to_tl;

namespace {

constexpr const char* FREEFORM_KEY = "----:com.apple.iTunes:initialkey";
constexpr const char* FREEFORM_ENERGY = "----:com.apple.iTunes:ENERGY";
constexpr const char* FREEFORM_LABEL = "----:com.apple.iTunes:LABEL";
constexpr const char* FREEFORM_REMIXER = "----:com.apple.iTunes:REMIXER";
constexpr const char* FREEFORM_BPM = "----:com.apple.iTunes:BPM";

bool is_freeform(const std::string& name) { return name.rfind("----:", 0) == 0; }

// Atom names are Latin-1 ("\251nam" is ©nam).
String atom(const std::string& name) { return String(name, String::Latin1); }

// Replaces every spelling of the atom (freeform names in any letter case) with one text.
void set_text(MP4::Tag& tag, const std::string& name, const std::string& text) {
    remove_mp4_item(tag, name);
    tag.setItem(atom(name), MP4::Item(StringList(to_tl(text))));
}

void replace_text(MP4::Tag& tag, const std::string& name, const std::string& value) {
    remove_mp4_item(tag, name);
    const std::string text = trimmed(value);
    if (!text.empty()) set_text(tag, name, text);
}

// Text atoms of the editable fields (the freeform ones are listed apart).
constexpr std::pair<const char*, const char*> MP4_TEXT_ATOMS[] = {
    {"title", "\251nam"}, {"artist", "\251ART"}, {"album", "\251alb"}, {"album_artist", "aART"},
    {"genre", "\251gen"}, {"comment", "\251cmt"}, {"year", "\251day"}};
constexpr std::pair<const char*, const char*> MP4_FREEFORM_ATOMS[] = {{"remixer", FREEFORM_REMIXER},
                                                                      {"label", FREEFORM_LABEL}};

bool is_marker(const String& value) { return detail::parse_energy_text(from_tl(value), true).has_value(); }

// The texts of an atom, markers or the user's own.
StringList texts_of(const MP4::Tag& tag, const char* name, bool markers) {
    StringList out;
    if (!tag.contains(atom(name))) return out;
    for (const auto& v : tag.item(atom(name)).toStringList()) {
        if (is_marker(v) == markers) out.append(v);
    }
    return out;
}

void set_texts(MP4::Tag& tag, const std::string& name, StringList texts) {
    remove_mp4_item(tag, name);
    if (!texts.isEmpty()) tag.setItem(atom(name), MP4::Item(texts));
}

std::vector<std::string> texts_in(const TagValue& value) {
    std::vector<std::string> out;
    if (const auto* list = std::get_if<std::vector<TagScalar>>(&value)) {
        for (const auto& v : *list) {
            if (const auto* text = std::get_if<std::string>(&v)) out.push_back(*text);
            else if (const auto* bytes = std::get_if<TagBytes>(&v)) out.push_back(valid_utf8(bytes->data));
        }
    }
    return out;
}

StringList string_list(const std::vector<std::string>& values) {
    StringList out;
    for (const auto& v : values) out.append(to_tl(v));
    return out;
}

// An atom and its freeform stash, as the shared-field rule reaches them.
SharedFieldAccess mp4_shared_field(MP4::Tag& tag, std::string name, std::string stash_name) {
    SharedFieldAccess access;
    access.values = [&tag, name] { return texts_in(mp4_item_value(tag, name)); };
    access.set_values = [&tag, name](const std::vector<std::string>& values) { set_texts(tag, name, string_list(values)); };
    access.stash = [&tag, stash_name]() -> std::optional<std::vector<std::string>> {
        if (!mp4_freeform_key(tag, stash_name)) return std::nullopt;
        return texts_in(mp4_item_value(tag, stash_name));
    };
    access.set_stash = [&tag, stash_name](const std::optional<std::vector<std::string>>& values) {
        remove_mp4_item(tag, stash_name);
        if (values) set_texts(tag, stash_name, string_list(*values));
    };
    return access;
}

}  // namespace

std::optional<String> detail::mp4_freeform_key(const MP4::Tag& tag, const std::string& name) {
    const String wanted = atom(name).upper();
    for (const auto& [key, item] : tag.itemMap()) {
        if (key.upper() == wanted) return key;
    }
    return std::nullopt;
}

void detail::remove_mp4_item(MP4::Tag& tag, const std::string& name) {
    if (!is_freeform(name)) {
        tag.removeItem(atom(name));
        return;
    }
    while (const auto key = mp4_freeform_key(tag, name)) tag.removeItem(*key);
}

TagValue detail::mp4_item_value(const MP4::Tag& tag, const std::string& key) {
    // Other taggers spell freeform names in their own letter case (INITIALKEY, Label).
    const std::optional<String> found = is_freeform(key) ? mp4_freeform_key(tag, key) : std::optional<String>(atom(key));
    if (!found || !tag.contains(*found)) return std::monostate{};
    const String name = *found;
    const MP4::Item item = tag.item(name);
    if (key == "tmpo") return static_cast<long long>(item.toInt());
    const StringList texts = item.toStringList();
    if (!texts.isEmpty()) return taglib_support::list_value(texts);
    // Freeform atoms of the binary class only come as bytes.
    std::vector<TagScalar> bytes;
    for (const auto& b : item.toByteVectorList()) bytes.emplace_back(TagBytes{from_bytes(b)});
    return bytes;
}

std::string detail::freeform_text(const MP4::Tag& tag, const std::string& name) {
    return frame_text(mp4_item_value(tag, name));
}

void detail::write_mp4_analysis(MP4::Tag& tag, AnalysisTexts& t) {
    tag.setItem("tmpo", MP4::Item(static_cast<int>(t.bpm)));
    set_text(tag, FREEFORM_KEY, t.key);
    remove_mp4_item(tag, FREEFORM_BPM);
    if (!t.bpm_decimal_text.empty()) set_text(tag, FREEFORM_BPM, t.bpm_decimal_text);
    remove_mp4_item(tag, FREEFORM_ENERGY);
    settle_shared_field("artist", t.target == EnergyTarget::Artist, t.marker,
                        mp4_shared_field(tag, "\251ART", std::string("----:com.apple.iTunes:") + REPLACED_ARTIST_NAME),
                        t.replaced);
    settle_shared_field("label", t.target == EnergyTarget::Label, t.marker,
                        mp4_shared_field(tag, FREEFORM_LABEL, std::string("----:com.apple.iTunes:") + REPLACED_LABEL_NAME),
                        t.replaced);
    // The comment keeps the user's own texts; the marker goes in front of them.
    StringList comments;
    if (t.target == EnergyTarget::Comment) comments.append(to_tl(t.marker));
    comments.append(texts_of(tag, "\251cmt", false));
    set_texts(tag, "\251cmt", comments);
    if (t.target == EnergyTarget::Energy) set_text(tag, FREEFORM_ENERGY, t.energy_text);
}

void detail::write_mp4_metadata(MP4::Tag& tag, const EditableMetadata& m, const std::set<std::string>& fields,
                                bool cover_changed) {
    for (const auto& [field, name] : MP4_TEXT_ATOMS) {
        if (!fields.count(field)) continue;
        if (std::string(field) == "comment") {
            // The energy marker is not the user's comment: it stays in front.
            StringList texts = texts_of(tag, name, true);
            const std::string text = trimmed(m.comment);
            if (!text.empty()) texts.append(to_tl(text));
            set_texts(tag, name, texts);
        } else {
            replace_text(tag, name, *editable_field(m, field));
        }
    }
    for (const auto& [field, name] : MP4_FREEFORM_ATOMS) {
        if (fields.count(field)) replace_text(tag, name, *editable_field(m, field));
    }
    if (fields.count("track_number")) {
        tag.removeItem("trkn");
        if (const auto pair = parse_track_number(m.track_number)) {
            // The atom holds two 16-bit numbers.
            if (pair->first > 65535 || pair->second > 65535) {
                taglib_support::fail("Track number out of range: " + trimmed(m.track_number));
            }
            tag.setItem("trkn", MP4::Item(static_cast<int>(pair->first), static_cast<int>(pair->second)));
        }
    }
    if (cover_changed) {
        tag.removeItem("covr");
        if (m.cover_data) {
            const auto format = m.cover_mime == "image/png" ? MP4::CoverArt::PNG : MP4::CoverArt::JPEG;
            MP4::CoverArtList covers;
            covers.append(MP4::CoverArt(format, to_bytes(*m.cover_data)));
            tag.setItem("covr", MP4::Item(covers));
        }
    }
}

void detail::read_mp4_metadata(const MP4::Tag& tag, EditableMetadata& out) {
    for (const auto& [field, name] : MP4_TEXT_ATOMS) *editable_field(out, field) = freeform_text(tag, name);
    const StringList own = texts_of(tag, "\251cmt", false);
    out.comment = own.isEmpty() ? std::string() : frame_text(from_tl(own.front()));
    for (const auto& [field, name] : MP4_FREEFORM_ATOMS) *editable_field(out, field) = freeform_text(tag, name);
    if (tag.contains("trkn")) {
        const auto pair = tag.item("trkn").toIntPair();
        out.track_number = track_number_text(pair.first, pair.second);
    }
    if (tag.contains("covr")) {
        const auto covers = tag.item("covr").toCoverArtList();
        if (!covers.isEmpty()) {
            out.cover_data = from_bytes(covers.front().data());
            out.cover_mime = covers.front().format() == MP4::CoverArt::PNG ? "image/png" : "image/jpeg";
        }
    }
}

std::optional<Mp4AudioEntry> detail::mp4_audio_entry(File& file) {
    MP4::Atoms atoms(&file);
    MP4::Atom* moov = atoms.find("moov");
    if (!moov) return std::nullopt;
    for (MP4::Atom* trak : moov->findall("trak")) {
        MP4::Atom* stsd = trak->find("mdia", "minf", "stbl", "stsd");
        if (!stsd || stsd->length < 16 + 36) continue;
        file.seek(stsd->offset);
        const ByteVector d = file.readBlock(static_cast<unsigned long>(std::min<long>(stsd->length, 4096)));
        // stsd: size, type, version/flags, entry count; then the first sample entry.
        constexpr unsigned int entry = 16;
        if (d.size() < entry + 36) continue;
        Mp4AudioEntry e;
        e.format = from_bytes(d.mid(entry + 4, 4));
        e.channels = d.toUShort(entry + 24);
        e.bits_per_sample = d.toUShort(entry + 26);
        e.sample_rate = d.toUInt(entry + 32) >> 16;  // 16.16 fixed point
        // Apple Lossless keeps its exact figures in an inner "alac" box.
        constexpr unsigned int inner = entry + 36;
        if (e.format == "alac" && d.size() >= inner + 36 && d.mid(inner + 4, 4) == "alac") {
            constexpr unsigned int config = inner + 12;
            e.bits_per_sample = static_cast<unsigned char>(d[config + 5]);
            e.channels = static_cast<unsigned char>(d[config + 9]);
            e.average_bitrate = d.toUInt(config + 16);
            e.sample_rate = d.toUInt(config + 20);
        }
        if (e.sample_rate > 0) return e;
    }
    return std::nullopt;
}

std::vector<std::string> detail::mp4_keys_replaced(const std::set<std::string>& fields) {
    std::vector<std::string> out;
    for (const auto& [field, name] : MP4_TEXT_ATOMS) {
        if (fields.count(field) && std::string(field) != "comment") out.push_back(from_tl(atom(name)));
    }
    for (const auto& [field, name] : MP4_FREEFORM_ATOMS) {
        if (fields.count(field)) out.emplace_back(name);
    }
    if (fields.count("track_number")) out.emplace_back("trkn");
    return out;
}

namespace taglib_support {

void edit_mp4(IOStream& stream, const std::function<void(MP4::Tag&)>& edit) {
    close_open_ended_box(stream);  // also refuses box trees too deep to parse
    MP4::File file(&stream, false);
    if (!file.isValid() || !file.tag()) fail_invalid("MP4");
    edit(*file.tag());
    require_saved(file.save());
}

}  // namespace taglib_support

}  // namespace sorvana::core
