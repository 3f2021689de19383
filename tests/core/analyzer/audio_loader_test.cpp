// Decoding for the analysis: both roads (libsndfile + libsoxr, FFmpeg fallback), the FFmpeg
// search, messages, and temporary-folder clean-up. Files are generated with the ffmpeg program.
#include "core/analyzer/analyzer_constants.h"
#include "core/analyzer/audio_loader_internal.h"
#include "core/models/track_result.h"
#include "core/models/user_error.h"
#include "dsp/audio_io.h"
#include "dsp/stft.h"
#include "support/dsp_fixtures.h"
#include "support/temp_dir.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace sorvana::core {
namespace {

using namespace detail;

namespace fs = std::filesystem;
using test::TempDir;

// Compared whole, byte for byte, as the expected message when PATH holds no ffmpeg, and as the one
// text that must not appear when ffmpeg is there but the file is bad.
constexpr const char* NO_FFMPEG = "Khong doc duoc dinh dang nay. Hay cai FFmpeg hoac doi file sang WAV/MP3/FLAC.";

// Sets an environment variable for the scope (each test runs in its own process under ctest).
class EnvOverride {
public:
    // had_ is read before the body changes the variable. It is needed because qgetenv gives an
    // empty array both for an unset variable and for one set to nothing.
    EnvOverride(const char* name, const std::string& value) : name_(name), had_(qEnvironmentVariableIsSet(name)) {
        old_ = qgetenv(name);
        qputenv(name, QByteArray::fromStdString(value));
    }
    // Putting back an empty value where there was none would leave the variable set, hence the two
    // branches. Overrides in one scope are undone in reverse order of construction, so each
    // restores what it found.
    ~EnvOverride() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const char* name_;
    bool had_;
    QByteArray old_;
};

// Interleaved left, right, left, right: frame i sits at 2i and 2i + 1. Both channels are equal, so
// their mean is the tone itself.
std::vector<float> stereo_tone(double hz, std::size_t frames, int sr) {
    const auto l = test::cosine_wave(hz, frames, sr, 0.5);
    std::vector<float> out(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = l[i];
    return out;
}

// Looks at a single frame in the middle of the signal, away from the padding and codec edges at
// both ends, and skips bin 0, the constant offset. A bin is 22050 / 4096 = 5.38 Hz wide, so 440 Hz
// lies between bin 81 (436.1 Hz) and bin 82 (441.4 Hz).
double peak_hz(const std::vector<float>& y) {
    const dsp::Matrix S = dsp::stft_magnitude(y, 4096, 2048);
    std::size_t best = 1;
    for (std::size_t k = 1; k < S.rows; ++k)
        if (S(k, S.cols / 2) > S(best, S.cols / 2)) best = k;
    return double(best) * SAMPLE_RATE / 4096;
}

// rfind with start position 0 can match at the very beginning alone, which makes it a prefix test.
// The tests point TMPDIR at a private folder first, so folders of other processes don't change the
// count.
int temp_leftovers(const fs::path& tmp) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(tmp))
        if (e.path().filename().string().rfind("cadenzo-lite-", 0) == 0) ++n;
    return n;
}

class AudioLoaderTest : public ::testing::Test {
protected:
    // A skip raised in SetUp also keeps the test body from running, so no test has to check for
    // the program itself.
    void SetUp() override {
        if (!test::ffmpeg_program()) GTEST_SKIP() << "ffmpeg program not installed";
    }
    // 3 s of a 440 Hz tone, stereo at `sr`, converted to `name` with extra ffmpeg arguments.
    fs::path make(const std::string& name, const std::vector<std::string>& args, int sr = 44100) {
        // The source tone is named by its rate and reused, so eleven conversions at 44100 Hz share
        // one src-44100.wav. A failed conversion is recorded with EXPECT, and the test goes on
        // with the returned path.
        const fs::path wav = dir_ / ("src-" + std::to_string(sr) + ".wav");
        if (!fs::exists(wav)) test::write_wav16_interleaved(wav, stereo_tone(440.0, std::size_t(3 * sr), sr), 2, sr);
        const fs::path out = dir_ / fs::u8path(name);
        std::string err;
        EXPECT_EQ(test::ffmpeg_convert(wav, out, args, &err), 0) << name << ": " << err;
        return out;
    }
    // googletest builds a new fixture object for each test, so files made by one test are not seen
    // by another.
    TempDir dir_;
};

