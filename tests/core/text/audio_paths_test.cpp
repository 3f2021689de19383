// Expanding files and folders to the sorted, de-duplicated list of audio files.
#include "core/text/audio_paths.h"
#include "core/text/leftovers.h"
#include "core/text/path_text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace sorvana::core {
namespace {

// Keeps the order of the paths, so comparing its result checks sorting as well as content, and
// leaves out the folders, which differ from run to run.
std::vector<std::string> names(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(path_text(p.filename()));
    return out;
}

TEST(AudioPaths, ExtensionsAreComparedInLowerCase) {
    for (const char* yes : {"a.MP3", "b.flac", "c.Opus", "d.aif", "e.AIFF", "f.oga", "g.m4a", "h.mp4", "i.aac", "j.ogg",
                            "k.wav", "l.wave", "m.WAVE"}) {
        EXPECT_TRUE(has_audio_extension(yes)) << yes;
    }
    // The text after the last dot decides: "mp3" has no dot at all, and ".mp3.bak" ends in .bak.
    for (const char* no : {"cover.jpg", "notes.txt", "mp3", ".mp3.bak", "x.wma", "noext"}) {
        EXPECT_FALSE(has_audio_extension(no)) << no;
    }
}

TEST(AudioPaths, FolderIsSearchedAtAnyDepthAndSortedByLowerCasedName) {
    test::TempDir dir;
    for (const char* f : {"B.MP3", "a.flac", "cover.jpg", "notes.txt", "sâu/bài hát.wav", "sâu/deeper/C.ogg",
                          "sâu/d.wave"}) {
        test::write_file(dir / f, "x");
    }
    // It is missing from the expected list, so an audio suffix alone does not turn a folder into a
    // track.
    std::filesystem::create_directories(dir / "empty.mp3");  // a folder named like a track
    const auto found = expand_audio_paths({dir.path()});
    // Plain byte order would put "B.MP3" and "C.ogg" before "a.flac". In lower case "b.mp3" still
    // precedes "bài hát.wav", since a dot sorts before a letter. Files from sâu mix with those of
    // the top folder because the name is the sort key, not the path.
    EXPECT_EQ(names(found), (std::vector<std::string>{"a.flac", "B.MP3", "bài hát.wav", "C.ogg", "d.wave"}));
    for (const auto& p : found) EXPECT_TRUE(p.is_absolute()) << p;
}

// Hidden entries are no tracks: the copies an interrupted tag write leaves, a batch rename's
// cycle names, macOS's AppleDouble files, hidden folders. A path named on its own still counts.
TEST(AudioPaths, HiddenFilesAndFoldersAreSkipped) {
    test::TempDir dir;
    for (const char* f : {"Bài hát.mp3", ".Bài hát.belota-a1b2c3d4.mp3", ".Bài hát.rename-42.mp3", "._Bài hát.mp3",
                          ".Trash-1000/files/old.mp3", "sâu/.hidden.flac", "sâu/visible.flac"}) {
        test::write_file(dir / f, "x");
    }
    EXPECT_EQ(names(expand_audio_paths({dir.path()})), (std::vector<std::string>{"Bài hát.mp3", "visible.flac"}));
    // Leaving a name out of the list must not delete the file: the search has already run here.
    EXPECT_TRUE(std::filesystem::exists(dir / ".Bài hát.belota-a1b2c3d4.mp3")) << "a fresh copy may be a write in progress";
    EXPECT_EQ(names(expand_audio_paths({dir / "._Bài hát.mp3"})), (std::vector<std::string>{"._Bài hát.mp3"}));
}

TEST(PathText, FileNamesThatAreNotUtf8ReadAsLatin1) {
    // A lone E9 byte followed by a space is invalid UTF-8, while in Latin-1 it is é. The second
    // name is valid UTF-8 and must not be converted.
    EXPECT_EQ(file_name_text(std::filesystem::path("/nhạc") / std::string("Caf\xe9 del Mar.mp3")), "Café del Mar.mp3");
    EXPECT_EQ(file_name_text("/nhạc/Bài hát.mp3"), "Bài hát.mp3");
    // Converting would turn the one byte E9 into the two bytes C3 A9, which name a different file.
    EXPECT_EQ(path_text(std::filesystem::path(std::string("Caf\xe9"))), "Caf\xe9") << "the key keeps the bytes";
}

TEST(AudioPaths, StaleWriteCopiesAreRemovedAndNothingElse) {
    test::TempDir dir;
    struct Case {
        const char* name;
        bool copy;
    };
    // The accepted names have a leading dot, then ".belota-" with eight lower-case letters, digits
    // or underscores, then at most one suffix. Capitals, three characters instead of eight, or a
    // second suffix such as ".mp3.part" rule a name out.
    const Case cases[] = {
        {".Bài hát.belota-a1b2c3d4.mp3", true}, {".x.belota-________.flac", true}, {".noext.belota-abcdefgh", true},
        {"Bài hát.belota-a1b2c3d4.mp3", false},  // not hidden: a user's own name
        {".Bài hát.belota-A1B2C3D4.mp3", false}, {".x.belota-abc.mp3", false}, {".x.belota-abcdefgh.mp3.part", false},
        {".Bài hát.rename-42.mp3", false},  // a batch rename's cycle name is the user's only file
        {"._Bài hát.mp3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_write_copy_name(c.name), c.copy);
        test::write_file(dir / c.name, "x");
        // This call has to come first: the file was written a moment ago, so the default age
        // protects it. With an age of zero the next call no longer does, and the name alone
        // decides.
        EXPECT_FALSE(remove_if_stale_write_copy(dir / c.name)) << "fresh";
        EXPECT_EQ(remove_if_stale_write_copy(dir / c.name, std::chrono::seconds(0)), c.copy);
        EXPECT_EQ(std::filesystem::exists(dir / c.name), !c.copy);
    }
    // A folder stays even when its name matches and the age limit is zero.
    std::filesystem::create_directories(dir / ".folder.belota-abcdefgh.mp3");
    EXPECT_FALSE(remove_if_stale_write_copy(dir / ".folder.belota-abcdefgh.mp3", std::chrono::seconds(0)));
}

TEST(AudioPaths, DuplicatesAndLinksCollapseAndPlainFilesCount) {
    test::TempDir dir;
    test::write_file(dir / "music/one.wav", "x");
    test::write_file(dir / "music/two.mp3", "x");
    test::write_file(dir / "readme.txt", "x");
    std::filesystem::create_symlink(dir / "music/one.wav", dir / "link.wav");

    // Relative to the working directory, so it matches the entry found through the music folder
    // only once both are resolved.
    const auto relative = std::filesystem::relative(dir / "music/two.mp3");
    // Seven inputs give three files: one.wav arrives through its folder, its path and a link,
    // two.mp3 through its folder and a relative path. readme.txt and gone-folder have no audio
    // suffix and add nothing.
    const auto found = expand_audio_paths({dir / "music", dir / "music/one.wav", relative, dir / "link.wav",
                                           dir / "readme.txt", dir / "gone.flac", dir / "gone-folder"});
    // gone.flac does not exist but has an audio suffix: it contributes itself (and fails later).
    EXPECT_EQ(names(found), (std::vector<std::string>{"gone.flac", "one.wav", "two.mp3"}));
    EXPECT_EQ(found[1], std::filesystem::canonical(dir / "music/one.wav"));
    // canonical() throws for a missing file; weakly_canonical() resolves the part that exists and
    // appends the rest.
    EXPECT_EQ(found[0], std::filesystem::weakly_canonical(dir / "gone.flac"));
    EXPECT_TRUE(expand_audio_paths({}).empty());
}

TEST(AudioPaths, FolderLinksAreFollowedOnceAndLoopsReported) {
    test::TempDir dir;
    test::write_file(dir / "music/a.wav", "x");
    test::write_file(dir / "music/sub/b.mp3", "x");
    test::write_file(dir / "elsewhere/c.flac", "x");
    namespace fs = std::filesystem;
    fs::create_directory_symlink(dir / "elsewhere", dir / "music/ext");   // followed to its target
    fs::create_directory_symlink(dir / "music/sub", dir / "music/again");  // the same folder twice
    fs::create_directory_symlink(dir / "music", dir / "music/sub/loop");   // back up: a loop
    fs::create_directory_symlink(".", dir / "music/self");                 // to itself: a loop
    // A link without a target yields no track and, as the expected list below shows, no report
    // either.
    fs::create_directory_symlink(dir / "nothing", dir / "music/dangling");

    std::vector<std::string> skipped;
    const auto found = expand_audio_paths({dir / "music"}, &skipped);
    EXPECT_EQ(names(found), (std::vector<std::string>{"a.wav", "b.mp3", "c.flac"}));
    EXPECT_EQ(found[2], fs::canonical(dir / "elsewhere/c.flac"));
    const std::string music = path_text(fs::canonical(dir / "music"));
    // Directory iteration has no fixed order, so the reports are sorted before they are compared.
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::string>{
                           path_text(dir / "music/self") + ": link back to " + music + " (searched once)",
                           path_text(fs::canonical(dir / "music/sub") / "loop") + ": link back to " + music +
                               " (searched once)",
                       }));
    // A link given by itself is searched as its folder.
    EXPECT_EQ(names(expand_audio_paths({dir / "music/ext"})), (std::vector<std::string>{"c.flac"}));
}

}  // namespace
}  // namespace sorvana::core
