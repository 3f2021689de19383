// libsndfile's error text after a failed open lives in a process-wide variable, so opening and
// copying that text happen under one mutex. Reading streams: chunks are mixed to mono and fed
// to the resampler as they arrive, so neither the interleaved file nor the native-rate signal is
// held in memory.
#include "dsp/audio_io.h"

#ifdef _WIN32
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#endif
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>

namespace sorvana::dsp {
namespace {

// A file read from `base` on, as libsndfile's virtual I/O sees it.
struct OffsetFile {
    std::FILE* file = nullptr;
    sf_count_t base = 0;
    sf_count_t length = 0;  // from base to the end
    ~OffsetFile() {
        if (file) std::fclose(file);
    }
};

struct SfCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};

// An open sound file, and the file it reads through when it was opened past leading tags
// (declared first: closed after the sound file).
struct SfHandle {
    std::unique_ptr<OffsetFile> source;
    std::unique_ptr<SNDFILE, SfCloser> file;
    SNDFILE* get() const { return file.get(); }
};

struct SoxrDeleter {
    void operator()(soxr_t s) const { soxr_delete(s); }
};
using SoxrHandle = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDeleter>;

#ifdef _WIN32
int seek_to(std::FILE* f, sf_count_t at) { return _fseeki64(f, at, SEEK_SET); }
sf_count_t position_of(std::FILE* f) { return _ftelli64(f); }
#else
int seek_to(std::FILE* f, sf_count_t at) { return fseeko(f, static_cast<off_t>(at), SEEK_SET); }
sf_count_t position_of(std::FILE* f) { return ftello(f); }
#endif

sf_count_t vio_length(void* user) { return static_cast<OffsetFile*>(user)->length; }
sf_count_t vio_tell(void* user) {
    auto* o = static_cast<OffsetFile*>(user);
    return position_of(o->file) - o->base;
}
sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
    auto* o = static_cast<OffsetFile*>(user);
    sf_count_t at = offset;
    if (whence == SEEK_CUR) at += vio_tell(user);
    else if (whence == SEEK_END) at += o->length;
    if (at < 0 || seek_to(o->file, o->base + at) != 0) return -1;
    return at;
}
sf_count_t vio_read(void* ptr, sf_count_t count, void* user) {
    return static_cast<sf_count_t>(std::fread(ptr, 1, static_cast<std::size_t>(count), static_cast<OffsetFile*>(user)->file));
}
sf_count_t vio_write(const void*, sf_count_t, void*) { return 0; }

// Bytes taken by the ID3v2 tags at the start of the file (0 when there are none). libmpg123
// parses every frame of such a tag, at a cost that grows with the square of the frame count
// (a tag of 60,000 frames stalls it for half a minute); the tags are no audio, so the decoder
// is handed the stream after them.
sf_count_t leading_id3_size(std::FILE* f, sf_count_t file_size) {
    sf_count_t at = 0;
    for (;;) {
        unsigned char h[10];
        if (seek_to(f, at) != 0 || std::fread(h, 1, sizeof h, f) != sizeof h) break;
        if (h[0] != 'I' || h[1] != 'D' || h[2] != '3' || h[3] == 0xFF || h[4] == 0xFF) break;
        if ((h[6] | h[7] | h[8] | h[9]) & 0x80) break;
        const sf_count_t size = (sf_count_t(h[6]) << 21) | (sf_count_t(h[7]) << 14) | (sf_count_t(h[8]) << 7) | h[9];
        const sf_count_t next = at + 10 + size + ((h[5] & 0x10) ? 10 : 0);  // a footer follows when flagged
        if (next >= file_size) break;
        at = next;
    }
    return at;
}

