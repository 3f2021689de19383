// Expanding files and folders to the sorted, de-duplicated list of audio files.
#include "core/text/audio_paths.h"
#include "core/text/path_text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace sorvana::core {
namespace {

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
    std::filesystem::create_directories(dir / "empty.mp3");  // a folder named like a track
    const auto found = expand_audio_paths({dir.path()});
    EXPECT_EQ(names(found), (std::vector<std::string>{"a.flac", "B.MP3", "bài hát.wav", "C.ogg", "d.wave"}));
    for (const auto& p : found) EXPECT_TRUE(p.is_absolute()) << p;
}

TEST(AudioPaths, DuplicatesAndLinksCollapseAndPlainFilesCount) {
    test::TempDir dir;
    test::write_file(dir / "music/one.wav", "x");
    test::write_file(dir / "music/two.mp3", "x");
    test::write_file(dir / "readme.txt", "x");
    std::filesystem::create_symlink(dir / "music/one.wav", dir / "link.wav");

    const auto relative = std::filesystem::relative(dir / "music/two.mp3");
    const auto found = expand_audio_paths({dir / "music", dir / "music/one.wav", relative, dir / "link.wav",
                                           dir / "readme.txt", dir / "gone.flac", dir / "gone-folder"});
    // gone.flac does not exist but has an audio suffix: it contributes itself (and fails later).
    EXPECT_EQ(names(found), (std::vector<std::string>{"gone.flac", "one.wav", "two.mp3"}));
    EXPECT_EQ(found[1], std::filesystem::canonical(dir / "music/one.wav"));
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
    fs::create_directory_symlink(dir / "nothing", dir / "music/dangling");

    std::vector<std::string> skipped;
    const auto found = expand_audio_paths({dir / "music"}, &skipped);
    EXPECT_EQ(names(found), (std::vector<std::string>{"a.wav", "b.mp3", "c.flac"}));
    EXPECT_EQ(found[2], fs::canonical(dir / "elsewhere/c.flac"));
    const std::string music = path_text(fs::canonical(dir / "music"));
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
