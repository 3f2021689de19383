// TagLib reads the length from container headers (MP4 'mvhd'/'mdhd', Ogg granule positions...).
// Raw ADTS AAC has no such header and TagLib does not read it, so its frames are counted here:
// each ADTS header gives the frame size and its 1024-sample blocks. Ogg FLAC written as a
// stream leaves the sample count of its header at 0; its last page's granule position is the
// sample count.
#include "core/metadata/stream_length.h"
#include "core/metadata/taglib_support.h"

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <string>

namespace sorvana::core {
namespace {

std::optional<double> adts_length_seconds(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::array<unsigned char, 10> id3{};
    std::uint64_t pos = 0;
    if (in.read(reinterpret_cast<char*>(id3.data()), 10) && id3[0] == 'I' && id3[1] == 'D' && id3[2] == '3') {
        const std::uint64_t size = (std::uint64_t{id3[6]} & 0x7f) << 21 | (std::uint64_t{id3[7]} & 0x7f) << 14 |
                                   (std::uint64_t{id3[8]} & 0x7f) << 7 | (std::uint64_t{id3[9]} & 0x7f);
        pos = 10 + size + ((id3[5] & 0x10) ? 10 : 0);
    }
    static constexpr int RATES[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
    int rate = 0;
    std::uint64_t samples = 0;
    std::array<unsigned char, 7> h{};
    for (;;) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(pos));
        if (!in.read(reinterpret_cast<char*>(h.data()), 7)) break;
        // Sync word 0xFFF and layer 00 (MPEG audio frames have a non-zero layer).
        if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) break;
        const int index = (h[2] >> 2) & 0x0F;
        if (index >= 13) break;
        if (rate == 0) rate = RATES[index];
        const std::uint64_t frame = (std::uint64_t{h[3]} & 0x03) << 11 | std::uint64_t{h[4]} << 3 | (h[5] >> 5);
        if (frame < 7) break;
        samples += 1024u * (static_cast<unsigned>(h[6] & 0x03) + 1u);
        pos += frame;
    }
    if (rate == 0 || samples == 0) return std::nullopt;
    return static_cast<double>(samples) / rate;
}

// Granule position (samples) of the last Ogg page, found in the file's final 64 KiB.
std::optional<std::int64_t> last_ogg_granule(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    const std::streamoff start = std::max<std::streamoff>(0, size - 65536);
    std::string tail(static_cast<std::size_t>(size - start), '\0');
    in.seekg(start);
    if (!in.read(tail.data(), static_cast<std::streamsize>(tail.size()))) return std::nullopt;
    for (std::size_t pos = tail.rfind("OggS"); pos != std::string::npos; pos = pos ? tail.rfind("OggS", pos - 1) : std::string::npos) {
        if (pos + 14 > tail.size()) continue;
        std::uint64_t g = 0;
        for (int i = 7; i >= 0; --i) g = (g << 8) | static_cast<unsigned char>(tail[pos + 6 + static_cast<std::size_t>(i)]);
        if (g != ~std::uint64_t{0}) return static_cast<std::int64_t>(g);  // -1: no packet ends here
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> stream_length_seconds(const std::filesystem::path& path) {
    taglib_support::require_sane_container(path);
    {
        TagLib::FileRef ref(TagLib::FileName(path.c_str()), true, TagLib::AudioProperties::Average);
        if (!ref.isNull()) {
            const TagLib::AudioProperties* props = ref.audioProperties();
            if (props && props->sampleRate() > 0) {
                if (props->lengthInMilliseconds() > 0) return props->lengthInMilliseconds() / 1000.0;
                if (const auto granule = last_ogg_granule(path); granule && *granule > 0)
                    return static_cast<double>(*granule) / props->sampleRate();
                return 0.0;
            }
        }
    }
    return adts_length_seconds(path);
}

}  // namespace sorvana::core
