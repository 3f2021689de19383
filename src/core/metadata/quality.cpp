// The quality probe: container, codec and stream figures from headers only. Runs on the
// quality pool's threads; each call owns its file handle and closes it before returning.
#include "core/metadata/quality.h"
#include "core/metadata/tag_families.h"
#include "core/models/user_messages.h"

#include <taglib/aiffproperties.h>
#include <taglib/apeproperties.h>
#include <taglib/flacproperties.h>
#include <taglib/mp4properties.h>
#include <taglib/trueaudioproperties.h>
#include <taglib/wavpackproperties.h>
#include <taglib/wavproperties.h>

#include <QList>
#include <QString>

#include <exception>
#include <map>
#include <set>

namespace sorvana::core {

using namespace detail;

using namespace TagLib;

namespace {

// Entries are lower case with the dot, to match what lower_extension gives. probe() consults them
// only once the content has confirmed the name.
const std::set<std::string> LOSSLESS_EXTENSIONS = {".alac", ".aif", ".wav", ".aiff", ".flac", ".wave"};
// Searched as substrings of the case-folded "codec container" text, so each token must stay lower
// case; "flac" also finds "OGG FLAC".
constexpr const char* LOSSLESS_CODEC_TOKENS[] = {"flac", "alac", "pcm", "wave", "aiff"};
constexpr int ERROR_TEXT_LIMIT = 240;

// The AudioProperties base has no bit depth, so each format that reports one is tried by its
// concrete type. A format outside the chain, such as MP3, gives nullopt, and so does a null
// pointer, because dynamic_cast passes null through.
std::optional<int> bits_per_sample(const AudioProperties* p) {
    if (const auto* f = dynamic_cast<const FLAC::Properties*>(p)) return f->bitsPerSample();
    if (const auto* w = dynamic_cast<const RIFF::WAV::Properties*>(p)) return w->bitsPerSample();
    if (const auto* a = dynamic_cast<const RIFF::AIFF::Properties*>(p)) return a->bitsPerSample();
    if (const auto* m = dynamic_cast<const MP4::Properties*>(p)) return m->bitsPerSample();
    if (const auto* a = dynamic_cast<const APE::Properties*>(p)) return a->bitsPerSample();
    if (const auto* w = dynamic_cast<const WavPack::Properties*>(p)) return w->bitsPerSample();
    if (const auto* t = dynamic_cast<const TrueAudio::Properties*>(p)) return t->bitsPerSample();
    return std::nullopt;
}

// The codec identifier an MP4 sample description carries.
std::optional<std::string> mp4_codec_identifier(const AudioProperties* p) {
    const auto* m = dynamic_cast<const MP4::Properties*>(p);
    if (!m) return std::nullopt;
    // nullopt stands for two cases: not MP4 at all, or MP4 with a codec TagLib did not recognise.
    // probe() tells them apart with a second cast and reads the box itself in the latter case.
    switch (m->codec()) {
    case MP4::Properties::AAC: return "mp4a";
    case MP4::Properties::ALAC: return "alac";
    default: return std::nullopt;
    }
}

// Units are bits per second, hertz and seconds: 320 kbit/s becomes 320000 and 215500 ms becomes
// 215.5. The pointer is dereferenced unchecked, so the caller must have ruled out null.
// "bits_per_sample" is set only where the format reports a depth.
StreamFigures figures_of(const AudioProperties* p) {
    StreamFigures f;
    f["bitrate"] = static_cast<double>(p->bitrate()) * 1000.0;  // TagLib reports kbit/s
    f["sample_rate"] = p->sampleRate();
    f["channels"] = p->channels();
    f["length"] = p->lengthInMilliseconds() / 1000.0;
    if (const auto bits = bits_per_sample(p)) f["bits_per_sample"] = *bits;
    return f;
}

// The cast drops the fraction, so 1411.9 becomes 1411; a missing value stays missing.
std::optional<long long> as_integer(const std::optional<double>& v) {
    if (!v) return std::nullopt;
    return static_cast<long long>(*v);
}

// The limit counts Unicode code points, not bytes. Cutting the UTF-8 bytes directly could split a
// multi-byte character and leave invalid text.
std::string cut_characters(const std::string& text, int limit) {
    const auto ucs4 = QString::fromStdString(text).toUcs4();
    if (ucs4.size() <= limit) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs4.constData()), limit).toStdString();
}

