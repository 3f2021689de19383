// The ID3 chunk of AIFF and WAVE files: opened for writing and saved in the tag's own version
// (2.3 for a new tag, like MP3). The chunk keeps the spelling it had ("ID3 " or "id3 "); a new
// WAVE chunk is "id3 ", the spelling common readers look for. A WAVE file's LIST/INFO chunk is
// kept as it is.
#include "core/metadata/taglib_support.h"

#include <taglib/aifffile.h>
#include <taglib/id3v2tag.h>
#include <taglib/wavfile.h>

#include <optional>

namespace sorvana::core::taglib_support {

using namespace TagLib;

namespace {

// TagLib accepts a RIFF header with garbage behind it (and then saves nothing): a real file
// has a format chunk that gives a sample rate.
bool has_stream(File& file) {
    return file.isValid() && file.audioProperties() && file.audioProperties()->sampleRate() > 0;
}

struct ChunkAt {
    long offset = 0;
    ByteVector name;
};

// The first top-level chunk TagLib reads an ID3 tag from ("ID3 " or "id3 "). Leaves the
// stream where it was.
std::optional<ChunkAt> find_id3_chunk(IOStream& s, bool big_endian) {
    const long start = s.tell();
    std::optional<ChunkAt> found;
    const long length = s.length();
    long pos = 12;
    for (int chunks = 0; chunks < MAX_RIFF_CHUNKS && pos + 8 <= length; ++chunks) {
        s.seek(pos);
        const ByteVector head = s.readBlock(8);
        if (head.size() < 8) break;
        const ByteVector name = head.mid(0, 4);
        if (name == "ID3 " || name == "id3 ") {
            found = ChunkAt{pos, name};
            break;
        }
        const long size = static_cast<long>(head.toUInt(4U, big_endian));
        pos += 8 + size + (size & 1);
    }
    s.seek(start);
    return found;
}

// Gives the ID3 chunk the spelling `name` (same length: only the four name bytes change).
void respell_id3_chunk(IOStream& s, bool big_endian, const ByteVector& name) {
    const auto chunk = find_id3_chunk(s, big_endian);
    if (!chunk || chunk->name == name) return;
    const long start = s.tell();
    s.seek(chunk->offset);
    s.writeBlock(name);
    s.seek(start);
}

}  // namespace

void edit_riff(IOStream& stream, bool aiff, const std::function<void(ID3v2::Tag&)>& edit) {
    check_riff_chunks(stream);
    const auto before = find_id3_chunk(stream, aiff);
    if (aiff) {
        RIFF::AIFF::File file(&stream, true);
        if (!has_stream(file)) fail_invalid("AIFF");
        const ID3v2::Version version = id3_version_kept(file.hasID3v2Tag() ? file.tag() : nullptr);
        edit(*file.tag());
        require_saved(file.save(version));
    } else {
        RIFF::WAV::File file(&stream, true);
        if (!has_stream(file)) fail_invalid("WAVE");
        const ID3v2::Version version = id3_version_kept(file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr);
        edit(*file.ID3v2Tag());
        // StripNone: StripOthers would delete the INFO chunk.
        require_saved(file.save(RIFF::WAV::File::ID3v2, File::StripNone, version));
    }
    // TagLib writes every chunk it saves as "ID3 ".
    respell_id3_chunk(stream, aiff, before ? before->name : ByteVector(aiff ? "ID3 " : "id3 "));
}

}  // namespace sorvana::core::taglib_support
