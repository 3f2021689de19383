// `sorvana-cli probe`, `tags`, and `analyze --write-tags/--rename` end to end on a folder of
// mixed files made by ffmpeg and the signal helpers.
#include "core/metadata/editable.h"
#include "core/models/track_result.h"
#include "support/signals.h"
#include "support/hostile_media.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorvana {
namespace {

namespace fs = std::filesystem;

// nlohmann refuses the escapes \udc80…\udcff that keep the bytes of names that are not UTF-8;
// here they read as the Latin-1 characters of those bytes.
std::vector<nlohmann::json> json_lines(const std::string& text) {
    std::vector<nlohmann::json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        for (std::size_t at; (at = line.find("\\udc")) != std::string::npos;) line.replace(at, 4, "\\u00");
        out.push_back(nlohmann::json::parse(line));
    }
    return out;
}

bool have_ffmpeg() {
    static const bool found = test::run_program("ffmpeg", {"-version"}) == 0;
    return found;
}

int cli(std::vector<std::string> args, std::string* out, std::string* err = nullptr) {
    std::string ignored;
    return test::run_program(SORVANA_CLI_PATH, args, out, err ? err : &ignored);
}

void ffmpeg_sine(const fs::path& out, const std::vector<std::string>& codec) {
    std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac", "1"};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(core::path_text(out));
    ASSERT_EQ(test::run_program("ffmpeg", args), 0) << core::path_text(out);
}

TEST(ProbeAndTagsCli, OneJsonLinePerFileOfAFolder) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    test::TempDir dir;
    const fs::path music = dir / "Nhạc của tôi";
    fs::create_directories(music / "sub folder");
    ffmpeg_sine(music / "b.flac", {"-c:a", "flac"});
    ffmpeg_sine(music / "sub folder/c âm.m4a", {"-c:a", "alac", "-f", "mp4"});
    ffmpeg_sine(music / "a.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "0"});
    test::write_file(music / "broken.ogg", "not audio");
    test::write_file(music / "notes.txt", "ignored");
    core::EditableMetadata m;
    m.title = "Tiêu đề";
    m.cover_data = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'x');
    m.cover_mime = "image/png";
    core::write_editable_metadata(music / "b.flac", m, true);

    std::string out;
    ASSERT_EQ(cli({"probe", core::path_text(music)}, &out), 1);  // the broken file fails, the others print
    auto lines = json_lines(out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["path"], core::path_text(music / "a.mp3"));
    EXPECT_EQ(lines[0]["codec"], "MP3");
    EXPECT_EQ(lines[0]["state"], "valid");
    EXPECT_EQ(lines[1]["path"], core::path_text(music / "b.flac"));
    EXPECT_EQ(lines[1]["lossless"], true);
    EXPECT_EQ(lines[1]["bit_depth"], 16);
    EXPECT_EQ(lines[2]["codec"], "OGG");
    EXPECT_EQ(lines[2]["state"], "unknown");
    EXPECT_EQ(lines[2]["bitrate"], nullptr);
    EXPECT_FALSE(lines[2]["error"].get<std::string>().empty());
    EXPECT_EQ(lines[3]["codec"], "alac");
    EXPECT_EQ(lines[3]["lossless"], true);

    ASSERT_EQ(cli({"tags", core::path_text(music / "b.flac"), core::path_text(music / "a.mp3")}, &out), 0);
    lines = json_lines(out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["title"], "Tiêu đề");
    EXPECT_EQ(lines[0]["cover"], (nlohmann::json{{"mime", "image/png"}, {"size", 108}}));
    EXPECT_EQ(lines[1]["title"], "a");
    EXPECT_EQ(lines[1]["cover"], nullptr);

    EXPECT_EQ(cli({"tags", core::path_text(music)}, &out), 1);  // the broken file fails, the others print
    lines = json_lines(out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2]["error"], "Không đọc được metadata của .ogg.");
    EXPECT_FALSE(lines[2].contains("title"));
    EXPECT_EQ(lines[3]["title"], "c âm");

    EXPECT_EQ(cli({"probe"}, &out), 2);
    EXPECT_EQ(cli({"tags"}, &out), 2);
}

