// Carrying out batch renames: the plan is checked before anything moves, chains and cycles
// run without overwriting, and per-file failures leave the others renamed.
#include "core/metadata/batch_rename_run.h"
#include "core/metadata/batch_rename.h"
#include "metadata_fixtures.h"

#include <gtest/gtest.h>

namespace sorvana::core {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Outcome = BatchRenameStep::Outcome;
using Moves = std::vector<std::pair<fs::path, fs::path>>;

// Drives a run to its end and returns the results in plan order. One step() can hand back several
// results, and they need not come in the order of the moves. The limit of 1000 rounds turns a run
// that never finishes into a failed size check instead of a hanging test.
std::vector<BatchRenameStep> run_all(BatchRenameRun& run) {
    std::vector<BatchRenameStep> steps;
    for (int guard = 0; !run.done() && guard < 1000; ++guard) {
        for (auto& s : run.step()) steps.push_back(std::move(s));
    }
    // After this sort steps[i] belongs to moves[i], which the tests rely on when they compare by
    // position.
    std::sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    return steps;
}

// Each file holds its own old name, so the content found at a destination tells which file arrived
// there. In the swap, b.mp3 must end up with "content of a.mp3" and a.mp3 with "content of b.mp3";
// an overwrite would lose one of the two texts.
TEST(BatchRenameRun, ChainsSwapsAndRotationsNeverOverwrite) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> renames;  // file (holding its own name) → new name
    };
    const Case cases[] = {
        {"chain", {{"a.mp3", "b.mp3"}, {"b.mp3", "c.mp3"}}},
        {"swap", {{"a.mp3", "b.mp3"}, {"b.mp3", "a.mp3"}}},
        {"rotation", {{"Bài 1.mp3", "Bài 2.mp3"}, {"Bài 2.mp3", "Bài 3.mp3"}, {"Bài 3.mp3", "Bài 1.mp3"}}},
        {"two cycles and a free move",
         {{"a.flac", "b.flac"}, {"b.flac", "a.flac"}, {"x.flac", "y.flac"}, {"c.flac", "d.flac"}, {"d.flac", "c.flac"}}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        Moves moves;
        for (const auto& [from, to] : c.renames) {
            test::write_file(dir / from, "content of " + from);
            moves.emplace_back(dir / from, dir / to);
        }
        BatchRenameRun run(moves);
        const auto steps = run_all(run);
        // A wrong count must stop the test here, because the loop below indexes moves and renames
        // by the position in steps.
        ASSERT_EQ(steps.size(), c.renames.size()) << c.name;
        std::vector<std::string> expected_names;
        for (size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(steps[i].outcome, Outcome::Renamed) << c.name << " " << i;
            EXPECT_EQ(steps[i].path, moves[i].second);
            EXPECT_EQ(test::read_file(moves[i].second), "content of " + c.renames[i].first) << c.name;
            expected_names.push_back(c.renames[i].second);
        }
        std::sort(expected_names.begin(), expected_names.end());
        EXPECT_EQ(test::folder_entries(dir.path()), expected_names) << c.name;  // no file aside left
    }
}

TEST(BatchRenameRun, RefusesAnInvalidPlanBeforeRenamingAnything) {
    TempDir dir;
    test::write_file(dir / "a.mp3", "a");
    test::write_file(dir / "b.mp3", "b");
    test::write_file(dir / "other.mp3", "o");
    // The subfolder exists, so the move into it is refused for leaving the folder and not because
    // the target folder is missing.
    fs::create_directories(dir / "sub");
    const std::string message_start = "Không thể đổi tên hàng loạt: tên đích không hợp lệ hoặc trùng: ";
    const std::pair<const char*, Moves> cases[] = {
        {"same destination twice", {{dir / "a.mp3", dir / "x.mp3"}, {dir / "b.mp3", dir / "x.mp3"}}},
        {"outside the folder", {{dir / "a.mp3", dir / "sub" / "a.mp3"}}},
        {"dot-dot name", {{dir / "a.mp3", dir / ".."}}},
        {"empty name", {{dir / "a.mp3", dir / ""}}},
        {"an existing file not in the batch", {{dir / "a.mp3", dir / "x.mp3"}, {dir / "b.mp3", dir / "other.mp3"}}},
    };
    for (const auto& [name, moves] : cases) {
        EXPECT_EQ(test::user_error([&] { BatchRenameRun run(moves); }).rfind(message_start, 0), 0u) << name;
        // The same folder serves all the cases, so it must come out of each one unchanged for the
        // next to mean anything.
        EXPECT_EQ(test::folder_entries(dir.path()), (std::vector<std::string>{"a.mp3", "b.mp3", "other.mp3", "sub"}))
            << name;
    }
}