SfHandle open_sound(const std::filesystem::path& path, SF_INFO& info) {
    static std::mutex open_mutex;
    std::lock_guard lock(open_mutex);
    info = SF_INFO{};
    // The tag skip needs a file handle that outlives the open; a file without leading tags is
    // opened by name as before.
    auto offset_file = std::make_unique<OffsetFile>();
#ifdef _WIN32
    offset_file->file = _wfopen(path.c_str(), L"rb");
#else
    offset_file->file = std::fopen(path.c_str(), "rb");
#endif
    SNDFILE* f = nullptr;
    if (offset_file->file && seek_to(offset_file->file, 0) == 0 && std::fseek(offset_file->file, 0, SEEK_END) == 0) {
        const sf_count_t size = position_of(offset_file->file);
        offset_file->base = size > 0 ? leading_id3_size(offset_file->file, size) : 0;
        offset_file->length = size - offset_file->base;
    }
    if (offset_file->base > 0 && seek_to(offset_file->file, offset_file->base) == 0) {
        static SF_VIRTUAL_IO io = {vio_length, vio_seek, vio_read, vio_write, vio_tell};
        f = sf_open_virtual(&io, SFM_READ, &info, offset_file.get());
        if (!f) throw DecodeError(std::string(sf_strerror(nullptr)));
    } else {
        offset_file.reset();
#ifdef _WIN32
        f = sf_wchar_open(path.c_str(), SFM_READ, &info);
#else
        f = sf_open(path.c_str(), SFM_READ, &info);
#endif
    }
    if (!f) throw DecodeError(std::string(sf_strerror(nullptr)));
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(f);
        throw DecodeError("Unsupported audio layout (no channels or no sample rate).");
    }
    SfHandle handle;
    handle.source = std::move(offset_file);
    handle.file.reset(f);
    return handle;
}

void check_rates(const char* op, int sr_in, int sr_out) {
    if (sr_in <= 0 || sr_out <= 0) throw std::invalid_argument(std::string(op) + ": sample rates must be positive");
}

std::size_t resampled_length(std::size_t n, int sr_in, int sr_out) {
    const double ratio = static_cast<double>(sr_out) / sr_in;
    return static_cast<std::size_t>(std::ceil(static_cast<double>(n) * ratio));
}

SoxrHandle make_resampler(int sr_in, int sr_out) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    soxr_error_t err = nullptr;
    soxr_t s = soxr_create(sr_in, sr_out, 1, &err, &io, &q, &rt);
    if (err || !s) {
        if (s) soxr_delete(s);
        throw std::runtime_error(std::string("resample: ") + (err ? err : "soxr_create failed"));
    }
    return SoxrHandle(s);
}

// Space `feed` appends to its output before each resampler call.
std::size_t feed_room(std::size_t out_hint) { return std::max<std::size_t>(out_hint, 4096); }

// Feeds `n` samples (nullptr/0 = flush) and appends everything the resampler emits to
// out[0 .. used), growing `used`. `out` itself only grows (by what a call may need): each of its
// elements is cleared once, not once per call, and the caller cuts it to `used` at the end.
void feed(soxr_t s, const float* in, std::size_t n, std::vector<float>& out, std::size_t& used, std::size_t out_hint) {
    const bool flush = in == nullptr;
    std::size_t consumed = 0;
    for (;;) {
        const std::size_t room = feed_room(out_hint);
        if (out.size() < used + room) out.resize(used + room);
        std::size_t idone = 0, odone = 0;
        soxr_error_t err = soxr_process(s, flush ? nullptr : in + consumed, flush ? 0 : n - consumed, &idone,
                                        out.data() + used, room, &odone);
        if (err) throw std::runtime_error(std::string("resample: ") + err);
        used += odone;
        consumed += idone;
        if (flush ? odone == 0 : (consumed >= n && odone < room)) break;
    }
}

}  // namespace

double get_duration(const std::filesystem::path& path) {
    SF_INFO info;
    SfHandle f = open_sound(path, info);
    return static_cast<double>(info.frames) / static_cast<double>(info.samplerate);
}

int read_sample_rate(const std::filesystem::path& path) {
    SF_INFO info;
    SfHandle f = open_sound(path, info);
    return info.samplerate;
}