// Two passes for each source rate: first every case is converted and decoded with FFmpeg within
// reach, then the same files are decoded again with PATH emptied. The second pass shows which road
// each format really takes.
TEST_F(AudioLoaderTest, EveryAcceptedContainerDecodes) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Belongs to the container and codec together, not to the codec alone: FLAC in a.flac is
        // true, while FLAC inside Ogg as a.oga is false.
        bool libsndfile;  // readable without FFmpeg
        bool lossy;
    };
    const Case cases[] = {
        {"a.wav", {}, true, false},
        {"a.aif", {"-f", "aiff"}, true, false},
        {"a.aiff", {"-f", "aiff"}, true, false},
        {"a.flac", {"-c:a", "flac"}, true, false},
        {"a.ogg", {"-c:a", "libvorbis"}, true, true},
        {"a.opus", {"-c:a", "libopus"}, true, true},
        {"a.mp3", {"-c:a", "libmp3lame"}, true, true},
        {"a.oga", {"-c:a", "flac", "-f", "ogg"}, false, false},
        {"a.m4a", {"-c:a", "aac"}, false, true},
        {"a.mp4", {"-c:a", "aac", "-f", "mp4"}, false, true},
        {"a.aac", {"-c:a", "aac", "-f", "adts"}, false, true},
    };
    for (int sr : {44100, 48000}) {
        const TempDir tmp;
        const EnvOverride tmpdir("TMPDIR", tmp.path().string());
        for (const auto& c : cases) {
            const fs::path file = make(std::to_string(sr) + c.name, c.args, sr);
            const DecodedAudio audio = load_audio(file);
            EXPECT_EQ(audio.sample_rate, SAMPLE_RATE);
            // 3 s give 3 x 44100 x 22050 / 44100 = 66150 samples, and the same number from 48000
            // Hz. The ceiling would count a last partial output sample as a whole one.
            const double expected = std::ceil(3.0 * sr * SAMPLE_RATE / sr);
            // The exact length is asked just of lossless files read by libsndfile. Lossy codecs
            // add delay and padding, and a.oga, though lossless, goes through FFmpeg, so both fall
            // under the 2048-sample allowance.
            if (c.libsndfile && !c.lossy) {
                EXPECT_EQ(double(audio.samples.size()), expected) << c.name;
            } else {
                EXPECT_NEAR(double(audio.samples.size()), expected, 2048) << c.name << " at " << sr;
            }
            // With bins of 5.38 Hz a tolerance of 6 Hz accepts bins 81 and 82 and rejects bin 83
            // at 446.8 Hz. A wrong resampling ratio would move the peak much further.
            EXPECT_NEAR(peak_hz(audio.samples), 440.0, 6.0) << c.name;
            // Lossless durations follow from the frame count and must be 3 s almost exactly; lossy
            // ones may include the encoder's padding, hence 0.1 s.
            EXPECT_NEAR(file_duration(file), 3.0, c.lossy ? 0.1 : 1e-9) << c.name << " at " << sr;
        }
        EXPECT_EQ(temp_leftovers(tmp.path()), 0);
        // Without any FFmpeg only the libsndfile formats decode.
        const EnvOverride no_path("PATH", "");
        // Opens the files left by the first pass instead of calling make() again, since converting
        // needs the ffmpeg program. PATH comes back at the end of this iteration, before the next
        // rate is converted.
        for (const auto& c : cases) {
            const fs::path file = dir_ / fs::u8path(std::to_string(sr) + c.name);
            if (c.libsndfile) {
                EXPECT_NO_THROW(load_audio(file)) << c.name;
            } else {
                // The message is compared as well as the type: a UserError from a failed decode
                // would not prove that the search for FFmpeg came up empty.
                try {
                    (void)load_audio(file);
                    ADD_FAILURE() << c.name;
                } catch (const UserError& e) {
                    EXPECT_STREQ(e.what(), NO_FFMPEG) << c.name;
                }
            }
        }
    }
}