// The extensions each container is known by: a name that does not match the content (an MP3
// named .wav) says nothing about the codec.
bool extension_matches(const std::string& container, const std::string& ext) {
    // Several Ogg containers share .ogg and .oga, so the lookup goes from container to extensions
    // and not the other way round. Keys are compared exactly with the text from container_name,
    // and a container missing here never confirms an extension.
    static const std::map<std::string, std::set<std::string>> known = {
        {"MP3", {".mp3", ".mp2", ".mpga"}},
        {"FLAC", {".flac"}},
        {"OGG VORBIS", {".ogg", ".oga"}},
        {"OPUS", {".opus", ".ogg", ".oga"}},
        {"OGG FLAC", {".oga", ".ogg"}},
        {"SPEEX", {".spx", ".ogg", ".oga"}},
        {"WAVE", {".wav", ".wave"}},
        {"AIFF", {".aif", ".aiff", ".aifc"}},
        {"MP4", {".m4a", ".mp4", ".aac", ".alac", ".m4b", ".m4p"}},
        {"ASF", {".wma", ".asf"}},
        {"APE", {".ape"}},
        {"WAVPACK", {".wv"}},
        {"MPC", {".mpc"}},
        {"TTA", {".tta"}},
    };
    const auto it = known.find(container);
    return it != known.end() && it->second.count(ext) > 0;
}

// Problems leave this function as exceptions, which read_audio_quality turns into an Unknown
// result. The code after each fail() call relies on it not returning.
AudioQuality probe(const std::filesystem::path& path, const std::string& ext_codec) {
    const auto detected = taglib_support::detect_file(path, true, false);
    if (!detected.file) taglib_support::fail(messages::UNKNOWN_CONTAINER);
    // The properties belong to the TagLib file object, so `detected` has to stay alive for as long
    // as `props` is used.
    const AudioProperties* props = detected.file->audioProperties();
    if (!props) taglib_support::fail(messages::NO_STREAM_FIGURES);

    const std::string container = taglib_support::container_name(detected.file.get());
    // An MP3 named .wav gets false here: its codec is then reported as "MP3", and the .wav
    // extension cannot mark it lossless further down.
    const bool named_right = !ext_codec.empty() && extension_matches(container, lower_extension(path));
    std::string codec = named_right ? ext_codec : container;
    StreamFigures info = figures_of(props);
    // What the MP4 sample description says overrides both the extension and the container, since
    // .m4a can hold either AAC or ALAC.
    if (const auto identifier = mp4_codec_identifier(props)) {
        codec = *identifier;
    } else if (dynamic_cast<const MP4::Properties*>(props)) {
        // TagLib leaves some sample descriptions unread; take the figures from the box itself.
        if (const auto entry = mp4_audio_entry(*detected.file)) {
            codec = entry->format;
            info["sample_rate"] = static_cast<double>(entry->sample_rate);
            info["channels"] = entry->channels;
            info["bits_per_sample"] = entry->bits_per_sample;
            // A zero average in the box means no usable figure, so the bit rate TagLib gave is
            // kept.
            if (entry->average_bitrate > 0) info["bitrate"] = static_cast<double>(entry->average_bitrate);
        }
    }
    // Checked after the MP4 fallback, so that a rate found only in the box still counts.
    if (info["sample_rate"] <= 0) taglib_support::fail(messages::NO_STREAM_FIGURES);

    // The container counts as well as the codec: FLAC in Ogg is named "OGA" and still lossless.
    const QString folded = QString::fromStdString(codec + " " + container).toCaseFolded();
    bool lossless = named_right && LOSSLESS_EXTENSIONS.count(lower_extension(path)) > 0;
    for (const char* token : LOSSLESS_CODEC_TOKENS) lossless = lossless || folded.contains(QLatin1String(token));

    const auto bitrate = as_integer(info_number(info, "bitrate"));
    // A lossless file is valid even without a bit rate; a lossy one needs it.
    const QualityState state = (lossless || bitrate) ? QualityState::Valid : QualityState::Unknown;
    return AudioQuality::make(
        codec, bitrate, as_integer(info_number(info, "sample_rate")), as_integer(info_number(info, "bits_per_sample")),
        as_integer(info_number(info, "channels")), info_number(info, "length", false), lossless, state, "");
}

}  // namespace

AudioQuality read_audio_quality(const std::filesystem::path& path) {
    const std::string ext = path_text(path.extension());
    // The dot is dropped and the rest upper-cased: ".mp3" gives "MP3". The empty case is handled
    // apart because substr(1) on an empty string throws, and this line stands outside the try
    // block.
    const std::string ext_codec = ext.empty() ? "" : QString::fromStdString(ext.substr(1)).toUpper().toStdString();
    std::string message;
    try {
        return probe(path, ext_codec);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = messages::UNKNOWN_CONTAINER;
    }
    // Reached only after an exception. The extension is the one clue left about the codec, so it
    // is reported with no figures, and the message is shortened to the limit.
    return AudioQuality::make(ext_codec, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              false, QualityState::Unknown, cut_characters(message, ERROR_TEXT_LIMIT));
}

}  // namespace sorvana::core
