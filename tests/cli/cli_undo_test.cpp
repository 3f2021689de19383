// `sorvana-cli tags --set`, `undo` and `analyze --dry-run` end to end: scripted edits form one
// journaled batch that `undo` gives back byte for byte (and an undo can be undone), and a dry run
// says what it would change and changes nothing.
#include "core/text/path_text.h"
#include "support/signals.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>

namespace sorvana {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<json> json_lines(const std::string& text) {
    std::vector<json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
}

int cli(const std::vector<std::string>& args, std::string* out, std::string* err) {
    return test::run_program(SORVANA_CLI_PATH, args, out, err);
}

// The command line's data folder (and so its journal) in a temporary folder.
class CliJournal : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_DATA_HOME");
        had_old_ = old != nullptr;
        if (old) old_ = old;
        setenv("XDG_DATA_HOME", core::path_text(data_.path()).c_str(), 1);
    }
    void TearDown() override {
        if (had_old_) setenv("XDG_DATA_HOME", old_.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
    }
    test::TempDir data_;
    test::TempDir dir_;

private:
    bool had_old_ = false;
    std::string old_;
};

void ffmpeg_tone(const fs::path& out, const std::vector<std::string>& codec) {
    std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                                     "-metadata", "artist=Nghệ sĩ cũ", "-metadata", "comment=giữ nguyên"};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(core::path_text(out));
    ASSERT_EQ(test::run_program("ffmpeg", args), 0);
}

TEST_F(CliJournal, ScriptedTagEditsAreOneBatchThatUndoGivesBack) {
    if (test::run_program("ffmpeg", {"-version"}) != 0) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path one = dir_ / "Bài một.mp3", two = dir_ / "Bài hai.flac", cover = dir_ / "bìa.png";
    ffmpeg_tone(one, {"-id3v2_version", "4"});
    ffmpeg_tone(two, {});
    ASSERT_EQ(test::run_program("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=red:size=8x8", "-frames:v", "1",
                                           core::path_text(cover)}),
              0);
    const std::string before_one = test::read_file(one), before_two = test::read_file(two);

    std::string out, err;
    ASSERT_EQ(cli({"tags", core::path_text(one), core::path_text(two)}, &out, &err), 0) << err;
    const auto read_before = json_lines(out);
    ASSERT_EQ(cli({"tags", "--set", "artist=Nghệ sĩ mới", "--set", "genre=House", "--cover", core::path_text(cover),
                   core::path_text(one), core::path_text(two)},
                  &out, &err),
              0)
        << err;
    auto lines = json_lines(out);
    ASSERT_EQ(lines.size(), 2u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["artist"], "Nghệ sĩ mới");
        EXPECT_EQ(lines[i]["genre"], "House");
        EXPECT_EQ(lines[i]["cover"]["mime"], "image/png");
        for (const char* kept : {"title", "comment", "album"}) EXPECT_EQ(lines[i][kept], read_before.at(i)[kept]) << kept;
    }
    EXPECT_NE(err.find("batch 1"), std::string::npos) << err;
    const std::string edited_one = test::read_file(one);

    ASSERT_EQ(cli({"undo", "--list", "--format", "json"}, &out, &err), 0) << err;
    lines = json_lines(out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["id"], 1);
    EXPECT_EQ(lines[0]["command"], "tags");
    EXPECT_EQ(lines[0]["files"], 2);
    EXPECT_EQ(lines[0]["state"], "done");

    ASSERT_EQ(cli({"undo", "--format", "json"}, &out, &err), 0) << err;
    const json report = json::parse(out);
    EXPECT_EQ(report["id"], 1);
    EXPECT_EQ(report["undo_batch"], 2);
    ASSERT_EQ(report["results"].size(), 2u);
    for (const auto& r : report["results"]) EXPECT_EQ(r["result"], "restored");
    EXPECT_TRUE(test::read_file(one) == before_one);
    EXPECT_TRUE(test::read_file(two) == before_two);

    ASSERT_EQ(cli({"undo", "--list"}, &out, &err), 0);
    EXPECT_NE(out.find("undone"), std::string::npos) << out;
    EXPECT_EQ(cli({"undo"}, &out, &err), 1) << "an undo is not undone by default";
    EXPECT_NE(err.find("Không có thay đổi nào để hoàn tác."), std::string::npos) << err;
    ASSERT_EQ(cli({"undo", "2"}, &out, &err), 0) << err;  // undoing the undo brings the edit back
    EXPECT_TRUE(test::read_file(one) == edited_one);

    EXPECT_EQ(cli({"undo", "99"}, &out, &err), 1);
    EXPECT_NE(err.find("99"), std::string::npos) << err;
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"undo", "abc"},
             {"undo", "--list", "1"},
             {"tags", "--set", "colour=red", core::path_text(one)},
             {"tags", "--cover", core::path_text(one), core::path_text(two)},
             {"tags", "--cover", core::path_text(cover), "--remove-cover", core::path_text(one)}}) {
        EXPECT_EQ(cli(bad, &out, &err), 2) << bad[1] << " " << err;
    }
}

TEST_F(CliJournal, ADryRunChangesNothingAndAnAnalysisRunIsUndoable) {
    test::ProgressionOptions options;
    options.bpm = 128.0;
    options.repeats = 1;
    const fs::path file = dir_ / "Bài hát.wav";
    test::write_wav_pcm16(file, test::chord_progression(test::cadence_chords(9, true), options));
    const std::string before = test::read_file(file);

    std::string out, err;
    ASSERT_EQ(cli({"analyze", "--no-progress", "--dry-run", "--write-tags", "--rename", "1", core::path_text(file)},
                  &out, &err),
              0)
        << err;
    EXPECT_NE(err.find("dry run: " + core::path_text(file) + ": would write key "), std::string::npos) << err;
    EXPECT_NE(err.find("would rename to Bài hát - "), std::string::npos) << err;
    EXPECT_TRUE(test::read_file(file) == before);
    EXPECT_EQ(test::read_file(file).size(), fs::file_size(file));
    ASSERT_EQ(cli({"undo", "--list", "--format", "json"}, &out, &err), 0);
    EXPECT_EQ(out, "") << "a dry run records no batch";
    EXPECT_EQ(cli({"analyze", "--dry-run", core::path_text(file)}, &out, &err), 2);

    ASSERT_EQ(cli({"analyze", "--no-progress", "--format", "json", "--write-tags", "--rename", "1",
                   core::path_text(file)},
                  &out, &err),
              0)
        << err;
    const fs::path renamed = core::path_from_text(json_lines(out).at(0)["path"].get<std::string>());
    EXPECT_FALSE(fs::exists(file));
    ASSERT_EQ(cli({"undo", "--format", "json"}, &out, &err), 0) << err;
    EXPECT_EQ(json::parse(out)["command"], "auto-fix");
    EXPECT_FALSE(fs::exists(renamed));
    EXPECT_TRUE(test::read_file(file) == before);
}

}  // namespace
}  // namespace sorvana