TEST_F(AudioLoaderTest, FirstRoadMixesStereoAndKeepsSixMinutes) {
    // Anti-phase channels cancel in the mean.
    const auto l = test::cosine_wave(440.0, 44100, 44100, 0.5);
    // Right is the exact negative of left, so a loader that took one channel, or summed
    // magnitudes, would give a tone instead of zeros.
    std::vector<float> anti(l.size() * 2);
    for (std::size_t i = 0; i < l.size(); ++i) {
        anti[2 * i] = l[i];
        anti[2 * i + 1] = -l[i];
    }
    test::write_wav16_interleaved(dir_ / "anti.wav", anti, 2, 44100);
    const auto silent = load_audio(dir_ / "anti.wav");
    ASSERT_EQ(silent.samples.size(), 22050u);
    // ASSERT stops at the first wrong sample; EXPECT could print 22050 failures.
    for (float v : silent.samples) ASSERT_EQ(v, 0.0f);
    // A 361-second 48 kHz stereo file: exactly 360 s at 22 050 Hz, duration of the whole file.
    test::write_long_wav16(dir_ / "long.wav", 361.0, 48000, 2);
    // 360 x 22050 = 7938000. The file has one second more, which would add 22050 samples if the
    // limit were not applied. file_duration below must still report the uncut 361 s.
    EXPECT_EQ(load_audio(dir_ / "long.wav").samples.size(), 7938000u);
    EXPECT_DOUBLE_EQ(file_duration(dir_ / "long.wav"), 361.0);
}

TEST_F(AudioLoaderTest, FallbackStopsAtSixMinutes) {
    // Cheap to encode: 8 kHz mono AAC.
    const fs::path wav = dir_ / "long8k.wav";
    test::write_long_wav16(wav, 362.0, 8000, 1);
    const fs::path m4a = dir_ / "long.m4a";
    std::string err;
    ASSERT_EQ(test::ffmpeg_convert(wav, m4a, {"-c:a", "aac", "-b:a", "24k"}, &err), 0) << err;
    // The two seconds past the limit are worth 44100 samples, far more than the tolerance of 512,
    // so a decode that ran to the end would fail here.
    EXPECT_NEAR(static_cast<double>(load_audio(m4a).samples.size()), 7938000.0, 512);
    EXPECT_NEAR(file_duration(m4a), 362.0, 0.2);  // the container counts the encoder delay
}

