#include "core/metadata/taglib_support.h"

#include "core/metadata/safe_files.h"
#include "core/metadata/safe_write.h"
#include "core/models/user_error.h"
#include "core/models/user_messages.h"
#include "core/text/audio_paths.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/asffile.h>
#include <taglib/flacfile.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tfilestream.h>
#include <taglib/trueaudiofile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/tpropertymap.h>

#include <cstdlib>
#include <set>

namespace sorvana::core::taglib_support {

namespace fs = std::filesystem;
using namespace TagLib;
using namespace sorvana::core::detail;

TagValue list_value(const StringList& list) {
    std::vector<TagScalar> out;
    for (const auto& s : list) out.emplace_back(from_tl(s));
    return out;
}

void fail(const std::string& message) { throw UserError(message); }

// Strong signatures first; MPEG frame sync is the weakest test, so it comes last.
std::unique_ptr<File> recognise(IOStream* s, bool props) {
    const auto style = AudioProperties::Average;
    // Ogg before native FLAC: an Ogg FLAC stream carries the "fLaC" mark FLAC's test looks for.
    if (Ogg::Vorbis::File::isSupported(s)) return std::make_unique<Ogg::Vorbis::File>(s, props, style);
    if (Ogg::Opus::File::isSupported(s)) return std::make_unique<Ogg::Opus::File>(s, props, style);
    if (Ogg::FLAC::File::isSupported(s)) return std::make_unique<Ogg::FLAC::File>(s, props, style);
    if (Ogg::Speex::File::isSupported(s)) return std::make_unique<Ogg::Speex::File>(s, props, style);
    if (FLAC::File::isSupported(s)) return std::make_unique<FLAC::File>(s, ID3v2::FrameFactory::instance(), props, style);
    if (RIFF::WAV::File::isSupported(s)) {
        check_riff_chunks(*s);
        return std::make_unique<RIFF::WAV::File>(s, props, style);
    }
    if (RIFF::AIFF::File::isSupported(s)) {
        check_riff_chunks(*s);
        return std::make_unique<RIFF::AIFF::File>(s, props, style);
    }
    if (MP4::File::isSupported(s)) {
        check_mp4_boxes(*s);
        return std::make_unique<MP4::File>(s, props, style);
    }
    if (ASF::File::isSupported(s)) return std::make_unique<ASF::File>(s, props, style);
    if (APE::File::isSupported(s)) return std::make_unique<APE::File>(s, props, style);
    if (WavPack::File::isSupported(s)) return std::make_unique<WavPack::File>(s, props, style);
    if (MPC::File::isSupported(s)) return std::make_unique<MPC::File>(s, props, style);
    if (TrueAudio::File::isSupported(s)) return std::make_unique<TrueAudio::File>(s, props, style);
    if (MPEG::File::isSupported(s)) return std::make_unique<MPEG::File>(s, ID3v2::FrameFactory::instance(), props, style);
    return nullptr;
}

DetectedFile detect_file(const fs::path& path, bool read_properties, bool writable) {
    if (auto err = safe_files::open_error(path, writable)) fail(*err);
    DetectedFile out;
    auto stream = std::make_unique<FileStream>(file_name(path), !writable);
    if (!stream->isOpen()) {
        const auto failed = writable ? messages::write_failed : messages::read_failed;
        fail(safe_files::open_error(path, writable).value_or(failed("?")));
    }
    out.file = recognise(stream.get(), read_properties);
    out.stream = std::move(stream);
    if (out.file && !out.file->isValid()) fail_invalid(container_name(out.file.get()));
    return out;
}

std::string container_name(const File* f) {
    if (dynamic_cast<const MPEG::File*>(f)) return "MP3";
    if (dynamic_cast<const FLAC::File*>(f)) return "FLAC";
    if (dynamic_cast<const Ogg::Vorbis::File*>(f)) return "OGG VORBIS";
    if (dynamic_cast<const Ogg::Opus::File*>(f)) return "OPUS";
    if (dynamic_cast<const Ogg::FLAC::File*>(f)) return "OGG FLAC";
    if (dynamic_cast<const Ogg::Speex::File*>(f)) return "SPEEX";
    if (dynamic_cast<const RIFF::WAV::File*>(f)) return "WAVE";
    if (dynamic_cast<const RIFF::AIFF::File*>(f)) return "AIFF";
    if (dynamic_cast<const MP4::File*>(f)) return "MP4";
    if (dynamic_cast<const ASF::File*>(f)) return "ASF";
    if (dynamic_cast<const APE::File*>(f)) return "APE";
    if (dynamic_cast<const WavPack::File*>(f)) return "WAVPACK";
    if (dynamic_cast<const MPC::File*>(f)) return "MPC";
    if (dynamic_cast<const TrueAudio::File*>(f)) return "TTA";
    return "AUDIO";
}

// Every track suffix has a tag writer.
bool has_tag_writer(const fs::path& path) { return has_audio_extension(path); }

namespace {

// Opens a stream as the container the writer chose by extension, with stream figures.
std::unique_ptr<File> open_as(const std::string& ext, IOStream* s) {
    const auto style = AudioProperties::Average;
    if (ext == ".mp3") return std::make_unique<MPEG::File>(s, ID3v2::FrameFactory::instance(), true, style);
    if (ext == ".aif" || ext == ".aiff" || ext == ".wav" || ext == ".wave") check_riff_chunks(*s);
    if (ext == ".aif" || ext == ".aiff") return std::make_unique<RIFF::AIFF::File>(s, true, style);
    if (ext == ".wav" || ext == ".wave") return std::make_unique<RIFF::WAV::File>(s, true, style);
    if (ext == ".flac") return std::make_unique<FLAC::File>(s, ID3v2::FrameFactory::instance(), true, style);
    if (ext == ".opus") return std::make_unique<Ogg::Opus::File>(s, true, style);
    if (ext == ".ogg" || ext == ".oga") {
        if (Ogg::FLAC::File::isSupported(s)) return std::make_unique<Ogg::FLAC::File>(s, true, style);
        return std::make_unique<Ogg::Vorbis::File>(s, true, style);
    }
    check_mp4_boxes(*s);
    return std::make_unique<MP4::File>(s, true, style);
}

}  // namespace

bool edit_tags(const fs::path& path, std::uint64_t growth, const TagEditors& editors) {
    const std::string ext = lower_extension(path);
    if (!has_tag_writer(path)) return false;
    const auto change = [&](IOStream& copy) {
        // TagLib re-encodes every field it saves: a field it cannot read as stored would change.
        for (const auto& field : fields_taglib_cannot_keep(copy, ext)) {
            if (editors.replaced.count(field.key)) continue;
            fail(messages::field_not_kept(field.key, field.problem));
        }
        if (ext == ".mp3") {
            edit_mp3(copy, editors.id3);
        } else if (ext == ".aif" || ext == ".aiff") {
            edit_riff(copy, true, editors.id3);
        } else if (ext == ".wav" || ext == ".wave") {
            edit_riff(copy, false, editors.id3);
        } else if (ext == ".flac" || ext == ".ogg" || ext == ".oga" || ext == ".opus") {
            edit_xiph(copy, ext, editors.xiph);
        } else {
            edit_mp4(copy, editors.mp4);
        }
    };
    const auto check = [&](IOStream& original, IOStream& copy) {
        const auto before = open_as(ext, &original);
        const auto after = open_as(ext, &copy);
        check_rewrite(before.get(), after.get());
    };
    safe_files::change_through_copy(path, growth, change, check);
    return true;
}

void check_rewrite(File* before, File* after) {
    std::string why;
    const AudioProperties* a = before && before->isValid() ? before->audioProperties() : nullptr;
    const AudioProperties* b = after && after->isValid() ? after->audioProperties() : nullptr;
    if (!after || !after->isValid()) {
        why = "không mở lại được";
    } else if (before && container_name(before) != container_name(after)) {
        why = "loại tệp đã đổi";
    } else if (!b || (a && a->sampleRate() > 0 && b->sampleRate() <= 0)) {
        why = "mất thông tin luồng âm thanh";
    } else if (a && (a->sampleRate() != b->sampleRate() || a->channels() != b->channels() ||
                     std::abs(a->lengthInMilliseconds() - b->lengthInMilliseconds()) >
                         50 + a->lengthInMilliseconds() / 100)) {
        why = "thông số luồng âm thanh đã đổi";
    } else {
        // The tags must read back too.
        after->properties();
        return;
    }
    fail(messages::rewrite_check_failed(why));
}

void require_writable(const fs::path& path) {
    if (auto err = safe_files::open_error(path, true)) fail(*err);
}

void fail_invalid(const std::string& container) { fail(messages::not_a_valid_file(container)); }

void require_saved(bool saved) {
    if (!saved) fail(messages::TAGS_NOT_SAVED);
}

}  // namespace sorvana::core::taglib_support