// A name that is not UTF-8 (Latin-1 from an older system) keeps its bytes in the JSON lines, as
// the escapes \udc80…\udcff that Python's surrogateescape turns back into the same bytes.
TEST(ProbeAndTagsCli, NamesThatAreNotUtf8KeepTheirBytes) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX names";
#else
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    test::TempDir dir;
    // Program arguments pass through Qt as text: the file gets its name here, and the commands
    // are given the folder.
    ffmpeg_sine(dir / "made.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "0"});
    fs::rename(dir / "made.mp3", dir.path() / fs::path(std::string("caf\xe9.mp3")));
    for (const char* command : {"probe", "tags"}) {
        SCOPED_TRACE(command);
        std::string out;
        ASSERT_EQ(cli({command, core::path_text(dir.path())}, &out), 0);
        EXPECT_NE(out.find("\"path\":\"" + core::path_text(dir.path()) + "/caf\\udce9.mp3\""), std::string::npos) << out;
    }
    std::string out;
    ASSERT_EQ(cli({"tags", core::path_text(dir.path())}, &out), 0);
    std::string decoded;
    test::write_file(dir / "line.json", out);
    ASSERT_EQ(test::run_program(test::python3_program(),
                                {"-c",
                                 "import json, os, sys; p = json.load(open(sys.argv[1]))['path']; "
                                 "print(os.path.exists(os.fsencode(p)), os.fsencode(json.load(open(sys.argv[1]))['title']) == b'caf\\xe9')",
                                 core::path_text(dir / "line.json")},
                                &decoded),
              0);
    EXPECT_EQ(decoded, "True True\n") << "Python reads back the very file name";
#endif
}

// One rule in every command: paths that name no audio file at all fail with the same message.
TEST(CliArguments, NoAudioFilesFailsTheSameInEveryCommand) {
    test::TempDir dir;
    fs::create_directories(dir / "x.mp3");  // a folder named like a track
    fs::create_directories(dir / "trống");
    test::write_file(dir / "trống/.hidden.mp3", "x");
    for (const char* command : {"analyze", "probe", "tags"}) {
        for (const fs::path& input : {dir / "x.mp3", dir / "trống"}) {
            SCOPED_TRACE(std::string(command) + " " + core::path_text(input));
            std::string out, err;
            EXPECT_EQ(cli({command, core::path_text(input)}, &out, &err), 1);
            EXPECT_EQ(out, "");
            EXPECT_EQ(err, "sorvana-cli " + std::string(command) + ": no audio files found\n");
        }
    }
}

TEST(CliArguments, UnknownOptionsHelpAndFailedFilesGiveTheirStatusInEveryCommand) {
    test::TempDir dir;
    const std::string good = core::path_text(dir / "good.wav");
    test::write_wav_pcm16(dir / "good.wav", test::sine(440.0, 2.0));
    const std::string missing = core::path_text(dir / "missing.mp3");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string in_out, in_err;
    };
    const Case cases[] = {
        {{"probe", missing, "--bogus"}, 2, "", "sorvana-cli probe: unknown option '--bogus'"},
        {{"tags", "--bogus=1", good}, 2, "", "sorvana-cli tags: unknown option '--bogus'"},
        {{"analyze", good, "--bogus"}, 2, "", "sorvana-cli analyze: unknown option '--bogus'"},
        {{"update", "check", "--bogus"}, 2, "", "sorvana-cli update: unknown option '--bogus'"},
        {{"probe"}, 2, "", "no files or folders given"},
        {{"probe", "--help"}, 0, "Usage: sorvana-cli probe", ""},
        {{"tags", missing, "-h"}, 0, "Usage: sorvana-cli tags", ""},
        {{"analyze", "--help"}, 0, "Usage: sorvana-cli analyze", ""},
        {{"update", "--help"}, 0, "Usage: sorvana-cli update", ""},
        {{"--help"}, 0, "Commands:", ""},
        {{"probe", missing}, 1, "Không đọc được tệp: No such file or directory", ""},
        {{"tags", missing}, 1, "Không đọc được tệp: No such file or directory", ""},
        {{"probe", good}, 0, "\"state\":\"valid\"", ""},
        {{"probe", "--", "-not-an-option.wav"}, 1, "-not-an-option.wav", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        std::string out, err;
        EXPECT_EQ(cli(c.args, &out, &err), c.status) << out << err;
        EXPECT_NE(out.find(c.in_out), std::string::npos) << out;
        EXPECT_NE(err.find(c.in_err), std::string::npos) << err;
    }
}