TEST_F(AudioLoaderTest, BadFilesGiveMessagesAndLeaveNoTemporaryFolder) {
    const TempDir tmp;
    const EnvOverride tmpdir("TMPDIR", tmp.path().string());
    test::write_file(dir_ / "empty.mp3", "");
    test::write_file(dir_ / "text.mp3", "definitely not an mp3 file\n");
    test::write_file(dir_ / "text.m4a", "definitely not an m4a file\n");
    // libsndfile can't open any of the three, so load_audio goes on to FFmpeg and the message
    // comes from its failure.
    for (const char* name : {"empty.mp3", "text.mp3", "text.m4a"}) {
        try {
            (void)load_audio(dir_ / name);
            ADD_FAILURE() << name;
        } catch (const UserError& e) {
            const std::string msg = e.what();
            EXPECT_FALSE(msg.empty());
            // Trimming a trimmed text changes nothing. The trip through QString also needs valid
            // UTF-8, because broken bytes would come back as replacement characters and differ.
            EXPECT_EQ(msg, QString::fromStdString(msg).trimmed().toStdString());  // trimmed stderr
            // FFmpeg is installed in this test, so advice to install it would mislead the user.
            EXPECT_NE(msg, NO_FFMPEG);
        }
        // The duration comes from libsndfile's own message.
        try {
            (void)file_duration(dir_ / name);
            ADD_FAILURE() << name;
        } catch (const UserError& e) {
            EXPECT_FALSE(std::string(e.what()).empty());
        }
    }
    // A truncated MP3 and a FLAC with a damaged frame: decoded as far as possible or a
    // message, never a crash.
    const fs::path mp3 = make("t.mp3", {"-c:a", "libmp3lame"});
    std::string bytes = test::read_file(mp3);
    test::write_file(dir_ / "cut.mp3", bytes.substr(0, bytes.size() / 2));
    const fs::path flac = make("t.flac", {"-c:a", "flac"});
    bytes = test::read_file(flac);
    // XOR with a nonzero mask changes each of the 64 bytes in the middle, while the header and the
    // file length stay as they were.
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] = char(bytes[i] ^ 0x5a);
    test::write_file(dir_ / "bad.flac", bytes);
    for (const char* name : {"cut.mp3", "bad.flac"}) {
        try {
            const auto audio = load_audio(dir_ / name);
            // 3 s are 66150 samples, so damage may shorten the result but must not lengthen it
            // beyond the usual codec allowance.
            EXPECT_LE(audio.samples.size(), 66150u + 2048) << name;
            EXPECT_GT(audio.samples.size(), 0u) << name;
        } catch (const UserError& e) {
            EXPECT_FALSE(std::string(e.what()).empty()) << name;
        }
    }
#ifndef _WIN32
    if (geteuid() != 0) {  // root reads everything
        const fs::path locked = make("locked.m4a", {"-c:a", "aac"});
        fs::permissions(locked, fs::perms::none);
        EXPECT_THROW(load_audio(locked), UserError);
        EXPECT_THROW(file_duration(locked), UserError);
        fs::permissions(locked, fs::perms::owner_all);
    }
#endif
    // Counted after all the failures above, so the clean-up is checked on the error paths and not
    // just after a good decode.
    EXPECT_EQ(temp_leftovers(tmp.path()), 0);
}

TEST_F(AudioLoaderTest, VietnameseNamesWithSpaces) {
    const TempDir tmp;
    const EnvOverride tmpdir("TMPDIR", tmp.path().string());
    // The .wav takes the libsndfile road and the .m4a the FFmpeg one, so accents and spaces pass
    // through both ways of handing over a path.
    for (const char* name : {"thư mục nhạc/Bài hát số 1.wav", "thư mục nhạc/Đêm trăng - bản gốc.m4a"}) {
        const fs::path file = dir_ / fs::u8path(name);
        fs::create_directories(file.parent_path());
        // The file is converted under a plain name (x.wav, x.m4a) and then renamed. That way the
        // accented name is met by the loader alone, not by the conversion helper. The target
        // folder has to exist before the rename.
        fs::rename(make(std::string("x") + fs::u8path(name).extension().string(),
                        fs::u8path(name).extension() == ".m4a" ? std::vector<std::string>{"-c:a", "aac"}
                                                                : std::vector<std::string>{}),
                   file);
        const auto audio = load_audio(file);
        EXPECT_NEAR(double(audio.samples.size()), 66150.0, 2048) << name;
        EXPECT_NEAR(file_duration(file), 3.0, 0.1) << name;
    }
    EXPECT_EQ(temp_leftovers(tmp.path()), 0);
}

