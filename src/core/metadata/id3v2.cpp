// ID3v2 frames: the analysis frames, the editable fields, the comment rules and the APIC
// cover, plus opening an MP3 for writing (a tag keeps its version, 2.4 or 2.3; a new tag is
// 2.3, whose text frames TagLib writes in UTF-16).
#include "core/metadata/tag_families.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2header.h>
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

// The tag owns the frame once it is added, so nothing here deletes it. UTF8 is the encoding asked
// for; TagLib changes it to UTF-16 when the tag is saved as 2.3.
void add_text_frame(ID3v2::Tag& tag, const char* id, const std::string& text) {
    auto* frame = new ID3v2::TextIdentificationFrame(ByteVector(id), String::UTF8);
    frame->setText(to_tl(text));
    tag.addFrame(frame);
}

void add_comment(ID3v2::Tag& tag, const char* description, const std::string& text) {
    auto* frame = new ID3v2::CommentsFrame(String::UTF8);
    // write_id3_energy removes its old energy comment only when the language is "eng", so this
    // value and that check must stay the same.
    frame->setLanguage("eng");
    frame->setDescription(to_tl(description));
    frame->setText(to_tl(text));
    tag.addFrame(frame);
}

std::string first_text(const ID3v2::Tag& tag, const char* id) {
    // Only the first frame with this id is read; a missing frame gives an empty string, the same
    // as an empty field.
    const auto& frames = tag.frameList(id);
    return frames.isEmpty() ? std::string() : frame_text(id3_frame_value(frames.front()));
}

// Comments and TXXX frames keep their description in different classes, hence the two casts. A
// frame of another class matches no description, so removal by description leaves it in place.
bool description_is(const ID3v2::Frame* f, const char* description) {
    if (const auto* c = dynamic_cast<const ID3v2::CommentsFrame*>(f)) return from_tl(c->description()) == description;
    if (const auto* u = dynamic_cast<const ID3v2::UserTextIdentificationFrame*>(f)) {
        return from_tl(u->description()) == description;
    }
    return false;
}

// The frame the user's comment lives in: the first without a description or with ours; else
// the first that is not the energy frame.
const ID3v2::Frame* user_comment(const ID3v2::Tag& tag) {
    const auto& frames = tag.frameList("COMM");
    for (const auto* f : frames) {
        const auto* c = dynamic_cast<const ID3v2::CommentsFrame*>(f);
        if (c && (c->description().isEmpty() || from_tl(c->description()) == EDIT_COMMENT_DESCRIPTION)) return f;
    }
    // Reached when neither kind of preferred comment exists. The energy frame is passed over so
    // that the marker is not shown as the user's comment.
    for (const auto* f : frames) {
        if (!description_is(f, ENERGY_COMMENT_DESCRIPTION)) return f;
    }
    return nullptr;
}

// A main comment (no description) takes the new text, behind an energy marker it holds;
// without one, the comment goes in a frame of our own. Comments of other descriptions stay.
void write_id3_comment(ID3v2::Tag& tag, const std::string& text) {
    // Our own frame goes first in every case. If a main comment exists, the text moves there and
    // would otherwise be stored twice; if not, the frame is added anew below, or stays away when
    // the text is empty.
    remove_frames_if(tag, "COMM", [](const ID3v2::Frame* f) { return description_is(f, EDIT_COMMENT_DESCRIPTION); });
    ID3v2::CommentsFrame* main = nullptr;
    for (auto* f : tag.frameList("COMM")) {
        auto* c = dynamic_cast<ID3v2::CommentsFrame*>(f);
        if (c && c->description().isEmpty()) {
            main = c;
            break;
        }
    }
    if (!main) {
        if (!text.empty()) add_comment(tag, EDIT_COMMENT_DESCRIPTION, text);
        return;
    }
    // A main comment "Energy 7 - warm up" given the text "peak time" keeps "Energy 7" and puts the
    // new text after the separator. Empty text leaves the marker alone in the frame, so clearing
    // the comment does not lose the energy.
    const auto marker = split_comment_marker(from_tl(main->text())).first;
    if (marker) {
        main->setText(to_tl(*marker + (text.empty() ? "" : MAIN_COMMENT_MARKER_SEPARATOR + text)));
    } else if (text.empty()) {
        tag.removeFrame(main, true);
    } else {
        main->setText(to_tl(text));
    }
}

