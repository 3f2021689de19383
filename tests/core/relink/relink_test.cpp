/*
 * Checks how track records whose file is gone are matched to audio files found elsewhere. The
 * first tests pin down the parts: a name is reduced to a signature, two signatures give a name
 * score, two lengths give a duration score, and both are weighted into one. The matching tests
 * then feed lists to find_relink_matches, with FakeDurations standing in for file reads and
 * counting them. The last two build real folders, scan them with expand_audio_paths and use
 * lengths from the files' headers.
 */
#include "core/relink/relink_internal.h"

#include "core/text/audio_paths.h"
#include "support/duration_stub.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>

namespace sorvana::core {
namespace {

namespace fs = std::filesystem;
using detail::relink_name_score;
using detail::relink_name_signature;

fs::path named(const std::string& utf8) { return path_from_text("/music/" + utf8 + ".mp3"); }

TrackResult record(const std::string& old_path, std::optional<double> duration = std::nullopt) {
    TrackResult r(path_from_text(old_path));
    r.duration = duration;
    return r;
}

// Durations by file name; counts every read.
struct FakeDurations {
    std::map<std::string, double> seconds;
    std::size_t reads = 0;
    // The lambda holds this, so the FakeDurations object must outlive the reader and stay where it
    // is. The count goes up before the lookup, so a file without a known length counts as a read
    // too.
    DurationReader reader() {
        return [this](const fs::path& p) -> std::optional<double> {
            ++reads;
            const auto it = seconds.find(path_text(p.filename()));
            if (it == seconds.end()) return std::nullopt;
            return it->second;
        };
    }
};

TEST(RelinkSignature, KeepsTheNamePartThatSurvivesRenaming) {
    // Parts that look like a key or a tempo are dropped, as are bracketed text, accents and the
    // words Key, Tempo and Energy. The 7 after Energy stays in the signature.
    const struct {
        const char* stem;
        const char* signature;
    } cases[] = {
        {"Artist - Song Name [Extended Mix] - 8A - 128", "artist song name"},
        {"08B - 124.5 - Track", "track"},
        {"Key 5A - Tempo 99,5 - Intro", "intro"},
        {"My_Song 2024 - 10a", "my song 2024"},  // 2024 is not a tempo
        {"Energy 7 - Sơn Tùng", "7 son tung"},
        {"Đen Vâu", "en vau"},  // "đ" is not a letter a to z
        {"13A - 250 - 59 - Song", "13a 250 59 song"},  // outside the Camelot and tempo ranges
        {"[only brackets]", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(relink_name_signature(named(c.stem)), c.signature) << c.stem;
}

TEST(RelinkScores, NameScoreExamples) {
    // Deep House Track and Deep Track share two words of three, which gives 0.78 + 0.22 × 2/3,
    // about 0.927. A signature wholly contained in a longer one gets 0.97, just below an exact
    // match.
    const struct {
        const char* missing;
        const char* candidate;
        double score;
    } cases[] = {
        {"Song Name - 8A - 128", "song name", 1.0},
        {"Song Name", "Song Name Remix", 0.97},
        {"Name Song", "Song Name", 1.0},  // orderless
        {"Deep House Track", "Deep Track", 0.78 + 0.22 * 2.0 / 3.0},
        {"Alpha Beta", "Gamma Delta", 0.0},
        {"[x]", "Song", 0.0},  // an empty signature scores 0
        // sequence ratio wins: "abcd efgh" vs "abcd efgx" share 8 of 9 characters each
        {"abcd efgh", "abcd efgx", 16.0 / 18.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(relink_name_score(named(c.missing), named(c.candidate)), c.score, 1e-9) << c.missing << " / " << c.candidate;
    }
}

// The ratio is twice the matched characters over both lengths. For abcd and bcde the block bcd
// gives 2 × 3 / 8 = 0.75. In private and pirate the block ate comes first, then two single letters
// on its left, five characters in all, hence 10/13.
TEST(RelinkScores, SequenceRatioFollowsRatcliffObershelp) {
    const struct {
        const char* a;
        const char* b;
        double ratio;
    } cases[] = {
        {"abcd", "bcde", 0.75}, {"", "", 1.0}, {"abc", "", 0.0}, {"qabxcd", "abycdf", 2.0 * 4 / 12},
        // the longest block comes first; what lies on its two sides is matched separately
        {"private", "pirate", 2.0 * 5 / 13},
    };
    for (const auto& c : cases) EXPECT_NEAR(detail::sequence_ratio(c.a, c.b), c.ratio, 1e-12) << c.a << " / " << c.b;
}

// The score falls in a straight line from 1 at equal lengths to 0 at the tolerance: 3 s off with 5
// s allowed gives 1 - 3/5 = 0.4. Beyond that it stays 0. A missing length on either side, or a
// record of 0 s, gives no score at all, which is not the same as a score of 0.
TEST(RelinkScores, DurationScoreExamples) {
    const struct {
        std::optional<double> record, file, score;
    } cases[] = {
        {200.0, 203.0, 0.4}, {200.0, 205.0, 0.0}, {200.0, 200.5, 0.9}, {200.0, 230.0, 0.0},
        {60.0, 61.0, 0.5},  // a 60 s record has a tolerance of 2 s
        {std::nullopt, 200.0, std::nullopt}, {200.0, std::nullopt, std::nullopt}, {0.0, 10.0, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto s = detail::relink_duration_score(c.record, c.file);
        ASSERT_EQ(s.has_value(), c.score.has_value());
        if (s) {
            EXPECT_NEAR(*s, *c.score, 1e-9);
        }
    }
    // Without a duration score the name counts in full; with one, 0.648 + 0.14 = 0.788.
    EXPECT_NEAR(detail::combined_relink_score(0.9, std::nullopt), 0.9, 1e-12);
    EXPECT_NEAR(detail::combined_relink_score(0.9, 0.5), 0.72 * 0.9 + 0.28 * 0.5, 1e-12);
}

// Both records and both files reduce to "song", so the names tie in every pairing. The first
// record takes the first file in name order and the second gets what remains; a file is handed out
// once.
TEST(RelinkMatching, SameSignaturesGoByFileNameThenTheLastOneLeft) {
    const std::vector<TrackResult> missing = {record("/old/Song - 8A - 128.mp3"), record("/old/Song - 9A - 126.mp3")};
    const std::vector<fs::path> files = {"/new/b/song.mp3", "/new/a/Song - 8A.mp3"};
    FakeDurations durations;
    const auto matches = find_relink_matches(missing, files, {}, durations.reader());
    ASSERT_EQ(matches.size(), 2u);
    // "song - 8a.mp3" sorts before "song.mp3" once case-folded
    EXPECT_EQ(matches.at("/old/Song - 8A - 128.mp3"), fs::path("/new/a/Song - 8A.mp3"));
    EXPECT_EQ(matches.at("/old/Song - 9A - 126.mp3"), fs::path("/new/b/song.mp3"));
    EXPECT_EQ(durations.reads, 0u);  // no record has a duration
}

TEST(RelinkMatching, AmbiguityMarginAndThresholds) {
    // Both files carry the record's signature (name 1.0); the durations decide the combined score
    // 0.72 + 0.28 × d. Record 200 s: tolerance 5 s.
    auto seconds_for = [](double combined) { return 200.0 + 5.0 * (1.0 - (combined - 0.72) / 0.28); };
    // A lead of 0.05 is too small to choose and gives no match, 0.07 is enough. At 0.99 even a
    // lead of 0.01 passes, so a near-perfect best does not need the margin.
    const struct {
        double best, second;
        bool matched;
    } cases[] = {{0.85, 0.80, false}, {0.85, 0.78, true}, {0.99, 0.98, true}};
    for (const auto& c : cases) {
        FakeDurations durations{{{"Tune.mp3", seconds_for(c.best)}, {"tune - 9B.mp3", seconds_for(c.second)}}};
        const std::vector<TrackResult> missing = {record("/old/Tune - 8A.mp3", 200.0)};
        const std::vector<fs::path> files = {"/a/Tune.mp3", "/b/tune - 9B.mp3"};
        const auto matches = find_relink_matches(missing, files, {}, durations.reader());
        EXPECT_EQ(matches.size(), c.matched ? 1u : 0u) << c.best << " vs " << c.second;
        if (c.matched) {
            EXPECT_EQ(matches.begin()->second, fs::path("/a/Tune.mp3"));
        }
        EXPECT_NEAR(relink_confidence(missing[0], "/a/Tune.mp3", durations.reader()), c.best, 1e-9);
    }
    // 0.85 is matched but asks for confirmation
    EXPECT_LT(0.85, RELINK_CONFIRM_THRESHOLD);
}

TEST(RelinkMatching, PoorAndTakenFilesAreNeverMatched) {
    const std::vector<TrackResult> missing = {record("/old/Deep Ocean.mp3"), record("/old/Night Drive.mp3")};
    const std::vector<fs::path> files = {"/new/Deep Ocean.mp3", "/new/Morning Run.mp3"};
    FakeDurations durations;
    const auto matches = find_relink_matches(missing, files, {"/new/Deep Ocean.mp3"}, durations.reader());
    EXPECT_TRUE(matches.empty());
}

TEST(RelinkMatching, DurationsAreReadOnlyForTheBestNames) {
    // Thirty files share a word with the record; only the eight best names are read.
    std::vector<fs::path> files;
    FakeDurations durations;
    for (int i = 0; i < 30; ++i) {
        // Numbers divisible by three keep the plain name, the others get " Version". The record is
        // Take 7 at 187 s, and file 7 lasts 180 + 7 s, so number and length both point to "Take 7
        // Version".
        const std::string name = "Sunset Boulevard Take " + std::to_string(i) + (i % 3 ? " Version" : "") + ".mp3";
        files.push_back("/new/" + name);
        durations.seconds[name] = 180.0 + i;
    }
    const std::vector<TrackResult> missing = {record("/old/Sunset Boulevard Take 7.mp3", 187.0)};
    const auto matches = find_relink_matches(missing, files, {}, durations.reader());
    EXPECT_LE(durations.reads, RELINK_DURATION_CANDIDATES);
    EXPECT_GT(durations.reads, 0u);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches.begin()->second, fs::path("/new/Sunset Boulevard Take 7 Version.mp3"));
}

TEST(RelinkMatching, UnreadableDurationJudgesByNameAlone) {
    FakeDurations durations;  // knows no file
    const std::vector<TrackResult> missing = {record("/old/Deep House Track.mp3", 200.0)};
    const auto matches = find_relink_matches(missing, {"/new/Deep Track.mp3", "/new/Other Song.mp3"}, {}, durations.reader());
    ASSERT_EQ(matches.size(), 1u);  // 0.927 by name
    // Other Song shares no word with the record and is not read. The failed read of Deep Track
    // must not count as a score of 0, which would lower 0.927 to 0.72 × 0.927 = 0.667.
    EXPECT_EQ(durations.reads, 1u);
}

// A real tree: renamed and moved copies with durations in their headers, decoys, a file that
// belongs to another record, and records whose file is gone for good.
TEST(RelinkMatching, FindsRenamedAndMovedFilesInARealTree) {
    test::TempDir dir;
    const fs::path library = dir.path() / "library";
    std::vector<TrackResult> missing;
    std::map<std::string, fs::path> expected;
    const char* artists[] = {"Aurora Lane", "Bến Thành", "Cold Harbor", "Delta Nine", "Echo Vale"};
    const char* words[] = {"Midnight", "Silver", "Ocean", "Fire", "Glass", "Paper", "Wild", "Neon", "Quiet", "River"};
    const char* moods[] = {"Afterglow", "Kaleidoscope"};
    // Units, tens and hundreds of i choose the three title words, so the 200 titles all differ.
    // For i = 137: Neon Fire Kaleidoscope by Cold Harbor, 120 + 959 % 240 = 359 s, renamed by
    // variant 1 to end in [Extended Mix].
    for (int i = 0; i < 200; ++i) {
        const std::string artist = artists[i % 5];
        const std::string title = std::string(words[i % 10]) + " " + words[(i / 10) % 10] + " " + moods[i / 100];
        const double seconds = 120.0 + (i * 7) % 240;
        TrackResult r = record(path_text(dir.path() / "old" / (artist + " - " + title + ".mp3")), seconds);
        const int variant = i % 4;
        std::string new_name = variant == 0   ? "8A - 128 - " + artist + " - " + title
                               : variant == 1 ? artist + " - " + title + " [Extended Mix]"
                               : variant == 2 ? title + " - " + artist + " - 10B"
                                              : artist + " " + title;
        const fs::path file = library / ("sub" + std::to_string(i % 7)) / path_from_text(new_name + ".mp3");
        // One record in 25, eight in all, gets no file but still goes into missing, so 192 matches
        // are expected.
        if (i % 25 != 24) {
            test::write_mp3_with_duration(file, seconds);
            expected[path_text(r.path)] = file;
        }
        missing.push_back(std::move(r));
    }
    // Decoys: same artists, other titles and durations.
    for (int i = 0; i < 100; ++i) {
        test::write_mp3_with_duration(library / "decoys" / path_from_text(std::string(artists[i % 5]) + " - Unrelated " +
                                                                          std::to_string(5000 + i) + ".mp3"),
                                      95.0 + i);
    }
    const fs::path owned = library / "sub0" / "Aurora Lane - Owned Song.mp3";
    test::write_mp3_with_duration(owned, 150.0);
    missing.push_back(record(path_text(dir.path() / "old" / "Aurora Lane - Owned Song.mp3"), 150.0));

    // The durations come from the containers' headers.
    EXPECT_NEAR(probe_duration(expected.at(path_text(missing[5].path))).value_or(0.0), *missing[5].duration, 0.1);
    const auto candidates = expand_audio_paths({library});
    ASSERT_EQ(candidates.size(), expected.size() + 100 + 1);
    RelinkIndex index(candidates, {fs::weakly_canonical(owned)});
    const auto matches = index.match(missing);
    std::size_t right = 0;
    for (const auto& [old_path, file] : expected) {
        const auto it = matches.find(old_path);
        if (it != matches.end() && fs::equivalent(it->second, file)) ++right;
        else ADD_FAILURE() << old_path << " → " << (it == matches.end() ? "nothing" : path_text(it->second)) << " expected " << path_text(file);
    }
    for (const auto& [old_path, file] : matches) {
        if (!expected.count(old_path) || expected.at(old_path) != file) ADD_FAILURE() << "extra " << old_path << " → " << path_text(file);
    }
    EXPECT_EQ(right, expected.size());
    EXPECT_EQ(matches.size(), expected.size());  // the gone files and the owned one stay missing
    EXPECT_LE(index.duration_reads(), RELINK_DURATION_CANDIDATES * missing.size());
    EXPECT_GE(relink_confidence(missing[0], expected.at(path_text(missing[0].path))), RELINK_CONFIRM_THRESHOLD);
}

// 100,000 entries, a loop of folder links and folders the scan may not read: the scan and the
// index finish, and the one real match is still found.
TEST(RelinkMatching, LargeFolderWithLinkLoopFinishes) {
    test::TempDir dir;
    const fs::path root = dir.path() / "big";
    for (int f = 0; f < 100; ++f) {
        const fs::path folder = root / ("f" + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < 1000; ++i) {
            // a fifth of the entries have an audio suffix
            std::ofstream(folder / ("entry " + std::to_string(f * 1000 + i) + (i % 5 ? ".txt" : ".mp3")));
        }
    }
    fs::create_directory_symlink(root, root / "f0" / "loop");
    fs::create_directories(root / "locked" / "inner");
    test::write_mp3_with_duration(root / "locked" / "inner" / "Hidden.mp3", 100.0);
    // Closed after the hidden file is in place, since an ordinary user could not create it there
    // later.
    fs::permissions(root / "locked", fs::perms::none);
    test::write_mp3_with_duration(root / "f5" / "Moved Song - 5A - 122.mp3", 100.0);

    const auto candidates = expand_audio_paths({root});
    // Opened again before the first check, so that the temporary folder can be removed even if a
    // check ends the test early.
    fs::permissions(root / "locked", fs::perms::owner_all);
    // 200 empty .mp3 entries in each of 100 folders, and the moved song. At least, not exactly,
    // because root can look into the locked folder and find one more.
    EXPECT_GE(candidates.size(), 20001u);
    const auto matches = find_relink_matches({record("/old/Moved Song.mp3", 100.0)}, candidates, {});
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches.begin()->second.filename(), "Moved Song - 5A - 122.mp3");
}

}  // namespace
}  // namespace sorvana::core
