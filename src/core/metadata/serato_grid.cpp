// Layout and envelopes after the public description of Serato's tags (github.com/Holzhaus/
// serato-tags, docs/serato_beatgrid.md and docs/fileformats.md): in FLAC and Ogg the field holds
// base64 (no padding, a line feed after every 72 characters) of "application/octet-stream\0",
// "\0", "Serato BeatGrid\0" and the bytes; in MP4 the same base64 without line feeds. Readers
// of that form (Mixxx 2.3 among them) drop one byte after the tag's own, as Serato ends the
// decoded text with a NUL: it is written, and dropped again on reading.
#include "core/metadata/serato_grid.h"

#include "core/metadata/taglib_support.h"
#include "core/models/user_error.h"
#include "core/models/user_messages.h"
#include "core/text/path_text.h"

#include <QByteArray>

#include <taglib/aifffile.h>
#include <taglib/flacfile.h>
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <bit>
#include <cmath>
#include <cstring>

namespace sorvana::core {

using namespace TagLib;

namespace {

// Serves both as the description of the GEOB frame and as the name inside the base64 envelope, so
// a change here affects finding, writing and reading in each format.
constexpr const char* GEOB_DESCRIPTION = "Serato BeatGrid";
constexpr const char* MIME = "application/octet-stream";
constexpr const char* XIPH_FIELD = "SERATO_BEATGRID";
constexpr const char* MP4_ITEM = "----:com.serato.dj:beatgrid";
// The tag is a few dozen bytes; the rest is the padding a tag writer may add.
constexpr std::uint64_t GROWTH_BOUND = 64 * 1024;

// Big-endian whatever the machine: the value 2 becomes 00 00 00 02.
void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}
// Narrows to single precision first, then stores the bit pattern: 128.0 becomes 43 00 00 00.
void put_f32(std::string& out, double v) { put_u32(out, std::bit_cast<std::uint32_t>(static_cast<float>(v))); }

std::string base64_unpadded(const std::string& bytes);

// The NULs are added one by one because appending a C string stops before its terminator. The head
// is 24 + 2 + 15 + 1 = 42 bytes long, and from_field calls this with an empty payload to get
// exactly that head.
std::string envelope(const std::string& payload) {
    std::string out = MIME;
    out += '\0';
    out += '\0';
    out += GEOB_DESCRIPTION;
    out += '\0';
    return out + payload;
}

// The base64 text of a FLAC, Ogg or MP4 field, before any line feeds.
std::string field_text(const std::string& payload) { return base64_unpadded(envelope(payload) + '\0'); }

std::string base64_unpadded(const std::string& bytes) {
    QByteArray text = QByteArray::fromStdString(bytes).toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals);
    return text.toStdString();
}

// Feeds stand only between lines, never at the end. A payload with two markers has 23 bytes, with
// head and closing NUL 66, which gives 88 characters: a line of 72, a feed and a line of 16.
std::string with_line_feeds(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 72) {
        if (i) out += '\n';
        out += text.substr(i, 72);
    }
    return out;
}

// The bytes inside a base64 field's envelope; nothing when it is not a BeatGrid envelope.
std::optional<std::string> from_field(const std::string& text) {
    // Line feeds are dropped and the missing padding is put back, so one reader serves the wrapped
    // and the unwrapped form. A payload with one marker gives 78 characters, which get two "=" to
    // reach 80.
    QByteArray compact;
    for (char c : text)
        if (c != '\n' && c != '\r') compact += c;
    while (compact.size() % 4) compact += compact.size() % 4 == 1 ? 'A' : '=';
    auto decoded = QByteArray::fromBase64Encoding(compact);
    if (!decoded) return std::nullopt;
    const std::string bytes = decoded.decoded.toStdString();
    const std::string head = envelope("");
    // The head must stand at the very start; a field with another type or name is treated as
    // holding no grid.
    if (bytes.rfind(head, 0) != 0) return std::nullopt;
    std::string payload = bytes.substr(head.size());
    // The tag itself is 8n + 7 bytes long; one more is the closing NUL.
    if (!payload.empty() && payload.back() == '\0' && payload.size() % 8 == 0) payload.pop_back();
    return payload;
}

// A tag may hold several GEOB frames from different programs, so the description decides. The
// frame returned still belongs to the tag.
ID3v2::GeneralEncapsulatedObjectFrame* find_geob(const ID3v2::Tag& tag) {
    for (ID3v2::Frame* frame : tag.frameList("GEOB")) {
        auto* geob = dynamic_cast<ID3v2::GeneralEncapsulatedObjectFrame*>(frame);
        if (geob && geob->description() == GEOB_DESCRIPTION) return geob;
    }
    return nullptr;
}

// The loop clears duplicates too, searching afresh after each removal because the frame list has
// changed. The payload goes in raw: the frame has its own fields for type and description, so it
// needs neither envelope nor base64.
void write_id3(ID3v2::Tag& tag, const std::string& payload) {
    while (auto* old = find_geob(tag)) tag.removeFrame(old, true);
    auto* frame = new ID3v2::GeneralEncapsulatedObjectFrame();
    frame->setTextEncoding(String::Latin1);
    frame->setMimeType(MIME);
    frame->setFileName("");
    frame->setDescription(GEOB_DESCRIPTION);
    frame->setObject(taglib_support::to_bytes(payload));
    // The tag takes ownership of the frame and deletes it later, so it must not be freed here.
    tag.addFrame(frame);
}

std::optional<std::string> read_id3(const ID3v2::Tag* tag) {
    if (!tag) return std::nullopt;
    if (const auto* geob = find_geob(*tag)) return taglib_support::from_bytes(geob->object());
    return std::nullopt;
}