// ID3 frame id of each editable text field (the comment has rules of its own).
constexpr std::pair<const char*, const char*> ID3_TEXT_FRAMES[] = {
    {"title", "TIT2"},  {"artist", "TPE1"},       {"remixer", "TPE4"}, {"album", "TALB"}, {"album_artist", "TPE2"},
    {"genre", "TCON"}, {"label", "TPUB"},         {"year", "TDRC"},    {"track_number", "TRCK"}};

}  // namespace

TagValue detail::id3_frame_value(const ID3v2::Frame* frame) {
    if (!frame) return std::monostate{};
    // This test must come before the plain text frame, because a TXXX frame is also a
    // TextIdentificationFrame and would otherwise return its description as a value. A BPM frame
    // holding 128.02 has the fields BPM and 128.02, and only 128.02 is returned.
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

namespace {

// The main comment: the first comment frame without a description (what most players show).
ID3v2::CommentsFrame* main_comment(ID3v2::Tag& tag) {
    for (auto* f : tag.frameList("COMM")) {
        auto* c = dynamic_cast<ID3v2::CommentsFrame*>(f);
        if (c && c->description().isEmpty()) return c;
    }
    return nullptr;
}

ID3v2::UserTextIdentificationFrame* user_text(ID3v2::Tag& tag, const char* description) {
    for (auto* f : tag.frameList("TXXX")) {
        if (description_is(f, description)) return dynamic_cast<ID3v2::UserTextIdentificationFrame*>(f);
    }
    return nullptr;
}

std::vector<std::string> texts_of(const TagValue& value) {
    std::vector<std::string> out;
    // A missing frame arrives as an empty variant and gives an empty list; entries that are not
    // text are dropped.
    if (const auto* list = std::get_if<std::vector<TagScalar>>(&value)) {
        for (const auto& v : *list) {
            if (const auto* text = std::get_if<std::string>(&v)) out.push_back(*text);
        }
    }
    return out;
}

StringList string_list(const std::vector<std::string>& values) {
    StringList out;
    for (const auto& v : values) out.append(to_tl(v));
    return out;
}

// A text frame and its TXXX stash, as the shared-field rule reaches them.
SharedFieldAccess id3_shared_field(ID3v2::Tag& tag, const char* id, const char* stash_description) {
    // The lambdas hold the tag by reference and the two names as bare pointers, so the result must
    // not outlive them. It is used up within the settle_shared_field call.
    SharedFieldAccess access;
    access.values = [&tag, id] {
        const auto& frames = tag.frameList(id);
        return frames.isEmpty() ? std::vector<std::string>{} : texts_of(id3_frame_value(frames.front()));
    };
    access.set_values = [&tag, id](const std::vector<std::string>& values) {
        // All frames of the id are replaced by a single one that carries every value, so a field
        // with several artists comes back as several values. An empty list just removes the field.
        tag.removeFrames(id);
        if (values.empty()) return;
        auto* frame = new ID3v2::TextIdentificationFrame(ByteVector(id), String::UTF8);
        frame->setText(string_list(values));
        tag.addFrame(frame);
    };
    // No stash frame gives nullopt, which differs from a stash without values: settle_shared_field
    // turns to the record only in the first case.
    access.stash = [&tag, stash_description]() -> std::optional<std::vector<std::string>> {
        const auto* frame = user_text(tag, stash_description);
        if (!frame) return std::nullopt;
        return texts_of(id3_frame_value(frame));
    };
    access.set_stash = [&tag, stash_description](const std::optional<std::vector<std::string>>& values) {
        // The old stash is dropped even when a new one follows, so there is at most one per
        // description. With nullopt this removal is the whole job.
        remove_frames_if(tag, "TXXX", [&](const ID3v2::Frame* f) { return description_is(f, stash_description); });
        if (values) {
            tag.addFrame(new ID3v2::UserTextIdentificationFrame(to_tl(stash_description), string_list(*values),
                                                                String::UTF8));
        }
    };
    return access;
}

// The main comment's own text, without a marker an earlier write put in front of it.
void remove_main_comment_marker(ID3v2::Tag& tag) {
    auto* comment = main_comment(tag);
    if (!comment) return;
    // "Energy 7 - warm up" becomes "warm up", and a bare "Energy 7" takes the frame with it.
    // "Energy 7 warm up" has no dash after the number, so it counts as the user's own text and
    // stays.
    const auto [marker, rest] = split_comment_marker(from_tl(comment->text()));
    if (!marker) return;
    if (rest.empty()) tag.removeFrame(comment, true);
    else comment->setText(to_tl(rest));
}

}  // namespace

// Clears what an earlier run wrote in each place before writing the new values, so a change of
// target leaves no second marker behind. The texts are taken by non-const reference because
// settling the shared fields updates t.replaced.
void detail::write_id3_energy(ID3v2::Tag& tag, AnalysisTexts& t) {
    tag.removeFrames("TKEY");
    tag.removeFrames("TBPM");
    remove_frames_if(tag, "TXXX", [](const ID3v2::Frame* f) {
        return description_is(f, "ENERGY") || description_is(f, "EnergyLevel") || description_is(f, "BPM");
    });
    remove_frames_if(tag, "COMM", [](const ID3v2::Frame* f) {
        const auto* c = dynamic_cast<const ID3v2::CommentsFrame*>(f);
        return c && from_tl(c->description()) == ENERGY_COMMENT_DESCRIPTION && c->language() == "eng";
    });
    remove_main_comment_marker(tag);
    // Both shared fields are settled whatever the target is. If the marker moves from artist to
    // label, the artist call puts the original name back, and the label call stashes the label
    // before overwriting it.
    settle_shared_field("artist", t.target == EnergyTarget::Artist, t.marker,
                        id3_shared_field(tag, "TPE1", REPLACED_ARTIST_NAME), t.replaced);
    settle_shared_field("label", t.target == EnergyTarget::Label, t.marker,
                        id3_shared_field(tag, "TPUB", REPLACED_LABEL_NAME), t.replaced);
    add_text_frame(tag, "TKEY", t.key);
    add_text_frame(tag, "TBPM", t.bpm_text);
    if (!t.bpm_decimal_text.empty()) {
        tag.addFrame(new ID3v2::UserTextIdentificationFrame("BPM", StringList(to_tl(t.bpm_decimal_text)), String::UTF8));
    }
    if (t.target == EnergyTarget::Comment && t.marker_in_main_comment) {
        // In front of the user's text, so that players which show one comment show the energy.
        if (auto* comment = main_comment(tag)) {
            // Any earlier marker was stripped above, so this is the user's text alone. Rewriting
            // "Energy 7 - warm up" with the marker "Energy 8" therefore replaces the number
            // instead of stacking two markers.
            const std::string own = from_tl(comment->text());
            comment->setText(to_tl(t.marker + (own.empty() ? "" : MAIN_COMMENT_MARKER_SEPARATOR + own)));
        } else {
            // The empty description makes this frame the main comment, so the next write finds it
            // and can strip the marker again.
            add_comment(tag, "", t.marker);
        }
    } else if (t.target == EnergyTarget::Comment) {
        // Kept apart from the main comment, under the description that the removal above looks for
        // and user_comment passes over.
        add_comment(tag, ENERGY_COMMENT_DESCRIPTION, t.marker);
    } else if (t.target == EnergyTarget::Energy) {
        tag.addFrame(new ID3v2::UserTextIdentificationFrame("ENERGY", StringList(to_tl(t.energy_text)), String::UTF8));
    }
}

void detail::replace_id3_text(ID3v2::Tag& tag, const char* frame_id, const std::string& value) {
    tag.removeFrames(frame_id);
    // A value of blanks only counts as empty, so the field is removed rather than written blank.
    const std::string text = trimmed(value);
    if (!text.empty()) add_text_frame(tag, frame_id, text);
}

void detail::write_id3_metadata(ID3v2::Tag& tag, const EditableMetadata& m, const std::set<std::string>& fields,
                                bool cover_changed) {
    for (const auto& [field, id] : ID3_TEXT_FRAMES) {
        // Fields outside the set keep their frames exactly as they are.
        if (fields.count(field)) replace_id3_text(tag, id, *editable_field(m, field));
    }
    if (fields.count("comment")) write_id3_comment(tag, trimmed(m.comment));
    if (cover_changed) {
        // Pictures of every type go, not just the front cover. The reader takes the first APIC
        // frame, so the one added below is the one read back.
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
    for (const auto& [field, id] : ID3_TEXT_FRAMES) *editable_field(out, field) = first_text(tag, id);
    out.comment.clear();
    if (const auto* comment = user_comment(tag)) {
        // The marker is cut off before the text reaches the user; write_id3_comment puts it back
        // in front when the comment is saved.
        out.comment = trimmed(split_comment_marker(frame_text(id3_frame_value(comment))).second);
    }
    const auto& pictures = tag.frameList("APIC");
    // Without a picture the cover fields of out are left as they came, unlike the text fields,
    // which are always overwritten.
    if (!pictures.isEmpty()) {
        if (const auto* p = dynamic_cast<const ID3v2::AttachedPictureFrame*>(pictures.front())) {
            out.cover_data = from_bytes(p->picture());
            const std::string mime = from_tl(p->mimeType());
            out.cover_mime = mime.empty() ? "image/jpeg" : mime;
        }
    }
}

// Gives frame ids in table order: title, comment and year give TIT2 and TDRC. The comment is
// absent because write_id3_comment changes frames one by one instead of replacing the whole id.
std::vector<std::string> detail::id3_keys_replaced(const std::set<std::string>& fields) {
    std::vector<std::string> out;
    for (const auto& [field, id] : ID3_TEXT_FRAMES) {
        if (fields.count(field)) out.emplace_back(id);
    }
    return out;
}

namespace taglib_support {

ID3v2::Version id3_version_kept(const ID3v2::Tag* existing) {
    // TagLib writes only 2.3 and 2.4; a 2.2 tag, like a new one, becomes 2.3.
    return existing && existing->header()->majorVersion() >= 4 ? ID3v2::v4 : ID3v2::v3;
}

void edit_mp3(IOStream& stream, const std::function<void(ID3v2::Tag&)>& edit) {
    // The file object does not own the stream, which must stay open until the save is done. Audio
    // properties are read because the check below needs the sample rate.
    MPEG::File file(&stream, ID3v2::FrameFactory::instance(), true, AudioProperties::Average);
    if (!file.isValid()) fail_invalid("MPEG audio");
    // Without an ID3 tag the file must be MPEG audio before one is added.
    if (!file.hasID3v2Tag() && (file.firstFrameOffset() < 0 || !file.audioProperties() ||
                                file.audioProperties()->sampleRate() == 0)) {
        fail("Can't sync to an MPEG frame");
    }
    // Decided from the tag found in the file, before ID3v2Tag(true) supplies one for a file that
    // had none.
    const ID3v2::Version version = id3_version_kept(file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr);
    edit(*file.ID3v2Tag(true));
    // Saving comes last, so an exception from edit leaves the stream unwritten. Only the ID3v2 tag
    // is saved; StripNone keeps other tags in the file, and DoNotDuplicate stops TagLib from
    // copying values between ID3v1 and ID3v2.
    require_saved(file.save(MPEG::File::ID3v2, File::StripNone, version, File::DoNotDuplicate));
}

}  // namespace taglib_support

}  // namespace sorvana::core