TEST(CliArguments, HostileFilesFailAloneWithAClearMessage) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs";
#else
    test::TempDir dir;
    test::write_file(dir / "deep.m4a", test::nested_mp4(80'000));
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    const std::string deep = core::path_text(dir / "deep.m4a"), fifo = core::path_text(dir / "pipe.wav");
    const std::string too_deep = "Tệp MP4 lồng các hộp dữ liệu sâu hơn 32 tầng";
    const std::string not_regular = "Không phải tệp thông thường";
    std::string out, err;
    for (const std::string command : {"probe", "tags"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(cli({command, deep, fifo}, &out, &err), 1) << err;
        const auto lines = json_lines(out);
        ASSERT_EQ(lines.size(), 2u) << out;
        EXPECT_EQ(lines[0]["error"].get<std::string>().rfind(too_deep, 0), 0u) << lines[0];
        EXPECT_EQ(lines[1]["error"].get<std::string>().rfind(not_regular, 0), 0u) << lines[1];
    }

    // The analysis fails that file and still analyses the others.
    test::ProgressionOptions options;
    options.repeats = 1;
    test::write_wav_pcm16(dir / "music.wav", test::chord_progression(test::cadence_chords(9, true), options));
    EXPECT_EQ(cli({"analyze", "--format", "json", deep, core::path_text(dir / "music.wav")}, &out, &err), 1) << err;
    const auto lines = json_lines(out);
    ASSERT_EQ(lines.size(), 2u) << out;
    EXPECT_EQ(lines[0]["error"].get<std::string>().rfind(too_deep, 0), 0u) << lines[0];
    EXPECT_EQ(lines[1]["status"], "Đã phân tích");
#endif
}

class AnalyzeFixesCli : public ::testing::Test {
protected:
    void SetUp() override {
        test::ProgressionOptions options;
        options.bpm = 128.0;
        options.repeats = 1;
        music_ = test::chord_progression(test::cadence_chords(9, true), options);
    }
    nlohmann::json independent_tags(const fs::path& file) {
        const std::string script = std::string(SORVANA_SOURCE_ROOT_FOR_TESTS) + "/tests/core/metadata/dump_tags.py";
        std::string out;
        EXPECT_EQ(test::run_program(test::python3_program(), {script, core::path_text(file)}, &out), 0);
        return nlohmann::json::parse(out);
    }
    std::vector<float> music_;
};

TEST_F(AnalyzeFixesCli, WritesTagsThenRenamesAndASecondRunChangesNothing) {
    test::TempDir dir;
    const fs::path file = dir / "Bài hát mới.wav";
    test::write_wav_pcm16(file, music_);
    const std::vector<std::string> args = {"analyze", "--no-progress", "--format", "json", "--write-tags",
                                           "--energy-target", "label", "--rename", "4", "--zero-pad",
                                           core::path_text(dir.path())};
    std::string out, err;
    ASSERT_EQ(cli(args, &out, &err), 0) << err;
    const auto line = json_lines(out).at(0);
    EXPECT_EQ(line["status"], "Đã tự sửa tag + tên file");
    EXPECT_EQ(line["error"], "");
    const std::string camelot = line["camelot"];
    std::string key = camelot.size() == 2 ? "0" + camelot : camelot;
    const fs::path renamed = dir / (key + " - " + std::to_string(std::lround(line["bpm"].get<double>())) + " - Bài hát mới.wav");
    EXPECT_EQ(line["path"], core::path_text(renamed));
    EXPECT_TRUE(fs::exists(renamed));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_NE(err.find("Bài hát mới.wav: tags written (energy as label); renamed to "), std::string::npos) << err;

    std::map<std::string, std::string> frames;
    const auto dump = independent_tags(renamed);
    for (const auto& f : dump["frames"]) frames[f["id"]] = f["text"][0];
    EXPECT_EQ(frames["TKEY"], camelot);
    EXPECT_EQ(frames["TPUB"], "Energy: " + std::to_string(line["energy"].get<int>()));

    ASSERT_EQ(cli(args, &out, &err), 0) << err;  // the pattern name is recognised: no second key and tempo
    EXPECT_EQ(json_lines(out).at(0)["path"], core::path_text(renamed));
    EXPECT_NE(err.find("name unchanged"), std::string::npos) << err;
    EXPECT_EQ(test::read_file(renamed).size(), fs::file_size(renamed));

    // The status says what was done: tags only when no rename was asked for.
    ASSERT_EQ(cli({"analyze", "--no-progress", "--format", "json", "--write-tags", core::path_text(renamed)}, &out, &err),
              0)
        << err;
    EXPECT_EQ(json_lines(out).at(0)["status"], "Đã tự sửa tag");

    for (const auto& bad : std::vector<std::vector<std::string>>{{"--rename", "12"}, {"--energy-target", "title"},
                                                                   {"--key-format", "note"}}) {
        std::vector<std::string> a = {"analyze", bad[0], bad[1], core::path_text(dir.path())};
        EXPECT_EQ(cli(a, &out, &err), 2) << bad[0];
    }
}

TEST_F(AnalyzeFixesCli, RenamesKeepLinksAndTheBytesOfNamesThatAreNotUtf8) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX names and links";
#else
    test::TempDir dir;
    fs::create_directories(dir / "A");
    fs::create_directories(dir / "B");
    test::write_wav_pcm16(dir / "B/real.wav", music_);
    fs::create_symlink("../B/real.wav", dir / "A/link.wav");
    const fs::path latin1 = dir.path() / "A" / fs::path(std::string("caf\xe9 latin1.wav"));  // not UTF-8
    test::write_wav_pcm16(latin1, music_);
    std::string out, err;
    ASSERT_EQ(cli({"analyze", "--no-progress", "--format", "json", "--rename", "3", core::path_text(dir / "A")}, &out, &err),
              0)
        << err;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "A")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    const std::string key = json_lines(out).at(0)["camelot"];
    // The link the user named is renamed and still reaches the file; the file elsewhere keeps its name.
    EXPECT_EQ(names, (std::vector<std::string>{key + " - caf\xe9 latin1.wav", key + " - link.wav"}));
    EXPECT_TRUE(fs::is_symlink(dir / "A" / (key + " - link.wav")));
    EXPECT_EQ(fs::canonical(dir / "A" / (key + " - link.wav")), fs::canonical(dir / "B/real.wav"));
    EXPECT_TRUE(fs::exists(dir / "B/real.wav"));
#endif
}