TEST(BatchRenameRun, MissingUnchangedAndUnwritableFilesAreReportedOneByOne) {
    TempDir dir;
    fs::create_directories(dir / "locked");
    test::write_file(dir / "keep.wav", "k");
    test::write_file(dir / "gone.wav", "g");
    test::write_file(dir / "move.wav", "m");
    test::write_file(dir / "locked" / "stuck.wav", "s");
    // The four moves stand for four different results. The one in the locked folder stays inside
    // its own folder, so the plan check accepts it and it can fail only when carried out.
    BatchRenameRun run({{dir / "keep.wav", dir / "keep.wav"},
                        {dir / "gone.wav", dir / "gone 2.wav"},
                        {dir / "move.wav", dir / "moved.wav"},
                        {dir / "locked" / "stuck.wav", dir / "locked" / "free.wav"}});
    // Deleted after the constructor has accepted the plan, so the loss has to be noticed by step()
    // and reported for this file alone.
    fs::remove(dir / "gone.wav");
    test::ReadOnly guard(dir / "locked");
    const auto steps = run_all(run);
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].outcome, Outcome::Unchanged);
    // A failed step reports the old path, a successful one the new path, so a caller can take path
    // as the file's name after the step.
    EXPECT_EQ(steps[1], (BatchRenameStep{1, Outcome::Failed, dir / "gone.wav", "Không tìm thấy file"}));
    EXPECT_EQ(steps[2], (BatchRenameStep{2, Outcome::Renamed, dir / "moved.wav", ""}));
    // Where the lock has no effect, the rename may succeed, so the fourth result is checked only
    // when it holds.
    if (guard.effective()) {
        EXPECT_EQ(steps[3].outcome, Outcome::Failed);
        EXPECT_FALSE(steps[3].error.empty());
        EXPECT_EQ(steps[3].path, dir / "locked" / "stuck.wav");
        EXPECT_EQ(test::read_file(dir / "locked" / "stuck.wav"), "s");
    }
}

// Joins the planner to the runner. The files hold plain text, so there are no tags to read and the
// title falls back to the stem: the second track, Song.mp3, becomes "002 - Song.mp3".
TEST(BatchRenameRun, CarriesOutAPlannedBatch) {
    TempDir dir;
    std::vector<TrackResult> tracks;
    for (const char* name : {"AC_DC.mp3", "Song.mp3", "Song (2).mp3"}) {
        test::write_file(dir / name, name);
        tracks.emplace_back(dir / name);
    }
    BatchRenameSpec spec;
    spec.mode = "number";
    const auto plan = plan_batch_rename(tracks, spec);
    Moves moves;
    for (const auto& [track, destination] : plan) moves.emplace_back(track.path, destination);
    BatchRenameRun run(moves);
    const auto steps = run_all(run);
    EXPECT_EQ(test::folder_entries(dir.path()),
              (std::vector<std::string>{"001 - AC_DC.mp3", "002 - Song.mp3", "003 - Song (2).mp3"}));
    // The content is the old name, which shows that the third number went to the third track and
    // not just that the right names exist.
    EXPECT_EQ(test::read_file(dir / "003 - Song (2).mp3"), "Song (2).mp3");
}

}  // namespace
}  // namespace sorvana::core
