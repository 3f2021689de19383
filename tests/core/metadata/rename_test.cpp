// Pattern names, typed names and undo, in temporary folders (the files need not be audio).
#include "core/metadata/metadata_internal.h"
#include "metadata_fixtures.h"

#include <gtest/gtest.h>

namespace sorvana::core {

using namespace detail;

namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::user_error;

// The defaults feed the expected names below: 127.5 BPM is printed as 128, while key 5A and energy
// 7 are filled in as they stand.
TrackResult track_at(const fs::path& path, const std::string& camelot = "5A", double bpm = 127.5, int energy = 7) {
    return test::analysed_track(path, camelot, bpm, energy);
}

std::string name_of(const fs::path& p) { return path_text(p.filename()); }

fs::path touch(const TempDir& dir, const std::string& name, const std::string& content = "audio") {
    test::write_file(dir / name, content);
    return dir / name;
}

// The numbers in the table are positions in PATTERNS, so reordering that list breaks this test.
// The stem can appear more than once in a name: pattern 8 writes "My Song" at both ends.
TEST(BuildRenamedPath, EveryPatternFillsItsTemplate) {
    const auto t = track_at(path_from_text("/music/My Song.mp3"));
    const std::pair<int, std::string> expected[] = {
        {0, "My Song - 5A - 128.mp3"},        {1, "My Song - 5A.mp3"},
        {2, "5A - My Song.mp3"},              {3, "5A - 128 - My Song.mp3"},
        {4, "128 - 5A - My Song.mp3"},        {5, "7 - 5A - 128 - My Song.mp3"},
        {6, "7 - 5A - My Song.mp3"},          {7, "7 - 128 - My Song.mp3"},
        {8, "My Song - 7 - 5A - 128 - My Song.mp3"}, {9, "My Song - 7 - 128 - My Song.mp3"},
        {10, "My Song My Song - 7 - 5A - My Song.mp3"},
    };
    for (const auto& [index, name] : expected) {
        const auto p = build_renamed_path(t, std::string(PATTERNS[index].label));
        EXPECT_EQ(name_of(p), name) << index;
        EXPECT_EQ(p.parent_path(), path_from_text("/music"));
    }
    // A label that matches no pattern gives the same name as pattern 0 instead of an error.
    EXPECT_EQ(name_of(build_renamed_path(t, "no such pattern")), "My Song - 5A - 128.mp3");
}

// One record is changed step by step, so each block starts from the state the one before left: in
// the rounding loop the musical name is empty and the key is 12B.
TEST(BuildRenamedPath, KeyFormatsPaddingRoundingAndStems) {
    const std::string pattern4 = "Key - Tempo - Tên file";
    auto t = track_at(path_from_text("/music/My Song.mp3"));
    struct Case {
        bool pad;
        std::string format;
        std::string name;
    };
    // Padding adds a zero to a one-digit Camelot number and does nothing to a musical name. The
    // format text is matched without regard to case, "note" and "musical_key" count as musical,
    // and an unknown word such as "anything" falls back to Camelot.
    const Case cases[] = {
        {false, "camelot", "5A - 128 - My Song.mp3"},  {true, "camelot", "05A - 128 - My Song.mp3"},
        {false, "musical", "C Minor - 128 - My Song.mp3"}, {true, "MUSICAL", "C Minor - 128 - My Song.mp3"},
        {false, "note", "C Minor - 128 - My Song.mp3"},    {false, "Musical_Key", "C Minor - 128 - My Song.mp3"},
        {false, "anything", "5A - 128 - My Song.mp3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(name_of(build_renamed_path(t, pattern4, c.pad, std::nullopt, key_format_from_text(c.format))), c.name)
            << c.format;
    }
    t.musical_key = "C# Minor";  // the stored name wins and keeps its "#" and space
    EXPECT_EQ(name_of(build_renamed_path(t, pattern4, true, std::nullopt, KeyFormat::Musical)), "C# Minor - 128 - My Song.mp3");
    // The stored name wins while it is there, so it has to be emptied before the Camelot code can
    // show through.
    t.musical_key.clear();
    t.camelot = "13X";  // not a Camelot code: used as it is
    EXPECT_EQ(name_of(build_renamed_path(t, pattern4, false, std::nullopt, KeyFormat::Musical)), "13X - 128 - My Song.mp3");
    t.camelot = "12B";
    EXPECT_EQ(name_of(build_renamed_path(t, pattern4, true)), "12B - 128 - My Song.mp3");

    // Ties go to the even neighbour: 124.5 gives 124 and 125.5 gives 126. Rounding half up would
    // give 125 for the first, so this pair tells the two rules apart.
    for (const auto& [bpm, text] : std::vector<std::pair<double, std::string>>{{124.5, "124"}, {125.5, "126"}}) {
        t.bpm = bpm;
        EXPECT_EQ(name_of(build_renamed_path(t, pattern4)), "12B - " + text + " - My Song.mp3");
    }

    auto upper = track_at(path_from_text("/music/Bài hát số 1.MP3"), "8A", 120.0, 5);
    EXPECT_EQ(name_of(build_renamed_path(upper, "Tên file - Key")), "Bài hát số 1 - 8A.MP3");
    // A given base name replaces the file's stem. The slash, the colon and the question mark each
    // become "_", while the spaces stay.
    EXPECT_EQ(name_of(build_renamed_path(upper, "Tên file - Key", false, std::string("AC/DC: Live?"))),
              "AC_DC_ Live_ - 8A.MP3");
    EXPECT_EQ(name_of(build_renamed_path(upper, "Tên file - Key", false, std::string(" ..Dots.. "))), "Dots - 8A.MP3");

    // A record made from a path alone has no analysis to print, so building a name throws instead
    // of leaving gaps in it.
    EXPECT_EQ(user_error([] { build_renamed_path(TrackResult(path_from_text("/music/x.mp3")), "Tên file - Key"); }),
              "Bai nhac chua duoc phan tich.");
}

TEST(BuildRenamedPath, NamesFromOutsideNeverLeaveTheFolder) {
    auto t = track_at(path_from_text("/music/set/x.mp3"));
    // Parent steps, an absolute path and backslashes. Joined to the folder unchanged, the second
    // would replace it entirely, since operator/ drops its left side when the right one is
    // absolute.
    for (const std::string base : {"../../x", "/etc/passwd", "..\\..\\evil", "a/../../b"}) {
        const auto p = build_renamed_path(t, "Tên file - Key", false, base);
        EXPECT_EQ(p.parent_path(), path_from_text("/music/set")) << base;
        EXPECT_EQ(path_text(p.filename()).find('/'), std::string::npos);
    }
    t.musical_key = "../../../etc";  // even a damaged key text stays a plain name
    const auto p = build_renamed_path(t, "Key - Tên file", false, std::nullopt, KeyFormat::Musical);
    EXPECT_EQ(p.parent_path(), path_from_text("/music/set"));
}

// The bare name and (2) are held by other files, so the track gets (3). The contents show that the
// track's own bytes moved and the other file kept its own.
TEST(RenameTrack, TakesTheFirstFreeCounterAndKeepsTheOriginalPath) {
    TempDir dir;
    const auto source = touch(dir, "My Song.mp3", "mine");
    touch(dir, "My Song - 8A - 128.mp3", "other 1");
    touch(dir, "My Song - 8A - 128 (2).mp3", "other 2");
    auto t = track_at(source, "8A", 128.0, 7);
    const auto result = rename_track(t, "Tên file - Key - Tempo");
    EXPECT_EQ(name_of(result), "My Song - 8A - 128 (3).mp3");
    EXPECT_EQ(t.path, result);
    EXPECT_EQ(state_text(t.status), "Da doi ten");
    // This is the path undo_rename goes back to, so it must be the one from before the rename.
    EXPECT_EQ(t.original_path, source);
    EXPECT_EQ(test::read_file(result), "mine");
    EXPECT_EQ(test::read_file(dir / "My Song - 8A - 128.mp3"), "other 1");
    EXPECT_FALSE(fs::exists(source));

    // Already carrying its pattern name (with its counter): nothing happens, not even the status.
    t.status = TrackStatus::Moved;
    // The stem on disk is now "My Song - 8A - 128 (3)", so the base name is given to arrive at the
    // same pattern name again. The status was set to another value first so that a silent reset
    // would show.
    const auto again = rename_track(t, "Tên file - Key - Tempo", false, std::string("My Song"));
    EXPECT_EQ(again, result);
    EXPECT_EQ(t.path, result);
    EXPECT_EQ(t.status, TrackStatus::Moved);
}

TEST(RenameTrack, AvailableDestinationCountersAndSelf) {
    TempDir dir;
    const auto a = touch(dir, "Bài A.flac");
    touch(dir, "Bài B.flac");
    touch(dir, "Bài B (2).flac");
    // The second argument is the file being renamed: its own place counts as free for it, so
    // asking for the name it has returns that name.
    EXPECT_EQ(available_destination(a, a), a);
    EXPECT_EQ(available_destination(dir / "free.flac", a), dir / "free.flac");
    EXPECT_EQ(name_of(available_destination(dir / "Bài B.flac", a)), "Bài B (3).flac");
    // Here the asking file is itself (2): the search stops at its own name instead of moving on to
    // (3).
    EXPECT_EQ(name_of(available_destination(dir / "Bài B.flac", dir / "Bài B (2).flac")), "Bài B (2).flac");
}

TEST(RenameTrack, FailuresLeaveTheRecordAsItWas) {
    TempDir dir;
    auto vanished = track_at(dir / "gone.mp3");
    EXPECT_EQ(user_error([&] { rename_track(vanished, "Key - Tên file"); }), "Không đổi được tên tệp: No such file or directory");
    EXPECT_EQ(vanished.path, dir / "gone.mp3");
    EXPECT_EQ(state_text(vanished.status), "Chờ phân tích");

    TempDir locked_dir;
    const auto locked = touch(locked_dir, "Locked.mp3");
    auto t = track_at(locked);
    // On POSIX a rename changes the folder, so write access to the folder decides, not the file's
    // mode. Root passes such checks, hence the skip when the guard has no effect.
    test::ReadOnly guard(locked_dir.path());
    if (!guard.effective()) GTEST_SKIP() << "cannot make a read-only folder here";
    const std::string message = user_error([&] { rename_track(t, "Key - Tên file"); });
    EXPECT_TRUE(message == "Không đổi được tên tệp: Permission denied" ||
                message == "Không đổi được tên tệp: Operation not permitted")
        << message;
    EXPECT_EQ(t.path, locked);
    EXPECT_TRUE(fs::exists(locked));
}

TEST(RenameTrackTo, ChecksTypedNames) {
    TempDir dir;
    const auto source = touch(dir, "Song.mp3", "mine");
    touch(dir, "Taken.mp3", "other");
    struct Case {
        std::string typed;
        std::string error;
    };
    const std::string forbidden = "Tên file không được chứa < > : \" / \\ | ? * hoặc kết thúc bằng dấu chấm.";
    const std::string reserved = "Tên này được Windows dành riêng, vui lòng chọn tên khác.";
    // The typed text is trimmed before it is judged, so three spaces count as empty and "  LPT1  "
    // as reserved, and "con" fails like "CON". The suffix is added before the look for a clash,
    // and unlike a pattern name a typed one is refused, not given a counter.
    const Case cases[] = {
        {"", "Tên bài nhạc không được để trống."},  {"   ", "Tên bài nhạc không được để trống."},
        {"CON", reserved},                           {"con", reserved},
        {"  LPT1  ", reserved},                      {"nul", reserved},
        {"Mix.", forbidden},                         {"a/b", forbidden},
        {"a:b", forbidden},                          {"what?", forbidden},
        {"..", forbidden},                           {"Taken", "Đã có file trùng tên: Taken.mp3"},
    };
    for (const auto& c : cases) {
        auto t = track_at(source);
        EXPECT_EQ(user_error([&] { rename_track_to(t, c.typed); }), c.error) << "'" << c.typed << "'";
        EXPECT_EQ(t.path, source);
    }
    EXPECT_EQ(test::read_file(dir / "Taken.mp3"), "other");

    auto same = track_at(source);
    EXPECT_EQ(rename_track_to(same, "  Song "), source);
    EXPECT_EQ(state_text(same.status), "Chờ phân tích");

    auto t = track_at(source);
    EXPECT_EQ(name_of(rename_track_to(t, "COM0")), "COM0.mp3");
    EXPECT_EQ(name_of(rename_track_to(t, " Nhạc sàn remix 2024 ")), "Nhạc sàn remix 2024.mp3");
    EXPECT_EQ(state_text(t.status), "Đã sửa tên");
    EXPECT_EQ(test::read_file(t.path), "mine");
#ifndef _WIN32
    // Letter case alone is a different name here.
    EXPECT_EQ(name_of(rename_track_to(t, "nhạc sàn remix 2024")), "nhạc sàn remix 2024.mp3");
    EXPECT_EQ(test::folder_entries(dir.path()), (std::vector<std::string>{"Taken.mp3", "nhạc sàn remix 2024.mp3"}));
#endif
}

TEST(UndoRename, GoesBackToTheNameTheFileWasAddedWith) {
    TempDir dir;
    const auto source = touch(dir, "Original.mp3", "mine");
    auto t = track_at(source, "8A", 128.0, 7);
    rename_track(t, "Tên file - Key - Tempo");
    rename_track_to(t, "Typed later");
    // Two renames lie between, yet one undo is enough: the second rename must leave original_path
    // at the first path, not at the pattern name.
    EXPECT_EQ(undo_rename(t), source);
    EXPECT_EQ(state_text(t.status), "Da khoi phuc ten");
    EXPECT_EQ(test::read_file(source), "mine");
    EXPECT_EQ(test::folder_entries(dir.path()), std::vector<std::string>{"Original.mp3"});

    // Never renamed, or no original path: nothing happens.
    t.status = TrackStatus::Moved;
    EXPECT_EQ(undo_rename(t), source);
    t.original_path.reset();
    EXPECT_EQ(undo_rename(t), source);
    EXPECT_EQ(t.status, TrackStatus::Moved);
}

TEST(UndoRename, RefusesWhenTheOldNameIsTaken) {
    TempDir dir;
    const auto source = touch(dir, "Original.mp3", "mine");
    auto t = track_at(source);
    rename_track_to(t, "Renamed");
    touch(dir, "Original.mp3", "someone else");
    // Undo refuses instead of picking a counter, since any other name would not be the old one.
    // The record and both files stay as they were.
    EXPECT_EQ(user_error([&] { undo_rename(t); }), "Khong the khoi phuc vi file da ton tai: Original.mp3");
    EXPECT_EQ(t.path, dir / "Renamed.mp3");
    EXPECT_EQ(test::read_file(dir / "Renamed.mp3"), "mine");
    EXPECT_EQ(test::read_file(source), "someone else");
}

}  // namespace
}  // namespace sorvana::core
