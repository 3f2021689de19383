/*
 * Runs the copy, move, delete and atomic-write commands on real files in temporary folders and
 * checks what is left on disk afterwards. Each test builds its own folder, calls a command, then
 * compares contents, and often the full folder listing, so a stray temporary or partial file makes
 * it fail. Expected failures go through user_error, whose "<no error>" result stands for an action
 * that did not fail. Tests that need a mounted tmpfs or a read-only folder first ask whether the
 * machine granted it, and skip or stop early when it did not.
 */
#include "core/base/atomic_file.h"
#include "core/metadata/file_transfer.h"

#include "core/metadata/safe_files.h"
#include "metadata_fixtures.h"
#include "support/scoped_tmpfs.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace sorvana::core {
namespace {

namespace fs = std::filesystem;
using test::folder_entries;
using test::user_error;

// Returns the path so a test can create and name a file in one expression. Callers pass paths in
// folders nobody has made yet, such as dir / "a" / "Track.mp3", so this relies on test::write_file
// creating the parents.
fs::path make_file(const fs::path& path, const std::string& bytes = "audio bytes") {
    test::write_file(path, bytes);
    return path;
}

TEST(FileTransfer, CopiesTakeCountersAndKeepEverything) {
    test::TempDir dir;
    const fs::path source = make_file(dir / "Mix.mp3", "MIX");
    // 0640 differs from the 0644 a new file gets under the common umask 022, so a copy that
    // ignores the mode shows up.
    fs::permissions(source, fs::perms(0640), fs::perm_options::replace);
    // Two days back, so a copy stamped with the current time cannot match by accident.
    const auto old_time = fs::last_write_time(source) - std::chrono::hours(48);
    fs::last_write_time(source, old_time);

    // The order matters, because each copy stays for the next case: the first takes "Mix (2).mp3",
    // which pushes the second to "(3)". Counting starts afresh in each new folder.
    const struct {
        fs::path folder;
        const char* expected;
    } cases[] = {
        {dir.path(), "Mix (2).mp3"},  // its own folder
        {dir.path(), "Mix (3).mp3"},
        {dir / "other", "Mix.mp3"},
        {dir / "other", "Mix (2).mp3"},
        {dir / "Thư mục có dấu", "Mix.mp3"},
    };
    for (const auto& c : cases) {
        fs::create_directories(c.folder);
        const fs::path copy = copy_into_folder(source, c.folder);
        EXPECT_EQ(copy, c.folder / c.expected);
        EXPECT_EQ(test::read_file(copy), "MIX");
        EXPECT_EQ(fs::status(copy).permissions(), fs::perms(0640));
        EXPECT_EQ(fs::last_write_time(copy), old_time);
    }
    EXPECT_EQ(test::read_file(source), "MIX");
    // The space in "Mix (2).mp3" sorts before the dot in "Mix.mp3", hence this order.
    EXPECT_EQ(folder_entries(dir / "other"), (std::vector<std::string>{"Mix (2).mp3", "Mix.mp3"}));
}

TEST(FileTransfer, FreeNamesCountFromTwo) {
    test::TempDir dir;
    // A free name comes back unchanged; the counter appears only on a collision.
    EXPECT_EQ(available_copy_destination(dir / "a.flac"), dir / "a.flac");
    make_file(dir / "a.flac");
    make_file(dir / "a (2).flac");
    EXPECT_EQ(available_copy_destination(dir / "a.flac"), dir / "a (3).flac");
    make_file(dir / "noext");
    // The counter goes before the extension, or at the end when there is none.
    EXPECT_EQ(available_copy_destination(dir / "noext"), dir / "noext (2)");
}

TEST(FileTransfer, SaveCopyAsRefusesTheSourceAndOverwritesOnlyWhenAsked) {
    test::TempDir dir;
    const fs::path source = make_file(dir / "Bài hát.mp3", "SOURCE");
    const fs::path other = make_file(dir / "other.mp3", "OTHER");
    fs::create_symlink(source, dir / "link.mp3");

    // The source itself, however it is written.
    for (const fs::path& same : {source, dir.path() / "." / "Bài hát.mp3", dir.path() / "sub" / ".." / "Bài hát.mp3",
                                 dir / "link.mp3"}) {
        // "sub" is never created, so asking the system to resolve "sub/.." would fail; the
        // comparison has to normalise the path first.
        EXPECT_TRUE(same_file(source, same)) << same;
    }
    EXPECT_FALSE(same_file(source, other));
    // Permission to overwrite does not cover copying a file onto itself. The "SOURCE" read from
    // other.mp3 further down also shows that the source survived this call.
    EXPECT_NE(user_error([&] { copy_file_exact(source, source, true); }), "<no error>");

    EXPECT_NE(user_error([&] { copy_file_exact(source, other, false); }), "<no error>");
    EXPECT_EQ(test::read_file(other), "OTHER");
    copy_file_exact(source, other, true);
    EXPECT_EQ(test::read_file(other), "SOURCE");
    copy_file_exact(source, dir / "new.mp3", false);
    EXPECT_EQ(test::read_file(dir / "new.mp3"), "SOURCE");
    EXPECT_EQ(folder_entries(dir.path()),
              (std::vector<std::string>{"Bài hát.mp3", "link.mp3", "new.mp3", "other.mp3"}));
}

TEST(FileTransfer, MovesWithinAFileSystem) {
    test::TempDir dir;
    const fs::path source = make_file(dir / "a" / "Track.mp3", "T");
    make_file(dir / "b" / "Track.mp3", "OCCUPANT");

    EXPECT_EQ(move_into_folder(source, dir / "a"), std::nullopt);  // its own folder: nothing happens
    EXPECT_EQ(move_into_folder(source, dir.path() / "a" / "."), std::nullopt);
    EXPECT_TRUE(fs::exists(source));

    const auto moved = move_into_folder(source, dir / "b");
    ASSERT_TRUE(moved);
    // The returned path is resolved, so the expected one is too; they could differ if the
    // temporary folder were reached through a symlink.
    EXPECT_EQ(*moved, fs::weakly_canonical(dir / "b" / "Track (2).mp3"));
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(test::read_file(*moved), "T");
    EXPECT_EQ(test::read_file(dir / "b" / "Track.mp3"), "OCCUPANT");

    EXPECT_NE(user_error([&] { move_into_folder(source, dir / "c"); }), "<no error>");  // vanished
}

TEST(FileTransfer, MovesAcrossFileSystemsAndFailsCleanly) {
    test::TempDir dir;
    // Declared after the TempDir holding its mount point: locals are destroyed in reverse order,
    // so the mount goes before the folder.
    test::ScopedTmpfs other(dir / "tmpfs", "1m");
    if (!other.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    // One file of 600 KiB fits in the 1 MiB tmpfs, but two need 1200 KiB, so the second transfer
    // runs out of space partway.
    const std::string big(600 * 1024, 'x');

    // Another file system: copied, synced, source removed.
    const fs::path source = make_file(dir / "src" / "Song.flac", big);
    fs::last_write_time(source, fs::last_write_time(source) - std::chrono::hours(5));
    const auto when = fs::last_write_time(source);
    const auto moved = move_into_folder(source, other.path());
    ASSERT_TRUE(moved);
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(test::read_file(*moved), big);
    EXPECT_EQ(fs::last_write_time(*moved), when);

    // A full disk: the source stays, no partial copy stays behind.
    const fs::path second = make_file(dir / "src" / "Second.flac", big);
    const std::string full_error = user_error([&] { move_into_folder(second, other.path()); });
    // Matches the system's "No space left on device".
    EXPECT_NE(full_error.find("space"), std::string::npos) << full_error;
    EXPECT_EQ(test::read_file(second), big);
    EXPECT_EQ(folder_entries(other.path()), (std::vector<std::string>{"Song.flac"}));
    EXPECT_NE(user_error([&] { copy_into_folder(second, other.path()); }), "<no error>");
    EXPECT_EQ(folder_entries(other.path()), (std::vector<std::string>{"Song.flac"}));
}

TEST(FileTransfer, ReadOnlyTargetsAndSourcesLeaveEverythingAsItWas) {
    test::TempDir dir;
    const fs::path source = make_file(dir / "src" / "Song.mp3", "S");
    fs::create_directories(dir / "locked");
    {
        // The inner block ends the guard before the folder is listed below.
        test::ReadOnly guard(dir / "locked");
        // Permission bits do not stop root, for example, so the failures below could not be
        // provoked.
        if (!guard.effective()) GTEST_SKIP() << "cannot make a folder read-only here";
        EXPECT_NE(user_error([&] { move_into_folder(source, dir / "locked"); }), "<no error>");
        EXPECT_NE(user_error([&] { copy_into_folder(source, dir / "locked"); }), "<no error>");
        EXPECT_NE(user_error([&] { copy_file_exact(source, dir / "locked" / "x.mp3", true); }), "<no error>");
    }
    EXPECT_EQ(test::read_file(source), "S");
    EXPECT_TRUE(folder_entries(dir / "locked").empty());

    // A source whose folder is read-only cannot be moved away: the copy is taken back.
    test::TempDir other_fs_dir;
    test::ScopedTmpfs other(other_fs_dir / "tmpfs");
    // A plain return, not a skip, since the checks above have already run.
    if (!other.mounted()) return;
    // Removing a file needs write permission on its folder, so the copy can succeed and only the
    // last step, deleting the source, fails.
    test::ReadOnly src_guard(dir / "src");
    if (!src_guard.effective()) return;
    EXPECT_NE(user_error([&] { move_into_folder(source, other.path()); }), "<no error>");
    EXPECT_EQ(test::read_file(source), "S");
    EXPECT_TRUE(folder_entries(other.path()).empty());
}

TEST(FileTransfer, DeleteReportsWhatWentWrong) {
    test::TempDir dir;
    const fs::path file = make_file(dir / "gone soon.mp3");
    delete_file(file);
    EXPECT_FALSE(fs::exists(file));
    // fs::remove merely returns false for a missing file, so this error has to be raised
    // deliberately.
    EXPECT_NE(user_error([&] { delete_file(file); }), "<no error>");  // vanished a moment ago
    fs::create_directories(dir / "folder.mp3");
    // fs::remove would delete an empty folder, so the refusal depends on a check of the file type.
    EXPECT_NE(user_error([&] { delete_file(dir / "folder.mp3"); }), "<no error>");
    EXPECT_TRUE(fs::exists(dir / "folder.mp3"));
    const fs::path locked = make_file(dir / "locked" / "held.mp3");
    test::ReadOnly guard(dir / "locked");
    if (guard.effective()) {
        EXPECT_NE(user_error([&] { delete_file(locked); }), "<no error>");
        EXPECT_TRUE(fs::exists(locked));
    }
}

// A failed file command says in the program's language what failed, then the system's own text.
TEST(FileTransfer, FailuresSayWhatFailedThenTheSystemsText) {
    test::TempDir dir;
    const fs::path missing = dir / "không có.mp3";
    // A regular file used as a folder below, which gives "Not a directory" without needing special
    // permissions.
    test::write_file(dir / "file", "x");
    const std::string gone = "No such file or directory";
    struct Case {
        const char* name;
        std::function<void()> action;
        std::string message;
    };
    // The move case has a missing source and a target that is not a folder; the expected text
    // shows the source is reported first. The atomic cases name the destination, not the temporary
    // or missing source file.
    const Case cases[] = {
        {"copy", [&] { copy_file_exact(missing, dir / "b.mp3", false); }, "Không sao chép được tệp: " + gone},
        {"copy into", [&] { copy_into_folder(missing, dir.path()); }, "Không sao chép được tệp: " + gone},
        {"move", [&] { move_into_folder(missing, dir / "file"); }, "Không chuyển được tệp: " + gone},
        {"delete", [&] { delete_file(missing); }, "Không xoá được tệp: " + gone},
        {"atomic write", [&] { write_file_atomically(dir / "file" / "history.json", dir / "file" / "h.tmp", "{}"); },
         "Không ghi được tệp history.json: Not a directory"},
        {"atomic replace", [&] { replace_file_atomically(missing, dir / "b.mp3"); },
         "Không thay được tệp b.mp3: " + gone},
    };
    for (const Case& c : cases) EXPECT_EQ(test::user_error(c.action), c.message) << c.name;
}

}  // namespace
}  // namespace sorvana::core
