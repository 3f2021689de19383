// The ID3 chunk of AIFF and WAVE files: opened for writing and saved as ID3v2.3 (UTF-16 text
// frames, like MP3). A WAVE file's LIST/INFO chunk is kept as it is.
#include "core/metadata/taglib_support.h"

#include <taglib/aifffile.h>
#include <taglib/id3v2tag.h>
#include <taglib/wavfile.h>

namespace sorvana::core::taglib_support {

using namespace TagLib;

namespace {
// TagLib accepts a RIFF header with garbage behind it (and then saves nothing): a real file
// has a format chunk that gives a sample rate.
bool has_stream(File& file) {
    return file.isValid() && file.audioProperties() && file.audioProperties()->sampleRate() > 0;
}
}  // namespace

void edit_riff(IOStream& stream, bool aiff, const std::function<void(ID3v2::Tag&)>& edit) {
    check_riff_chunks(stream);
    if (aiff) {
        RIFF::AIFF::File file(&stream, true);
        if (!has_stream(file)) fail_invalid("AIFF");
        edit(*file.tag());
        require_saved(file.save(ID3v2::v3));
    } else {
        RIFF::WAV::File file(&stream, true);
        if (!has_stream(file)) fail_invalid("WAVE");
        edit(*file.ID3v2Tag());
        // StripNone: StripOthers would delete the INFO chunk.
        require_saved(file.save(RIFF::WAV::File::ID3v2, File::StripNone, ID3v2::v3));
    }
}

}  // namespace sorvana::core::taglib_support