#ifndef _WIN32
// A stand-in FFmpeg program on PATH: records its arguments, then runs `body`.
fs::path fake_ffmpeg(const fs::path& bin, const fs::path& args_file, const std::string& body) {
    // printf repeats its format for each argument, which puts one argument on each line, and the >
    // starts the record afresh on each run. What `body` prints to stdout is taken as samples and
    // its exit status as FFmpeg's. The paths are put in single quotes, so they must not contain
    // one.
    fs::create_directories(bin);
    const fs::path script = bin / "ffmpeg";
    test::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args_file.string() + "'\n" + body + "\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

TEST(AudioLoaderFakeFfmpegTest, ArgumentsExitStatusAndMessages) {
    TempDir dir;
    // The space in the name shows below that the path reaches the program as one argument.
    const fs::path input = dir / "in put.m4a";  // not readable by libsndfile
    test::write_file(input, "not audio");
    const fs::path args_file = dir / "args.txt";
    const fs::path bin = dir / "bin";
    // PATH holds this folder alone, which hides a real ffmpeg. The scripts must therefore keep to
    // shell built-ins or full paths such as /usr/bin/tail.
    const EnvOverride path("PATH", bin.string());

    // Non-zero exit with text on stderr: that text, trimmed.
    fake_ffmpeg(bin, args_file, "printf '  something broke\\n\\n' >&2\nexit 1");
    // ASSERT, because if another program were found the rest of the test would say nothing about
    // the loader.
    ASSERT_EQ(ffmpeg_path(), bin / "ffmpeg");
    try {
        (void)load_audio(input);
        ADD_FAILURE();
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "something broke");
    }
    // The exact argument list, in order: local files only, audio demuxers only, samples to a pipe.
    std::vector<std::string> args;
    {
        std::ifstream in(args_file);
        for (std::string line; std::getline(in, line);) args.push_back(line);
    }
    // The order is part of the check: FFmpeg applies options to the next file named, so both
    // whitelists must stand before -i to govern the input, and -t, -ac and -ar after it shape the
    // output.
    const std::vector<std::string> expected = {"-nostdin", "-v", "error", "-protocol_whitelist", "file",
                                               "-format_whitelist", "aac,aiff,flac,mov,mp3,ogg,wav", "-i",
                                               fs::absolute(input).string(), "-t", "360", "-ac", "1", "-ar",
                                               "22050", "-f", "s16le", "-c:a", "pcm_s16le", "pipe:1"};
    EXPECT_EQ(args, expected);

    // Non-zero exit and nothing on stderr.
    fake_ffmpeg(bin, args_file, "exit 3");
    try {
        (void)load_audio(input);
        ADD_FAILURE();
    } catch (const UserError& e) {
        // With stderr empty there is nothing to quote, so a fixed text takes its place and the
        // user doesn't see an empty message.
        EXPECT_STREQ(e.what(), "FFmpeg khong the giai ma file.");
    }
    // Killed by a signal counts as a failure too.
    fake_ffmpeg(bin, args_file, "kill -9 $$");
    EXPECT_THROW(load_audio(input), UserError);

    // Success: the 16-bit samples it prints are scaled exactly as the WAV reader scales them.
    const fs::path decoded = dir / "ready.wav";
    // tail -c +45 starts at byte 45, which skips the 44-byte WAV header and leaves the bare 16-bit
    // samples that FFmpeg would send down the pipe.
    test::write_long_wav16(decoded, 361.0, 22050, 1);
    fake_ffmpeg(bin, args_file, "/usr/bin/tail -c +45 '" + decoded.string() + "'");
    const DecodedAudio audio = load_audio(input);
    // 361 s come back whole, 7960050 samples, because the fake program ignores -t 360. On this
    // road the six-minute limit rests on that argument.
    EXPECT_EQ(audio.samples.size(), 361u * 22050u);
    // The floats are compared for equality, so both readers must scale by the same factor. A
    // different divisor, however close, would fail.
    EXPECT_EQ(audio.samples, dsp::load_mono(decoded, 22050, std::nullopt));

    // Exit 0 without output: no samples (the pipeline then calls the file too short).
    fake_ffmpeg(bin, args_file, "exit 0");
    EXPECT_TRUE(load_audio(input).samples.empty());
}