std::vector<float> load_mono(const std::filesystem::path& path, int target_sr, std::optional<double> max_seconds) {
    if (target_sr <= 0) throw std::invalid_argument("load_mono: target_sr must be positive");
    if (max_seconds && !(*max_seconds >= 0)) throw std::invalid_argument("load_mono: max_seconds must be >= 0");
    SF_INFO info;
    SfHandle f = open_sound(path, info);
    const int sr = info.samplerate;
    const std::size_t channels = static_cast<std::size_t>(info.channels);
    // Frames to read: int(max_seconds * sr), truncated, or the whole file.
    std::size_t limit = static_cast<std::size_t>(-1);
    if (max_seconds) limit = static_cast<std::size_t>(*max_seconds * static_cast<double>(sr));
    const bool known = info.frames > 0 && info.frames < (static_cast<sf_count_t>(1) << 40);
    const std::size_t expected = known ? std::min(limit, static_cast<std::size_t>(info.frames)) : 0;

    const bool resampling = sr != target_sr;
    SoxrHandle soxr = resampling ? make_resampler(sr, target_sr) : SoxrHandle();
    constexpr std::size_t CHUNK = 16384;
    std::vector<float> out;
    // Room for the whole signal plus the largest request `feed` makes near the end (the
    // resampler's delay makes it ask beyond the final length): the buffer is never regrown.
    const std::size_t last_room = feed_room(resampled_length(CHUNK, sr, target_sr) + 64);
    out.reserve(resampling ? resampled_length(expected, sr, target_sr) + 64 + last_room : expected);

    std::vector<float> interleaved(CHUNK * channels);
    std::vector<float> mono(CHUNK);
    std::size_t total = 0;
    std::size_t used = 0;  // resampled samples in `out`
    while (total < limit) {
        const std::size_t want = std::min(CHUNK, limit - total);
        const sf_count_t got = sf_readf_float(f.get(), interleaved.data(), static_cast<sf_count_t>(want));
        if (got <= 0) break;
        const std::size_t g = static_cast<std::size_t>(got);
        if (channels == 1) {
            std::copy_n(interleaved.data(), g, mono.data());
        } else {
            const float div = static_cast<float>(channels);
            for (std::size_t i = 0; i < g; ++i) {
                const float* fr = interleaved.data() + i * channels;
                float s = fr[0];
                for (std::size_t c = 1; c < channels; ++c) s += fr[c];
                mono[i] = s / div;
            }
        }
        if (resampling)
            feed(soxr.get(), mono.data(), g, out, used, resampled_length(g, sr, target_sr) + 64);
        else
            out.insert(out.end(), mono.data(), mono.data() + g);
        total += g;
        if (g < want) break;
    }
    if (const int err = sf_error(f.get()); err != SF_ERR_NO_ERROR) throw DecodeError(sf_strerror(f.get()));
    if (!resampling) return out;
    feed(soxr.get(), nullptr, 0, out, used, 4096);
    out.resize(used);
    out.resize(resampled_length(total, sr, target_sr), 0.0f);
    return out;
}

std::vector<float> resample(std::span<const float> y, int sr_in, int sr_out) {
    std::vector<float> out;
    resample_into(y, sr_in, sr_out, out);
    return out;
}

void resample_into(std::span<const float> y, int sr_in, int sr_out, std::vector<float>& out) {
    check_rates("resample", sr_in, sr_out);
    if (sr_in == sr_out) {
        out.assign(y.begin(), y.end());
        return;
    }
    const std::size_t n_out = resampled_length(y.size(), sr_in, sr_out);
    // Streamed in blocks straight into `out`: the resampler never holds a copy of the whole input.
    constexpr std::size_t BLOCK = 1 << 16;
    SoxrHandle soxr = make_resampler(sr_in, sr_out);
    out.clear();
    out.reserve(n_out + 64 + feed_room(resampled_length(BLOCK, sr_in, sr_out) + 64));
    std::size_t used = 0;
    for (std::size_t i = 0; i < y.size(); i += BLOCK) {
        const std::size_t n = std::min(BLOCK, y.size() - i);
        feed(soxr.get(), y.data() + i, n, out, used, resampled_length(n, sr_in, sr_out) + 64);
    }
    feed(soxr.get(), nullptr, 0, out, used, 4096);
    out.resize(used);
    out.resize(n_out, 0.0f);
}

}  // namespace sorvana::dsp
