// The quality probe on real files of every container and on bad input.
#include "core/metadata/editable.h"
#include "core/metadata/quality.h"
#include "metadata_fixtures.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <thread>

namespace sorvana::core {
namespace {

namespace fs = std::filesystem;
using test::copy_fixture;
using test::TempDir;

// The count includes the descriptor that the iteration itself holds open. That adds the same
// amount to each call, so only differences between two counts mean anything. It relies on the
// Linux /proc file system.
int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// MP4 files report the codec stored in the stream ("mp4a", "alac"), the others their extension in
// capitals, so "aif" and "aiff" differ although both hold the same PCM. Kind "aac" gives "mp4a"
// because that fixture is an MP4 container.
TEST(QualityProbe, ReadsEveryContainer) {
    struct Case {
        std::string kind;
        std::string codec;
        bool lossless;
    };
    const Case cases[] = {
        {"mp3", "MP3", false},   {"aif", "AIF", true},    {"aiff", "AIFF", true},  {"wav", "WAV", true},
        {"wave", "WAVE", true},  {"flac", "FLAC", true},  {"ogg", "OGG", false},   {"oga", "OGA", false},
        {"opus", "OPUS", false}, {"m4a", "mp4a", false},  {"mp4", "mp4a", false},  {"aac", "mp4a", false},
        {"alac", "alac", true},  {"alac_ipod", "alac", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto q = read_audio_quality(test::fixture(c.kind));
        EXPECT_EQ(state_text(q.state), "valid");
        EXPECT_EQ(q.error, "");
        EXPECT_EQ(q.codec, c.codec);
        EXPECT_EQ(q.lossless, c.lossless);
        // Opus always decodes at 48 kHz. The other recipes here keep the 44.1 kHz default of
        // ffmpeg's sine source.
        EXPECT_EQ(q.sample_rate, c.kind == "opus" ? 48000 : 44100);
        // The next check dereferences the value, so a missing duration has to end the test here.
        ASSERT_TRUE(q.duration.has_value());
        // Lossy encoders pad to whole frames. An MP3 frame is 1152 samples, about 26 ms at 44.1
        // kHz, so the margin allows roughly two.
        EXPECT_NEAR(*q.duration, 1.5, 0.06);
        EXPECT_TRUE(q.channels.has_value());
    }
}

TEST(QualityProbe, FiguresOfLosslessAndLossyFiles) {
    const auto flac = read_audio_quality(test::fixture("flac_24"));
    EXPECT_TRUE(flac.lossless);
    // The recipe asks for the s32 sample format, which ffmpeg's FLAC encoder stores as 24-bit by
    // default.
    EXPECT_EQ(flac.bit_depth, 24);
    EXPECT_EQ(flac.sample_rate, 96000);
    EXPECT_EQ(flac.channels, 1);
    EXPECT_EQ(flac.summary(), "Lossless • FLAC • 24-bit / 96 kHz");

    const auto alac = read_audio_quality(test::fixture("alac"));
    EXPECT_TRUE(alac.lossless);
    EXPECT_EQ(alac.bit_depth, 16);
    EXPECT_EQ(alac.channels, 1);
    // The figure is the rate of the decoded PCM, not of the compressed stream: 44100 samples x 16
    // bits x 1 channel = 705600.
    EXPECT_EQ(alac.bitrate, 705600);
    EXPECT_EQ(state_text(alac.quality_status()), "good");
    EXPECT_EQ(alac.label(), "LOSSLESS");

    const auto mp3 = read_audio_quality(test::fixture("mp3_320"));
    EXPECT_EQ(state_text(mp3.state), "valid");
    // Exact, unlike the 128k file below, since this recipe writes no Xing header and its frames
    // have a constant rate.
    EXPECT_EQ(mp3.bitrate, 320000);
    EXPECT_FALSE(mp3.lossless);
    EXPECT_EQ(mp3.label(), "320 kbps");

    const auto low = read_audio_quality(test::fixture("mp3"));
    ASSERT_TRUE(low.bitrate.has_value());
    EXPECT_NEAR(static_cast<double>(*low.bitrate), 128000.0, 4000.0);  // a short file's Xing average
    EXPECT_TRUE(low.low_quality());
    // Lossy audio has no stored sample width, so the field stays empty instead of holding a guess
    // such as 16.
    EXPECT_FALSE(low.bit_depth.has_value());
}

// The two .oga cases show that the lossless flag depends on the stream inside: FLAC and Vorbis
// share the codec text "OGA" but differ in the flag. When the extension fits the content its
// spelling is kept, in capitals and whatever its case, so AIFF data named .aif reads "AIF".
TEST(QualityProbe, DetectsTheContainerFromContentNotName) {
    TempDir dir;
    // A name that does not match the content says nothing: codec and lossless come from the content.
    const struct {
        std::string kind, name, codec;
        bool lossless;
    } cases[] = {
        {"flac", "really flac.mp3", "FLAC", true},   {"mp3", "really mp3.wav", "MP3", false},
        {"wav", "really wave.m4a", "WAVE", true},    {"m4a", "really aac.flac", "mp4a", false},
        {"oga_flac", "ogg flac.oga", "OGA", true},   {"ogg", "vorbis.oga", "OGA", false},
        {"aiff", "named right.aif", "AIF", true},    {"mp3", "named right.MP3", "MP3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto q = read_audio_quality(copy_fixture(c.kind, dir, c.name));
        EXPECT_EQ(state_text(q.state), "valid") << q.error;
        EXPECT_EQ(q.codec, c.codec);
        EXPECT_EQ(q.lossless, c.lossless);
        EXPECT_TRUE(q.sample_rate && *q.sample_rate > 0);
    }
    // Without an extension the container names the codec.
    const auto bare = copy_fixture("wav", dir, "no_extension");
    const auto b = read_audio_quality(bare);
    // The same data reads "WAV" under a .wav name. With no extension to follow, the container's
    // own name is used.
    EXPECT_EQ(b.codec, "WAVE");
    EXPECT_TRUE(b.lossless);
}

TEST(QualityProbe, AbsurdChunkCountsAreRefusedQuickly) {
    TempDir dir;
    // The fixture's chunks followed by empty "junk" chunks: a few are fine, 400,000 are refused.
    const std::string wav = test::read_file(test::fixture("wav"));
    // The two counts lie on either side of the limit of 10000 chunks that the error message
    // states.
    for (const int extra : {10, 400'000}) {
        SCOPED_TRACE(extra);
        std::string bytes = wav;
        // Each chunk is a four-letter id and a zero length. The explicit 8 is needed because the
        // string would otherwise end at the first NUL.
        for (int i = 0; i < extra; ++i) bytes += std::string("junk\0\0\0\0", 8);
        // The RIFF header holds the file size less its first 8 bytes, little-endian, at offsets 4
        // to 7. A value of 3,200,000 (0x30D400) is stored as 00 D4 30 00. With the old size, the
        // added chunks would lie outside the declared RIFF data.
        const std::uint32_t riff = static_cast<std::uint32_t>(bytes.size() - 8);
        for (int i = 0; i < 4; ++i) bytes[4 + static_cast<std::size_t>(i)] = static_cast<char>(riff >> (8 * i));
        const fs::path file = dir / ("chunks " + std::to_string(extra) + ".wav");
        test::write_file(file, bytes);
        const auto q = read_audio_quality(file);
        if (extra < 10'000) {
            EXPECT_EQ(state_text(q.state), "valid") << q.error;
        } else {
            EXPECT_EQ(state_text(q.state), "unknown");
            EXPECT_EQ(q.error, "Tệp WAV/AIFF có hơn 10000 khối dữ liệu (tệp hỏng hoặc cố ý gây lỗi): không mở.");
            // The tag reader must refuse the file too, and with a UserError, since user_error lets
            // other exceptions through and the test would fail.
            EXPECT_NE(test::user_error([&] { read_editable_metadata(file); }), "<no error>");
        }
    }
}

TEST(QualityProbe, BadInputGivesAnUnknownRecordWithAShortError) {
    TempDir dir;
    test::write_file(dir / "notes.mp3", std::string(5000, 'x') + "not audio at all");
    test::write_file(dir / "empty.flac", "");
    const std::string m4a = test::read_file(test::fixture("m4a"));
    // The first 64 bytes hold the start of the container but not the audio it describes.
    test::write_file(dir / "cut.m4a", m4a.substr(0, 64));
    // This one is sound audio, yet a raw ADTS stream without an MP4 container is expected to be
    // refused like the damaged files.
    const auto adts = copy_fixture("adts", dir, "raw.aac");
    struct Case {
        fs::path path;
        std::string codec;
    };
    // On failure the codec falls back to the extension in capitals, even for a file that does not
    // exist. A folder gives an empty codec.
    const Case cases[] = {{dir / "notes.mp3", "MP3"},  {dir / "empty.flac", "FLAC"}, {dir / "cut.m4a", "M4A"},
                          {adts, "AAC"},               {dir / "missing.ogg", "OGG"},  {dir.path(), ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(path_text(c.path));
        const auto q = read_audio_quality(c.path);
        EXPECT_EQ(state_text(q.state), "unknown");
        EXPECT_EQ(q.codec, c.codec);
        EXPECT_FALSE(q.error.empty());
        // Counted in code points, because accented Vietnamese letters take two or three bytes each
        // in UTF-8 and a byte count would be too strict.
        EXPECT_LE(QString::fromStdString(q.error).toUcs4().size(), 240);
        // These are optionals, so the check is that they are empty. A stored zero would fail it.
        EXPECT_FALSE(q.bitrate || q.sample_rate || q.bit_depth || q.channels || q.duration);
        EXPECT_FALSE(q.lossless);
    }
    EXPECT_EQ(read_audio_quality(dir / "notes.mp3").error, "Không nhận diện được container audio.");
    // The tail is the system's own English text for a missing file.
    EXPECT_EQ(read_audio_quality(dir / "missing.ogg").error, "Không đọc được tệp: No such file or directory");
}

TEST(QualityProbe, ClosesItsFileOnEveryPath) {
    TempDir dir;
    test::write_file(dir / "notes.mp3", "text");
    const auto good = test::fixture("flac");
    read_audio_quality(good);  // warm-up: lazily opened library resources
    const int before = open_descriptors();
    // Covers a successful and a refused probe in each round. Twenty rounds make even one leaked
    // descriptor per probe stand out.
    for (int i = 0; i < 20; ++i) {
        read_audio_quality(good);
        read_audio_quality(dir / "notes.mp3");
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST(QualityProbe, ConcurrentProbesAgreeWithSerialOnes) {
    std::vector<fs::path> files;
    // The fixtures are all made before the threads start, so the workers only read existing files.
    for (const std::string kind : {"mp3", "flac", "alac", "opus", "wav", "aiff"}) files.push_back(test::fixture(kind));
    std::vector<AudioQuality> serial;
    for (const auto& f : files) serial.push_back(read_audio_quality(f));
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        // The lambda captures the locals by reference, so the threads must be joined before these
        // go out of scope. Four threads of 25 rounds over 6 files make 600 probes, each compared
        // with its serial result.
        threads.emplace_back([&] {
            for (int round = 0; round < 25; ++round) {
                for (std::size_t i = 0; i < files.size(); ++i) {
                    // Workers only count differences, and the single check after the joins reports
                    // them.
                    if (!(read_audio_quality(files[i]) == serial[i])) ++mismatches;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace sorvana::core
