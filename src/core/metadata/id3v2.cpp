// ID3v2 frames: the analysis frames, the editable fields, the comment rules and the APIC
// cover, plus opening an MP3 for writing (tags saved as ID3v2.3, text frames in UTF-16).
#include "core/metadata/tag_families.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <vector>

namespace sorvana::core {

using namespace detail;

using namespace TagLib;
using taglib_support::from_bytes;
using taglib_support::from_tl;
using taglib_support::to_bytes;
using taglib_support::to_tl;

namespace {

// Frames are deleted after the scan so that the list being walked stays intact.
template <class Pred>
void remove_frames_if(ID3v2::Tag& tag, const char* id, Pred pred) {
    std::vector<ID3v2::Frame*> doomed;
    for (auto* f : tag.frameList(id)) {
        if (pred(f)) doomed.push_back(f);
    }
    for (auto* f : doomed) tag.removeFrame(f, true);
}

void add_text_frame(ID3v2::Tag& tag, const char* id, const std::string& text) {
    auto* frame = new ID3v2::TextIdentificationFrame(ByteVector(id), String::UTF8);
    frame->setText(to_tl(text));
    tag.addFrame(frame);
}

void add_comment(ID3v2::Tag& tag, const char* description, const std::string& text) {
    auto* frame = new ID3v2::CommentsFrame(String::UTF8);
    frame->setLanguage("eng");
    frame->setDescription(to_tl(description));
    frame->setText(to_tl(text));
    tag.addFrame(frame);
}

std::string first_text(const ID3v2::Tag& tag, const char* id) {
    const auto& frames = tag.frameList(id);
    return frames.isEmpty() ? std::string() : frame_text(id3_frame_value(frames.front()));
}

bool description_is(const ID3v2::Frame* f, const char* description) {
    if (const auto* c = dynamic_cast<const ID3v2::CommentsFrame*>(f)) return from_tl(c->description()) == description;
    if (const auto* u = dynamic_cast<const ID3v2::UserTextIdentificationFrame*>(f)) {
        return from_tl(u->description()) == description;
    }
    return false;
}

// ID3 frame id of each editable text field (the comment has rules of its own).
constexpr std::pair<const char*, const char*> ID3_TEXT_FRAMES[] = {
    {"title", "TIT2"},  {"artist", "TPE1"},       {"remixer", "TPE4"}, {"album", "TALB"}, {"album_artist", "TPE2"},
    {"genre", "TCON"}, {"label", "TPUB"},         {"year", "TDRC"},    {"track_number", "TRCK"}};

}  // namespace

TagValue detail::id3_frame_value(const ID3v2::Frame* frame) {
    if (!frame) return std::monostate{};
    if (const auto* user = dynamic_cast<const ID3v2::UserTextIdentificationFrame*>(frame)) {
        StringList values = user->fieldList();
        // TagLib keeps the description as the first field of a TXXX frame.
        if (!values.isEmpty()) values.erase(values.begin());
        return taglib_support::list_value(values);
    }
    if (const auto* text = dynamic_cast<const ID3v2::TextIdentificationFrame*>(frame)) {
        return taglib_support::list_value(text->fieldList());
    }
    if (const auto* comment = dynamic_cast<const ID3v2::CommentsFrame*>(frame)) {
        return std::vector<TagScalar>{from_tl(comment->text())};
    }
    return std::vector<TagScalar>{from_tl(frame->toString())};
}

void detail::write_id3_energy(ID3v2::Tag& tag, const AnalysisTexts& t) {
    tag.removeFrames("TKEY");
    tag.removeFrames("TBPM");
    remove_frames_if(tag, "TXXX", [](const ID3v2::Frame* f) {
        return description_is(f, "ENERGY") || description_is(f, "EnergyLevel");
    });
    remove_frames_if(tag, "COMM", [](const ID3v2::Frame* f) {
        const auto* c = dynamic_cast<const ID3v2::CommentsFrame*>(f);
        return c && from_tl(c->description()) == ENERGY_COMMENT_DESCRIPTION && c->language() == "eng";
    });
    for (const char* id : {"TPE1", "TPUB"}) {
        const auto& frames = tag.frameList(id);
        if (!frames.isEmpty() && parse_energy_text(id3_frame_value(frames.front()), true)) tag.removeFrames(id);
    }
    add_text_frame(tag, "TKEY", t.key);
    add_text_frame(tag, "TBPM", t.bpm_text);
    if (t.target == EnergyTarget::Comment) {
        add_comment(tag, ENERGY_COMMENT_DESCRIPTION, t.marker);
    } else if (t.target == EnergyTarget::Artist || t.target == EnergyTarget::Label) {
        const char* id = t.target == EnergyTarget::Artist ? "TPE1" : "TPUB";
        tag.removeFrames(id);
        add_text_frame(tag, id, t.marker);
    } else {
        tag.addFrame(new ID3v2::UserTextIdentificationFrame("ENERGY", StringList(to_tl(t.energy_text)), String::UTF8));
    }
}

void detail::replace_id3_text(ID3v2::Tag& tag, const char* frame_id, const std::string& value) {
    tag.removeFrames(frame_id);
    const std::string text = trimmed(value);
    if (!text.empty()) add_text_frame(tag, frame_id, text);
}

void detail::write_id3_metadata(ID3v2::Tag& tag, const EditableMetadata& m, const std::set<std::string>& fields,
                                bool cover_changed) {
    for (const auto& [field, id] : ID3_TEXT_FRAMES) {
        if (fields.count(field)) replace_id3_text(tag, id, *editable_field(m, field));
    }
    if (fields.count("comment")) {
        remove_frames_if(tag, "COMM", [](const ID3v2::Frame* f) { return description_is(f, EDIT_COMMENT_DESCRIPTION); });
        const std::string comment = trimmed(m.comment);
        if (!comment.empty()) add_comment(tag, EDIT_COMMENT_DESCRIPTION, comment);
    }
    if (cover_changed) {
        tag.removeFrames("APIC");
        if (m.cover_data) {
            auto* picture = new ID3v2::AttachedPictureFrame();
            picture->setTextEncoding(String::UTF8);
            picture->setMimeType(to_tl(m.cover_mime.empty() ? "image/jpeg" : m.cover_mime));
            picture->setType(ID3v2::AttachedPictureFrame::FrontCover);
            picture->setDescription(COVER_DESCRIPTION);
            picture->setPicture(to_bytes(*m.cover_data));
            tag.addFrame(picture);
        }
    }
}

void detail::read_id3_metadata(const ID3v2::Tag& tag, EditableMetadata& out) {
    const std::string stem = out.title;
    for (const auto& [field, id] : ID3_TEXT_FRAMES) *editable_field(out, field) = first_text(tag, id);
    if (out.title.empty()) out.title = stem;
    out.comment.clear();
    for (const auto* f : tag.frameList("COMM")) {
        if (!description_is(f, ENERGY_COMMENT_DESCRIPTION)) {
            out.comment = frame_text(id3_frame_value(f));
            break;
        }
    }
    const auto& pictures = tag.frameList("APIC");
    if (!pictures.isEmpty()) {
        if (const auto* p = dynamic_cast<const ID3v2::AttachedPictureFrame*>(pictures.front())) {
            out.cover_data = from_bytes(p->picture());
            const std::string mime = from_tl(p->mimeType());
            out.cover_mime = mime.empty() ? "image/jpeg" : mime;
        }
    }
}

std::vector<std::string> detail::id3_keys_replaced(const std::set<std::string>& fields) {
    std::vector<std::string> out;
    for (const auto& [field, id] : ID3_TEXT_FRAMES) {
        if (fields.count(field)) out.emplace_back(id);
    }
    return out;
}

namespace taglib_support {

void edit_mp3(IOStream& stream, const std::function<void(ID3v2::Tag&)>& edit) {
    MPEG::File file(&stream, ID3v2::FrameFactory::instance(), true, AudioProperties::Average);
    if (!file.isValid()) fail_invalid("MPEG audio");
    // Without an ID3 tag the file must be MPEG audio before one is added.
    if (!file.hasID3v2Tag() && (file.firstFrameOffset() < 0 || !file.audioProperties() ||
                                file.audioProperties()->sampleRate() == 0)) {
        fail("Can't sync to an MPEG frame");
    }
    edit(*file.ID3v2Tag(true));
    require_saved(file.save(MPEG::File::ID3v2, File::StripNone, ID3v2::v3, File::DoNotDuplicate));
}

}  // namespace taglib_support

}  // namespace sorvana::core
