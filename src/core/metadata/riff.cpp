// The ID3 chunk of AIFF and WAVE files: opened for writing and saved as ID3v2.3 (UTF-16 text
// frames, like MP3). A WAVE file's LIST/INFO chunk is kept as it is.
#include "core/metadata/taglib_support.h"

#include <taglib/aifffile.h>
#include <taglib/id3v2tag.h>
#include <taglib/wavfile.h>

namespace sorvana::core::taglib_support {

using namespace TagLib;

void edit_riff(const std::filesystem::path& path, bool aiff, const std::function<void(ID3v2::Tag&)>& edit) {
    require_writable(path);
    if (aiff) {
        RIFF::AIFF::File file(file_name(path), false);
        if (!file.isValid()) fail_invalid("AIFF");
        edit(*file.tag());
        require_saved(file.save(ID3v2::v3));
    } else {
        RIFF::WAV::File file(file_name(path), false);
        if (!file.isValid()) fail_invalid("WAVE");
        edit(*file.ID3v2Tag());
        // StripNone: StripOthers would delete the INFO chunk.
        require_saved(file.save(RIFF::WAV::File::ID3v2, File::StripNone, ID3v2::v3));
    }
}

}  // namespace sorvana::core::taglib_support
