// The metadata module's one door to TagLib: text and byte conversions, format detection
// from file content, and the per-extension open/edit/save cycle shared by the analysis tags
// and the editable fields. Private to src/core/metadata. No shared state; GUI thread for
// writes, any thread for detection.
#pragma once

#include "core/metadata/metadata_internal.h"

#include <taglib/fileref.h>
#include <taglib/id3v2.h>
#include <taglib/tbytevector.h>
#include <taglib/tfile.h>
#include <taglib/tiostream.h>
#include <taglib/tstring.h>
#include <taglib/tstringlist.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace TagLib {
namespace ID3v2 {
class Tag;
}
namespace MP4 {
class Tag;
}
namespace Ogg {
class XiphComment;
}
namespace FLAC {
class File;
}
}  // namespace TagLib

namespace sorvana::core::taglib_support {

inline TagLib::String to_tl(const std::string& utf8) { return TagLib::String(utf8, TagLib::String::UTF8); }
inline std::string from_tl(const TagLib::String& s) { return s.to8Bit(true); }
inline TagLib::ByteVector to_bytes(const std::string& data) {
    return TagLib::ByteVector(data.data(), static_cast<unsigned int>(data.size()));
}
inline std::string from_bytes(const TagLib::ByteVector& v) { return std::string(v.data(), v.size()); }
detail::TagValue list_value(const TagLib::StringList& list);

inline TagLib::FileName file_name(const std::filesystem::path& p) { return TagLib::FileName(p.c_str()); }

[[noreturn]] void fail(const std::string& message);

// A file recognised from its content (never from its name). Members are destroyed in
// reverse order, so the stream outlives the file that reads through it.
struct DetectedFile {
    std::unique_ptr<TagLib::IOStream> stream;
    std::unique_ptr<TagLib::File> file;  // null when nothing was recognised
};

// Opens the file (raising the system's message when it cannot be opened) and recognises its
// container from its bytes; a recognised but damaged file raises. Read-only unless `writable`.
DetectedFile detect_file(const std::filesystem::path& path, bool read_properties, bool writable);
// The container's name, used as codec for a file without extension ("MP3", "FLAC", "WAVE", …).
std::string container_name(const TagLib::File* file);

// Recognises a stream's container from its bytes (MP4 box trees checked first); null when
// nothing is recognised.
std::unique_ptr<TagLib::File> recognise(TagLib::IOStream* stream, bool read_properties);

// Edits for the three tag families; each sees the tag of a file opened for writing.
struct TagEditors {
    std::function<void(TagLib::ID3v2::Tag&)> id3;
    std::function<void(TagLib::MP4::Tag&)> mp4;
    std::function<void(TagLib::Ogg::XiphComment&, TagLib::FLAC::File* flac)> xiph;
    // Keys whose every value the edit replaces (ID3 frame ids, Vorbis keys upper-cased, MP4 atom
    // names as UTF-8, freeform atoms as "----:mean:name"): a broken value there may go.
    std::set<std::string> replaced;
};

// A stored text field TagLib would change on a save, and why.
struct RawField {
    std::string key;  // named as in TagEditors::replaced
    std::string problem;
};
// The stored text fields of the file's tags that TagLib cannot write back unchanged (bytes
// that are not UTF-8 in a UTF-8 field, UTF-16 without byte-order mark, a NUL inside an MP4
// text), by the writer's container for `ext` (raw_fields.cpp). Leaves the stream where it was.
std::vector<RawField> fields_taglib_cannot_keep(TagLib::IOStream& stream, const std::string& ext);

// True when the lower-cased extension names a container with a tag writer.
bool has_tag_writer(const std::filesystem::path& path);

// Applies the matching edit through a checked private copy that then replaces the file (see
// safe_write.h); the container is chosen by the lower-cased extension, and an ID3 tag keeps its
// version (id3_version_kept). `growth` bounds the bytes the edit may add. Returns false, without opening
// anything, when the extension has no tag writer.
bool edit_tags(const std::filesystem::path& path, std::uint64_t growth, const TagEditors& editors);

// The version an ID3 tag is saved in: the one it has (2.4 or 2.3); 2.3 for a new tag.
TagLib::ID3v2::Version id3_version_kept(const TagLib::ID3v2::Tag* existing);

// The family helpers behind edit_tags, one per file (id3v2.cpp, riff.cpp, mp4.cpp, xiph.cpp);
// each edits and saves the file the stream holds.
void edit_mp3(TagLib::IOStream& stream, const std::function<void(TagLib::ID3v2::Tag&)>& edit);
void edit_riff(TagLib::IOStream& stream, bool aiff, const std::function<void(TagLib::ID3v2::Tag&)>& edit);
void edit_mp4(TagLib::IOStream& stream, const std::function<void(TagLib::MP4::Tag&)>& edit);
void edit_xiph(TagLib::IOStream& stream, const std::string& ext,
               const std::function<void(TagLib::Ogg::XiphComment&, TagLib::FLAC::File*)>& edit);

// Raises unless `after` (the rewritten copy) opens as a valid file of the same container as
// `before`, with the same stream figures, and its tags read back.
void check_rewrite(TagLib::File* before, TagLib::File* after);

// ---- Structure checks (mp4_boxes.cpp) -------------------------------------------------------------

// Deepest nesting of container boxes accepted; real files use fewer than ten levels.
inline constexpr int MAX_MP4_BOX_DEPTH = 32;
// Walks the box tree without recursion and raises for nesting beyond MAX_MP4_BOX_DEPTH (or an
// absurd box count); returns the offset of a top-level box of size 0, if any.
std::optional<long> check_mp4_boxes(TagLib::IOStream& stream);
// Writes the real size into a top-level box of size 0 (it runs to the end of the file).
void close_open_ended_box(TagLib::IOStream& stream);
// Most chunks a WAVE or AIFF file may have; real files have a handful.
inline constexpr int MAX_RIFF_CHUNKS = 10'000;
// Raises for a WAVE or AIFF stream with more than MAX_RIFF_CHUNKS chunks (others pass).
void check_riff_chunks(TagLib::IOStream& stream);
// check_mp4_boxes and check_riff_chunks for a file, by its content.
void require_sane_container(const std::filesystem::path& path);

// Raises the system's message unless the file can be opened for reading and writing.
void require_writable(const std::filesystem::path& path);
// Raises the library-style message for a file that is not a valid `container` file.
[[noreturn]] void fail_invalid(const std::string& container);
// Raises when a save did not succeed.
void require_saved(bool saved);

}  // namespace sorvana::core::taglib_support