// Reads the state letter from /proc. The program name stands in brackets and may itself contain
// spaces or brackets, so the search is for the last ')'. In "123 (sh) S" that is index 7 and the
// state is at 9. A zombie (Z) has finished and just waits to be collected, so it counts as dead.
bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Waits (polling, up to `limit`) until `condition` holds.
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
    // The steady clock isn't moved by changes to the system time. The condition is tested before
    // the deadline, so it is tried at least once.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Gives 0 for a file that is missing, empty or without a number, which the callers treat as not
// written yet.
pid_t read_pid(const fs::path& file) {
    std::ifstream in(file);
    long long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

TEST(AudioLoaderFakeFfmpegTest, RunOverTheTimeLimitIsKilledWithItsChildren) {
    TempDir dir;
    const fs::path input = dir / "slow.m4a";
    test::write_file(input, "not audio");
    const fs::path bin = dir / "bin";
    // Receives $!, the process id of the background sleep. Killing just the script would leave
    // that sleep running, and this id is how the test notices.
    const fs::path pids = dir / "pids.txt";
    // Ignores SIGTERM and starts a helper of its own, as a stuck decoder might.
    const fs::path script = fake_ffmpeg(bin, dir / "args.txt",
                                        "trap '' TERM\nsleep 600 &\necho $! > '" + pids.string() +
                                            "'\nwhile :; do sleep 1; done");
    // The limit passed below is 1.5 s, long enough for the script to start its helper and write
    // the id. The expected text names 120 seconds all the same, whatever limit the call gives.
    const auto started = std::chrono::steady_clock::now();
    try {
        (void)decode_with_ffmpeg(script, input, std::chrono::milliseconds(1500));
        ADD_FAILURE();
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "FFmpeg khong giai ma xong trong 120 giay nen da bi dung.");
    }
    // The helper sleeps for 600 s and the script loops without end, so a return within 60 s means
    // that decoding didn't wait for them.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    const pid_t helper = read_pid(pids);
    ASSERT_GT(helper, 0);
    // Polled, because a killed orphan can stay visible for a moment until the system has collected
    // it.
    EXPECT_TRUE(eventually([&] { return !process_alive(helper); })) << "the decoder's own child outlived it";
}

TEST(AudioLoaderFakeFfmpegTest, DecoderDiesWithTheAnalysis) {
    TempDir dir;
    const fs::path input = dir / "slow.m4a";
    test::write_file(input, "not audio");
    const fs::path pids = dir / "pids.txt";
    // The id is written before exec, and exec keeps both the process id and the ignored SIGTERM.
    // So the number in the file is that of the long sleep itself, which a polite stop request
    // won't end.
    const fs::path script = fake_ffmpeg(dir / "bin", dir / "args.txt",
                                        "echo $$ > '" + pids.string() + "'\ntrap '' TERM\nexec sleep 600");
    // The child plays the analysis process. It is later ended with SIGKILL, which lets no
    // destructor or handler run, so the decoder's end can't depend on clean-up code. If decoding
    // returns early, _exit leaves without running the test's destructors, which would remove the
    // folder the parent still uses.
    const pid_t analysis = ::fork();
    ASSERT_GE(analysis, 0);
    if (analysis == 0) {
        try {
            (void)decode_with_ffmpeg(script, input, std::chrono::minutes(10));
        } catch (...) {
        }
        ::_exit(0);
    }
    // Waits for a number and not just for the file, since the shell creates the file before it
    // writes to it.
    ASSERT_TRUE(eventually([&] { return read_pid(pids) > 0; }));
    const pid_t decoder = read_pid(pids);
    // Without seeing the decoder alive first, the final check would also pass if it had never run.
    ASSERT_TRUE(eventually([&] { return process_alive(decoder); }));
    ::kill(analysis, SIGKILL);
    int status = 0;
    ::waitpid(analysis, &status, 0);
    EXPECT_TRUE(eventually([&] { return !process_alive(decoder); })) << "the decoder outlived the analysis";
    // After a failed check this ends the leftover, which would otherwise sleep for up to 600 s.
    if (process_alive(decoder)) ::kill(decoder, SIGKILL);
}