TEST_F(AnalyzeFixesCli, AFailedStepIsReportedAndTheOtherStillRuns) {
#ifdef _WIN32
    GTEST_SKIP() << "folder permissions";
#else
    test::TempDir dir;
    const fs::path folder = dir / "locked";
    fs::create_directories(folder);
    const fs::path file = folder / "Song.wav";
    test::write_wav_pcm16(file, music_);
    fs::permissions(folder, fs::perms(0555), fs::perm_options::replace);
    const bool immutable = ::geteuid() == 0 && test::run_program("chattr", {"+i", core::path_text(folder)}) == 0;
    const bool locked = ::access(folder.c_str(), W_OK) != 0 || immutable;
    std::string out, err;
    const int rc = cli({"analyze", "--no-progress", "--format", "json", "--write-tags", "--rename", "1",
                        core::path_text(folder)},
                       &out, &err);
    if (immutable) test::run_program("chattr", {"-i", core::path_text(folder)});
    fs::permissions(folder, fs::perms(0755), fs::perm_options::replace);
    if (!locked) GTEST_SKIP() << "cannot lock a folder here";
    EXPECT_EQ(rc, 1);
    const auto line = json_lines(out).at(0);
    EXPECT_EQ(line["status"], "Đã phân tích · Tự động sửa chưa đủ");
    const std::string error = line["error"];
    // A locked folder takes no temporary copy: the tags are refused with the reason, and the
    // rename is still tried (and fails too); the file stays as it was.
    EXPECT_EQ(error.rfind("Tag: Không tạo được bản sao tạm trong thư mục", 0), 0u) << error;
    EXPECT_NE(error.find("; Tên file: "), std::string::npos) << error;
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(independent_tags(file)["frames"].empty());
#endif
}

}  // namespace
}  // namespace sorvana
