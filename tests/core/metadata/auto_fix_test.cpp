// Auto-fix: tags then pattern name, each step alone on failure, the status it leaves, and the
// base stem that keeps a re-analysed track from collecting a second key and tempo.
#include "core/metadata/auto_fix.h"

#include "core/metadata/rename.h"
#include "core/metadata/metadata_fixtures.h"

#include <gtest/gtest.h>

namespace sorvana {
namespace {

namespace fs = std::filesystem;

// Makes a record under /music with key 8A, tempo 128 and energy 7, the values the names in the
// tables are built from. It touches no disk, so it suits functions that work on the record alone.
// Without an original name, original_path stays as analysed_track left it.
core::TrackResult previous_record(const std::string& current, const std::optional<std::string>& original,
                                  bool analysed = true) {
    core::TrackResult record = test::analysed_track(fs::path("/music") / current, "8A", 128.0, 7);
    if (original) record.original_path = fs::path("/music") / *original;
    // Tempo, both forms of the key and the energy go together, so no analysis value is left that a
    // name could be matched against.
    if (!analysed) {
        record.bpm.reset();
        record.camelot.clear();
        record.musical_key.clear();
        record.energy.reset();
    }
    return record;
}

// The original stem comes back only when the current name is one a pattern gives for this record's
// own values, with or without a numbered counter. "Song - 8A - 128 (2)" fits key 8A and tempo 128
// and yields "Song", while "Song - 9A - 126" has the right shape but other values and is kept
// whole.
TEST(AutoRenameBase, PatternNamesGoBackToTheOriginalStem) {
    struct Case {
        std::string current;
        std::optional<std::string> original;
        bool analysed;
        std::string base;
    };
    const std::vector<Case> cases = {
        {"Song - 8A - 128.mp3", "Song.mp3", true, "Song"},
        {"Song - 8A - 128 (2).mp3", "Song.mp3", true, "Song"},
        {"Song - 8A - 128 (12).mp3", "Song.mp3", true, "Song"},
        {"Song - 08A - 128.mp3", "Song.mp3", true, "Song"},                  // zero padding
        {"Song - A Minor - 128.mp3", "Song.mp3", true, "Song"},              // key name
        {"7 - 8A - 128 - Song.mp3", "Song.mp3", true, "Song"},               // another pattern
        {"Song - 8A - 128 (x).mp3", "Song.mp3", true, "Song - 8A - 128 (x)"},  // not a counter
        {"Song - 9A - 126.mp3", "Song.mp3", true, "Song - 9A - 126"},        // other values
        {"Song - 8A - 128.mp3", std::nullopt, true, "Song - 8A - 128"},      // no original path
        {"Song - 8A - 128.mp3", "Song.mp3", false, "Song - 8A - 128"},       // not analysed
        {"Song.mp3", "Song.mp3", true, "Song"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core::auto_rename_base(previous_record(c.current, c.original, c.analysed)), c.base) << c.current;
    }
}

// No original path is given here, so the base has to be read out of the name itself. The result is
// nullopt when the name does not carry this record's key and tempo in the pattern's places, which
// callers must tell apart from an empty base.
TEST(PatternBaseInName, ReadsTheBaseBackFromANameThePatternMade) {
    const std::string pattern(core::PATTERNS[0].label);  // "{filename} - {key} - {bpm}"
    const auto named = [&](const std::string& name) {
        return core::pattern_base_in_name(previous_record(name, std::nullopt), pattern, false, core::KeyFormat::Camelot);
    };
    EXPECT_EQ(named("Song - 8A - 128.mp3"), "Song");
    EXPECT_EQ(named("Song - 8A - 128 (2).mp3"), "Song");
    EXPECT_EQ(named("Song - 9A - 126.mp3"), std::nullopt);
    EXPECT_EQ(named("Song.mp3"), std::nullopt);
}

TEST(AutoFix, WritesTagsThenRenamesAndSaysWhatWasDone) {
    test::TempDir dir;
    const fs::path file = test::copy_fixture("mp3", dir, "Bài hát.mp3");
    core::TrackResult record = test::analysed_track(file, "8A", 128.0, 7);
    core::AutoFixOptions options;
    options.energy_target = core::EnergyTarget::Label;
    options.pattern = std::string(core::PATTERNS[0].label);
    // auto_fix changes the record it is given: path and status follow the file, so the later runs
    // in this test start from the renamed file.
    const core::AutoFixOutcome outcome = core::auto_fix(record, options);
    ASSERT_TRUE(outcome.ok()) << outcome.error_text();
    EXPECT_TRUE(outcome.tags_written);
    EXPECT_TRUE(outcome.renamed());
    EXPECT_EQ(record.path, dir / "Bài hát - 8A - 128.mp3");
    EXPECT_TRUE(fs::exists(record.path));
    EXPECT_EQ(record.status, core::TrackStatus::AutoFixed);
    // Reading the tags at the new path shows both that they were written and that they moved along
    // with the rename.
    const auto view = test::analysis_view(test::independent_tags(record.path));
    EXPECT_EQ(view.at("key"), std::vector<std::string>{"8A"});
    EXPECT_EQ(view.at("label"), std::vector<std::string>{"Energy: 7"});

    // Again with the record as its own previous: nothing moves.
    const core::AutoFixOutcome again = core::auto_fix(record, options, core::auto_rename_base(record));
    EXPECT_TRUE(again.ok());
    // With the base "Bài hát" the pattern gives "Bài hát - 8A - 128", the name the file already
    // has. Built on the current stem it would become "Bài hát - 8A - 128 - 8A - 128".
    EXPECT_FALSE(again.renamed());

    struct Only {
        bool tags;
        bool name;
        core::TrackStatus status;
    };
    for (const Only& only : {Only{true, false, core::TrackStatus::AutoFixedTags},
                             Only{false, true, core::TrackStatus::AutoFixedName}}) {
        core::AutoFixOptions partial;
        partial.write_tags = only.tags;
        // Leaving the pattern at its default switches the rename off; the tag step has its own
        // flag.
        if (only.name) partial.pattern = options.pattern;
        // A stale message is planted so that the empty string expected below proves a successful
        // run clears it.
        record.error = "old";
        EXPECT_TRUE(core::auto_fix(record, partial, core::auto_rename_base(record)).ok());
        EXPECT_EQ(record.status, only.status);
        EXPECT_EQ(record.error, "");
    }
}

TEST(AutoFix, AFailingStepLeavesTheOtherDone) {
    test::TempDir dir;
    // Text named .mp3: the tags cannot be written, the name can.
    const fs::path fake = dir / "Notes.mp3";
    test::write_file(fake, "not audio at all");
    core::TrackResult record = test::analysed_track(fake, "8A", 128.0, 7);
    core::AutoFixOptions options;
    options.pattern = std::string(core::PATTERNS[1].label);  // "{filename} - {key}"
    const core::AutoFixOutcome outcome = core::auto_fix(record, options);
    ASSERT_EQ(outcome.errors.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // message begins with the step's name.
    EXPECT_EQ(outcome.errors[0].rfind("Tag: ", 0), 0u) << outcome.errors[0];
    // The name has changed although the tag step before it failed: one step's error does not stop
    // the next.
    EXPECT_EQ(record.path, dir / "Notes - 8A.mp3");
    EXPECT_EQ(record.status, core::TrackStatus::AutoFixIncomplete);
    EXPECT_EQ(record.error, outcome.errors[0]);
    EXPECT_EQ(test::read_file(record.path), "not audio at all");

    // A read-only folder: the rename fails and says so, the file keeps its name.
    const fs::path folder = dir / "locked";
    fs::create_directories(folder);
    const fs::path song = test::copy_fixture("flac", dir, "locked/Song.flac");
    core::TrackResult locked = test::analysed_track(song, "8A", 128.0, 7);
    // The folder is locked only after the song has been copied into it, as the copy needs write
    // access too.
    test::ReadOnly guard(folder);
    // Accounts such as root can write despite the mode bits. The rename would then succeed, so the
    // rest is skipped instead of failing.
    if (!guard.effective()) GTEST_SKIP() << "cannot make a read-only folder here";
    const core::AutoFixOutcome partial = core::auto_fix(locked, options);
    // The tag step may fail here as well, so the number of errors is left open. The rename runs
    // last, which makes its message the last one.
    ASSERT_FALSE(partial.errors.empty());
    EXPECT_EQ(partial.errors.back().rfind("Tên file: ", 0), 0u) << partial.error_text();
    EXPECT_EQ(locked.path, song);
    EXPECT_TRUE(fs::exists(song));
    EXPECT_EQ(locked.status, core::TrackStatus::AutoFixIncomplete);
    EXPECT_EQ(locked.error, partial.error_text());
}

}  // namespace
}  // namespace sorvana