TEST(AudioLoaderFakeFfmpegTest, HugeErrorOutputBecomesItsFirstMeaningfulLine) {
    TempDir dir;
    const fs::path input = dir / "raw.aac";
    test::write_file(input, "not audio");
    // 30 MB is far more than a pipe holds, so the script blocks unless stderr is drained while it
    // runs. The first two lines are blank and must be passed over, and both bracketed prefixes are
    // cut from the line that is kept.
    const fs::path script = fake_ffmpeg(
        dir / "bin", dir / "args.txt",
        "printf '\\n  \\n' >&2\n"
        "yes '[aac @ 0x55d0c0ffee00] [in#0 @ 0x55d0c0ffef00] Error decoding AAC frame header.' | head -c 30000000 >&2\n"
        "exit 1");
    try {
        (void)decode_with_ffmpeg(script, input, std::chrono::seconds(60));
        ADD_FAILURE();
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "Error decoding AAC frame header.");
    }
}

TEST(AudioLoaderFfmpegTest, PlaylistNamingAnotherFileIsRefused) {
    if (!test::ffmpeg_program()) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    const fs::path tone = dir / "tone.wav";
    test::write_long_wav16(tone, 3.0, 22050, 1);
    // Placed beside the playlist, so the relative name inside it points to a real, decodable file.
    // A refusal is then due to the playlist and not to a missing track.
    ASSERT_EQ(test::ffmpeg_convert(tone, dir / "real.mp3", {}), 0);
    // A playlist with junk after it, named like a track: FFmpeg's playlist reader would decode
    // real.mp3 in its place, and the analysis would describe the wrong file.
    const fs::path list = dir / "list.m4a";
    test::write_file(list, "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:3,\nreal.mp3\n#EXT-X-ENDLIST\n" +
                               std::string(2000, '\x7f'));
    EXPECT_THROW(load_audio(list), UserError);
}

// Blank lines are skipped, and a line that holds nothing but a bracketed context counts as blank,
// so the next one is used. Brackets without an address stay as ordinary text.
TEST(AudioLoaderFfmpegTest, ErrorLineTable) {
    const std::string long_line = std::string(400, 'x');
    // A cut at 300 bytes would keep 0xc3 without 0xa9, half a character. The expected result goes
    // back to 299 bytes so that the text stays valid UTF-8.
    const std::string accents = std::string(299, 'a') + "\xc3\xa9 tail";  // the cut falls inside "é"
    const struct {
        std::string text;
        std::string line;
    } cases[] = {
        {"", ""},
        {"\n \r\n\t\n", ""},
        {"plain message\nsecond", "plain message"},
        {"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d0c0ffee00] moov atom not found\n/x.m4a: Invalid data", "moov atom not found"},
        {"[not a context] kept as it is", "[not a context] kept as it is"},
        {"[aac @ 0x1]\n/x: next", "/x: next"},
        {long_line, std::string(300, 'x') + "..."},
        {accents, std::string(299, 'a') + "..."},
    };
    for (const auto& c : cases) EXPECT_EQ(ffmpeg_error_line(c.text), c.line) << c.text.substr(0, 60);
}

TEST(AudioLoaderFakeFfmpegTest, NotFoundOnAnEmptyPath) {
    TempDir dir;
    // Hides an installed ffmpeg, so the result is the same on machines with and without it.
    const EnvOverride path("PATH", "");
    EXPECT_EQ(ffmpeg_path(), std::nullopt);
    test::write_file(dir / "x.m4a", "not audio");
    try {
        (void)load_audio(dir / "x.m4a");
        ADD_FAILURE();
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), NO_FFMPEG);
    }
    // A missing file has no duration; the message is libsndfile's.
    EXPECT_THROW(file_duration(dir / "missing.wav"), UserError);
}
#endif

}  // namespace
}  // namespace sorvana::core
