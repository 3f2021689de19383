// `sorvana-cli export` end to end: records come from the given history (a renamed file exports
// under its new path and appears in the list of moves), a file without a record is analysed,
// and bad arguments are refused.
#include "core/history/history.h"
#include "core/text/path_text.h"
#include "support/signals.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvana {
namespace {

int run_export(std::vector<std::string> args, std::string* err) {
    args.insert(args.begin(), "export");
    std::string out;
    return test::run_program(SORVANA_CLI_PATH, args, &out, err);
}

}  // namespace

TEST(ExportCli, HistoryRecordsAnalysisMovesAndErrors) {
    test::TempDir dir;
    const auto music = dir / "Nhạc";
    std::filesystem::create_directories(music);
    test::write_wav_pcm16(music / "Chưa phân tích.wav", test::drum_track(124.0, 12.0));
    const auto renamed = music / "8A - 128.25 - Tên mới.wav";
    test::write_wav_pcm16(renamed, test::drum_track(128.0, 4.0));

    core::TrackResult known(renamed);
    known.original_path = music / "Tên cũ.wav";
    known.status = core::TrackStatus::Analysed;
    known.bpm = 128.25;
    known.camelot = "8A";
    known.musical_key = "A Minor";
    known.energy = 6;
    known.grid_first_downbeat = 0.25;
    known.grid_bpm = 128.25;
    known.grid_segments = {{0.25, 128.25, 4}};
    const auto history = dir / "history.json";
    core::save_history(history, {known});

    std::string err;
    const auto xml = dir / "xuất.xml";
    ASSERT_EQ(run_export({"--format", "rekordbox-xml", "--output", core::path_text(xml), "--history",
                          core::path_text(history), core::path_text(music)},
                         &err),
              0)
        << err;
    const std::string text = test::read_file(xml);
    EXPECT_NE(text.find("Entries=\"2\""), std::string::npos);
    EXPECT_NE(text.find("Name=\"Chưa phân tích\""), std::string::npos);
    EXPECT_NE(text.find("Bpm=\"128.25\""), std::string::npos) << "the history's grid, not a new analysis";
    EXPECT_NE(text.find("Location=\"file://localhost/"), std::string::npos);
    // The file without a record was analysed: its own grid and tempo.
    EXPECT_NE(text.find("Bpm=\"124.00\" Metro=\"4/4\""), std::string::npos) << text;
    EXPECT_EQ(text.find("T%C3%AAn%20c%C5%A9"), std::string::npos) << "only the current path is exported";

    const auto moves = dir / "moves.csv";
    ASSERT_EQ(run_export({"--format", "moves", "--output", core::path_text(moves), "--history", core::path_text(history),
                          "--journal", core::path_text(dir / "journal")},
                         &err),
              0)
        << err;
    EXPECT_EQ(test::read_file(moves), "old_path,new_path\n" + core::path_text(music / "Tên cũ.wav") + "," + core::path_text(renamed) + "\n");

    EXPECT_EQ(run_export({"--format", "serato", "--output", "x"}, &err), 2);
    EXPECT_NE(err.find("--format needs rekordbox-xml, traktor-nml or moves"), std::string::npos);
    EXPECT_EQ(run_export({"--format", "moves"}, &err), 2);
    EXPECT_EQ(run_export({"--format", "moves", "--output", core::path_text(dir / "no" / "x.csv"), "--history",
                          core::path_text(dir / "empty.json")},
                         &err),
              1);
}

}  // namespace sorvana