std::optional<std::string> read_xiph(const Ogg::XiphComment* comment) {
    if (!comment) return std::nullopt;
    const auto& fields = comment->fieldListMap();
    const auto it = fields.find(XIPH_FIELD);
    // The list is tested before front() is used; of several values only the first is read.
    if (it == fields.end() || it->second.isEmpty()) return std::nullopt;
    return from_field(taglib_support::from_tl(it->second.front()));
}

}  // namespace

// Builds 8n + 7 bytes for n markers: 6 of header and count, 8 for each marker and 1 at the end.
// Segments are expected in ascending order of start, because the beat counts come from the
// distance to the next one.
std::optional<std::string> serato_beatgrid_payload(const std::vector<GridSegment>& segments,
                                                   std::optional<double> duration) {
    if (segments.empty()) return std::nullopt;
    struct Marker {
        double position;
        double bpm;
    };
    std::vector<Marker> markers;
    for (const GridSegment& s : segments) markers.push_back({s.start, s.bpm});
    if (duration) {
        const GridSegment& last = segments.back();
        const double period = 60.0 / last.bpm;
        // Rounding down puts the extra marker on a beat that is not past the end. With a start of
        // 0.5 s, 120 BPM and a duration of 10.5 s, the period is 0.5 s, so 20 beats fit and the
        // marker lands at 10.5 s. Under two beats, or with a duration before the start, none is
        // added.
        const long beats = static_cast<long>(std::floor((*duration - last.start) / period));
        if (beats >= 2) markers.push_back({last.start + static_cast<double>(beats) * period, last.bpm});
    }
    std::string out;
    out += '\x01';
    out += '\x00';
    put_u32(out, static_cast<std::uint32_t>(markers.size()));
    // Every marker but the last stores its position and the number of beats up to the next; only
    // the last stores a tempo.
    for (std::size_t i = 0; i + 1 < markers.size(); ++i) {
        const double beats = (markers[i + 1].position - markers[i].position) * markers[i].bpm / 60.0;
        put_f32(out, markers[i].position);
        // At least one beat is written, even where two markers lie so close that the count rounds
        // to 0: 0.1 s at 120 BPM is 0.2 beats.
        put_u32(out, static_cast<std::uint32_t>(std::max(1L, std::lround(beats))));
    }
    put_f32(out, markers.back().position);
    put_f32(out, markers.back().bpm);
    out += '\x00';
    return out;
}

std::optional<std::string> read_serato_beatgrid(const std::filesystem::path& path) {
    const auto detected = taglib_support::detect_file(path, false, false);
    // A borrowed pointer: `detected` owns the file and has to live until the payload has been
    // copied out.
    File* file = detected.file.get();
    if (!file) return std::nullopt;
    // The has... tests ask whether the file itself carries the tag, since TagLib can also hand out
    // an empty tag object.
    if (auto* f = dynamic_cast<MPEG::File*>(file)) return f->hasID3v2Tag() ? read_id3(f->ID3v2Tag()) : std::nullopt;
    if (auto* f = dynamic_cast<RIFF::WAV::File*>(file)) return f->hasID3v2Tag() ? read_id3(f->ID3v2Tag()) : std::nullopt;
    if (auto* f = dynamic_cast<RIFF::AIFF::File*>(file)) return f->hasID3v2Tag() ? read_id3(f->tag()) : std::nullopt;
    if (auto* f = dynamic_cast<FLAC::File*>(file)) return f->hasXiphComment() ? read_xiph(f->xiphComment()) : std::nullopt;
    if (auto* f = dynamic_cast<MP4::File*>(file)) {
        if (!f->hasMP4Tag() || !f->tag()->contains(MP4_ITEM)) return std::nullopt;
        const StringList values = f->tag()->item(MP4_ITEM).toStringList();
        return values.isEmpty() ? std::nullopt : from_field(taglib_support::from_tl(values.front()));
    }
    // Ogg files are recognised by their comment type rather than their file class, so one branch
    // serves Vorbis and Opus.
    if (auto* comment = dynamic_cast<Ogg::XiphComment*>(file->tag())) return read_xiph(comment);
    return std::nullopt;
}

// Returns true only when the file was changed; false means there was no segment to write or the
// same grid is already there. A format that cannot be written raises UserError.
bool write_serato_beatgrid(const std::filesystem::path& path, const std::vector<GridSegment>& segments,
                           std::optional<double> duration) {
    const auto payload = serato_beatgrid_payload(segments, duration);
    if (!payload) return false;
    if (!taglib_support::has_tag_writer(path)) throw UserError(messages::tag_writing_unsupported(path_text(path.extension())));
    // Compares the decoded bytes, so a field that differs only in line feeds counts as equal and
    // the file is left alone. A file without a grid gives nullopt, which never equals the payload.
    if (read_serato_beatgrid(path) == payload) return false;

    taglib_support::TagEditors editors;
    editors.replaced = {XIPH_FIELD, MP4_ITEM};
    // The editors hold the payload by reference, so they may run only while this call lasts.
    editors.id3 = [&](ID3v2::Tag& tag) { write_id3(tag, *payload); };
    editors.xiph = [&](Ogg::XiphComment& comment, FLAC::File*) {
        // The last argument makes addField replace earlier values; otherwise an old grid could
        // stay in front, where read_xiph looks.
        comment.addField(XIPH_FIELD, taglib_support::to_tl(with_line_feeds(field_text(*payload))), true);
    };
    editors.mp4 = [&](MP4::Tag& tag) {
        tag.setItem(MP4_ITEM, MP4::Item(StringList(taglib_support::to_tl(field_text(*payload)))));
    };
    if (!taglib_support::edit_tags(path, GROWTH_BOUND, editors)) {
        throw UserError(messages::tag_writing_unsupported(path_text(path.extension())));
    }
    return true;
}

}  // namespace sorvana::core
