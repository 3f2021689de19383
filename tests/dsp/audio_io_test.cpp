#include "dsp/audio_io.h"
#include "dsp/features.h"
#include "dsp/stft.h"
#include "support/dsp_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

namespace sorvana::dsp {
namespace {

using test::TempDir;

std::vector<float> stereo(std::span<const float> l, std::span<const float> r) {
    std::vector<float> out(l.size() * 2);
    for (std::size_t i = 0; i < l.size(); ++i) {
        out[2 * i] = l[i];
        out[2 * i + 1] = r[i];
    }
    return out;
}

// Frequency of the strongest bin of a middle frame (n_fft 4096 at 22 050 Hz).
double peak_hz(std::span<const float> y) {
    const Matrix S = stft_magnitude(y, 4096, 2048);
    std::size_t best = 1;
    for (std::size_t k = 1; k < S.rows; ++k)
        if (S(k, S.cols / 2) > S(best, S.cols / 2)) best = k;
    return double(best) * 22050 / 4096;
}

TEST(AudioIoTest, NativeRateMonoIsReadAsIs) {
    TempDir dir;
    std::vector<float> y(1000);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = float(int(i % 200) - 100) / 128.0f;
    test::write_wav16_interleaved(dir / "a.wav", y, 1, 22050);
    const auto back = load_mono(dir / "a.wav");
    ASSERT_EQ(back.size(), y.size());
    for (std::size_t i = 0; i < y.size(); ++i)
        EXPECT_EQ(back[i], float(std::lround(y[i] * 32767.0f)) / 32768.0f) << i;  // int16 / 32768
    EXPECT_DOUBLE_EQ(get_duration(dir / "a.wav"), 1000.0 / 22050);
    EXPECT_EQ(read_sample_rate(dir / "a.wav"), 22050);
    EXPECT_EQ(load_mono(dir / "a.wav", 22050, 0.01).size(), 220u);  // int(0.01 * 22050)
}

TEST(AudioIoTest, StereoIsMixedThenResampled) {
    TempDir dir;
    for (int sr : {44100, 48000}) {
        const std::size_t n = std::size_t(sr) * 2 + 7;
        const auto tone = test::cosine_wave(1000.0, n, sr, 0.5);
        std::vector<float> silent(n, 0.0f);
        const auto path = dir / ("t" + std::to_string(sr) + ".wav");
        test::write_wav16_interleaved(path, stereo(tone, silent), 2, sr);  // mono mean: amplitude 0.25
        const auto y = load_mono(path);
        EXPECT_EQ(y.size(), std::size_t(std::ceil(double(n) * 22050 / sr)));
        EXPECT_NEAR(peak_hz(y), 1000.0, 22050.0 / 4096);
        const auto r = rms(y, 2048, 512);
        EXPECT_NEAR(r[r.size() / 2], 0.25 / std::sqrt(2.0), 0.002);
        EXPECT_DOUBLE_EQ(get_duration(path), double(n) / sr);
    }
}

TEST(AudioIoTest, AntiPhaseStereoDecodesToSilence) {
    TempDir dir;
    const auto l = test::cosine_wave(440.0, 44100, 44100, 0.7);
    std::vector<float> r(l.size());
    for (std::size_t i = 0; i < l.size(); ++i) r[i] = -l[i];
    test::write_wav16_interleaved(dir / "anti.wav", stereo(l, r), 2, 44100);
    const auto y = load_mono(dir / "anti.wav");
    ASSERT_EQ(y.size(), 22050u);
    for (float v : y) ASSERT_EQ(v, 0.0f);
}

TEST(AudioIoTest, LongFilesStopAtTheLimit) {
    TempDir dir;
    for (int sr : {44100, 48000}) {
        const auto path = dir / "long.wav";
        test::write_long_wav16(path, 361.0, sr, 1);
        EXPECT_EQ(load_mono(path).size(), 7938000u) << sr;
        EXPECT_DOUBLE_EQ(get_duration(path), 361.0);
    }
}

TEST(AudioIoTest, ResampleKeepsToneAndLevel) {
    const auto x = test::cosine_wave(3000.0, 96000, 48000, 0.8);
    const auto y = resample(x, 48000, 22050);
    EXPECT_EQ(y.size(), 44100u);
    EXPECT_NEAR(peak_hz(y), 3000.0, 22050.0 / 4096);
    const auto r = rms(y, 2048, 512);
    EXPECT_NEAR(r[r.size() / 2], 0.8 / std::sqrt(2.0), 0.002);
    EXPECT_EQ(resample(x, 48000, 48000), x);
    EXPECT_TRUE(resample(std::vector<float>{}, 44100, 22050).empty());
    EXPECT_THROW(resample(x, 0, 22050), std::invalid_argument);
}

// An ID3v2 tag of `frames` distinct TXXX frames (version 2.4, sizes syncsafe); `footer` sets the
// footer flag and appends the footer.
std::string id3_tag(int frames, bool footer = false) {
    const auto syncsafe = [](std::size_t n) {
        return std::string{char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F), char(n & 0x7F)};
    };
    std::string body;
    for (int i = 0; i < frames; ++i) {
        const std::string content = std::string("\x03") + "khóa " + std::to_string(i) + '\0' + "giá trị";
        body += "TXXX" + syncsafe(content.size()) + std::string(2, '\0') + content;
    }
    const std::string flags(1, footer ? '\x10' : '\0');
    std::string tag = "ID3\x04" + std::string(1, '\0') + flags + syncsafe(body.size()) + body;
    if (footer) tag += "3DI\x04" + std::string(1, '\0') + flags + syncsafe(body.size());
    return tag;
}

// Tags are no audio: the decoder is handed the stream after every leading ID3v2 tag, so that a
// tag of tens of thousands of frames (which libmpg123 parses in quadratic time) cannot stall it.
TEST(AudioIoTest, LeadingId3TagsAreSkippedBeforeDecoding) {
    TempDir dir;
    const auto plain = dir / "plain.mp3";
    std::string err;
    ASSERT_EQ(test::run_program("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a",
                                           "libmp3lame", "-id3v2_version", "0", plain.string()},
                                nullptr, &err),
              0)
        << err;
    const std::string audio = test::read_file(plain);
    const double duration = get_duration(plain);
    const auto samples = load_mono(plain);
    struct Case {
        const char* name;
        std::string tags;
    };
    const Case cases[] = {
        {"one small tag", id3_tag(3)},
        {"two tags, the first with a footer", id3_tag(2, true) + id3_tag(5)},
        {"60,000 frames", id3_tag(60000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tagged = dir / "Bài hát có thẻ.mp3";
        test::write_file(tagged, c.tags + audio);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_DOUBLE_EQ(get_duration(tagged), duration);
        EXPECT_EQ(read_sample_rate(tagged), 44100);
        EXPECT_EQ(load_mono(tagged), samples);
        // Not a speed target: a hang guard, with a wide margin (the 60,000-frame tag took half a
        // minute before the skip, a few milliseconds after it).
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

TEST(AudioIoTest, UnreadableFilesRaiseTheLibraryMessage) {
    TempDir dir;
    test::write_file(dir / "text.mp3", "this is not audio at all, just some text\n");
    test::write_file(dir / "empty.wav", "");
    for (const char* name : {"text.mp3", "empty.wav", "missing.flac"}) {
        try {
            (void)load_mono(dir / name);
            FAIL() << name;
        } catch (const DecodeError& e) {
            EXPECT_GT(std::string(e.what()).size(), 5u) << name;
        }
        EXPECT_THROW(get_duration(dir / name), DecodeError);
    }
}

}  // namespace
}  // namespace sorvana::dsp
