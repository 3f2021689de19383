// Batch rename rules and plans: tables of names, then plans over real folders.
#include "core/metadata/metadata_internal.h"
#include "metadata_fixtures.h"

#include <gtest/gtest.h>

namespace sorvana::core {

using namespace detail;

namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Genre and year are fixed so that rows using {genre} or {year} have known values, while the other
// fields stay at their defaults.
EditableMetadata tags(std::string title, std::string artist, std::string album = {}) {
    EditableMetadata m;
    m.title = std::move(title);
    m.artist = std::move(artist);
    m.album = std::move(album);
    m.genre = "House";
    m.year = "2001";
    return m;
}

BatchRenameSpec spec_of(std::string mode) {
    BatchRenameSpec s;
    s.mode = std::move(mode);
    return s;
}

std::string stem_of(const fs::path& p) { return path_text(p.stem()); }

// The metadata is handed in directly and /music need not exist, so these rows test only how a name
// is built. Token names match in any letter case. An unknown name such as {unknown} vanishes, but
// {title2}, with its digit, is left as plain text.
TEST(BatchRenamePath, TemplatesFillTokensAndDropDanglingSeparators) {
    // A tempo of 127.5 is written as 128, while 124.5 in a later test becomes 124: halves go to
    // the even number.
    auto track = test::analysed_track(path_from_text("/music/My Song.mp3"), "5A", 127.5, 7);
    // A track without a tempo leaves the token empty but keeps the text around it, hence "[ BPM]":
    // brackets are not treated as separators.
    auto no_bpm = track;
    no_bpm.bpm.reset();
    struct Case {
        std::string tpl;
        EditableMetadata metadata;
        std::string stem;
        bool without_bpm = false;
        int number = 1;
        std::string key_format = "camelot";
    };
    const auto full = tags("One More Time", "Daft Punk", "Discovery");
    // With the artist empty, a separator at the end is dropped and two in a row become one, so
    // "{title} - {artist} - {album}" gives "One More Time - Discovery". One at the start stays, as
    // in "- One More Time".
    const auto no_artist = tags("One More Time", "", "Discovery");
    // Values are cleaned as well as the template. The title "../../etc/passwd" loses its leading
    // dots and has its slashes replaced, giving "_.._etc_passwd", so a tag cannot point into
    // another folder. CON gets an underscore because Windows reserves it as a device name.
    const Case cases[] = {
        {"{artist} - {title}", full, "Daft Punk - One More Time"},
        {"{artist} - {title}", no_artist, "- One More Time"},
        {"{title} - {artist}", no_artist, "One More Time"},
        {"{title} - {artist} - {album}", no_artist, "One More Time - Discovery"},
        {"{title} - {artist} [{bpm} BPM]", full, "One More Time - Daft Punk [ BPM]", true},
        {"{title} - {artist} [{bpm} BPM]", full, "One More Time - Daft Punk [128 BPM]"},
        {"{number} - {title}", full, "7 - One More Time", false, 7},
        {"{Title} – {ARTIST}", full, "One More Time – Daft Punk"},
        {"{title} —", full, "One More Time"},
        {"{title} | {artist} | ", no_artist, "One More Time"},
        {"{title2} {title}", full, "{title2} One More Time"},
        {"{unknown}{title}", full, "One More Time"},
        {"   ", full, "One More Time"},
        {"{artist} - {album}", tags("", "", ""), "My Song"},  // nothing but separators: the file stem
        {"{title}", tags("", "Daft Punk"), "My Song"},          // an empty title is the file stem
        {"{key} {energy} {genre} {year}", full, "5A 7 House 2001"},
        {"{key}", full, "C Minor", false, 1, "musical"},
        {"CON", full, "_CON"},
        {"{title}", tags("AC/DC: Back?", ""), "AC_DC_ Back_"},
        {"{title}", tags("  Tên   bài\thát\n ", ""), "Tên bài hát"},
        {"{title}", tags("../../etc/passwd", ""), "_.._etc_passwd"},
        {"{filename} ({year})", full, "My Song (2001)"},
    };
    for (const auto& c : cases) {
        auto spec = spec_of("template");
        spec.template_text = c.tpl;
        spec.key_format = key_format_from_text(c.key_format);
        const auto p = build_batch_rename_path(c.without_bpm ? no_bpm : track, spec, c.number, c.metadata);
        EXPECT_EQ(stem_of(p), c.stem) << "'" << c.tpl << "'";
        // The folder and extension come from the track, whatever the template or the tags contain.
        EXPECT_EQ(p.parent_path(), path_from_text("/music"));
        EXPECT_EQ(path_text(p.extension()), ".mp3");
    }
}

// The extension keeps its capitals in each mode. An unknown mode such as "mystery" is handled like
// a template, so a bad setting still gives a usable name.
TEST(BatchRenamePath, OtherModes) {
    const auto track = test::analysed_track(path_from_text("/music/My_Song__Mix.FLAC"));
    const auto m = tags("One More Time", "Daft Punk");
    struct Case {
        BatchRenameSpec spec;
        int number;
        std::string name;
    };
    // Builds a spec in one expression, so each row of the table sets just the fields its mode
    // reads and leaves the rest at their defaults.
    auto with = [](std::string mode, auto set) {
        auto s = spec_of(std::move(mode));
        set(s);
        return s;
    };
    // A prefix or suffix holding {filename} is the layout of the whole name; without it the text
    // is simply joined on, and {title} stays as typed. Replace minds letter case and does nothing
    // for an empty search text. Its result is cleaned too, so "__" to "/" gives "My_Song_Mix". A
    // number width of 0 means 3, 9 is cut to 6 and -4 raised to 1, while 1000 at width 3 keeps all
    // four digits.
    const Case cases[] = {
        {with("prefix", [](auto& s) { s.prefix = "Promo - "; }), 1, "Promo - My_Song__Mix.FLAC"},
        {with("prefix", [](auto& s) { s.prefix = "{filename} (Edit)"; }), 1, "My_Song__Mix (Edit).FLAC"},
        {with("prefix", [](auto& s) { s.prefix = "{title} "; }), 1, "{title} My_Song__Mix.FLAC"},
        {with("suffix", [](auto& s) { s.suffix = " (Extended)"; }), 1, "My_Song__Mix (Extended).FLAC"},
        {with("suffix", [](auto& s) { s.suffix = "[{filename}]"; }), 1, "[My_Song__Mix].FLAC"},
        {with("replace", [](auto& s) { s.find = "_"; s.replace = " "; }), 1, "My Song Mix.FLAC"},
        {with("replace", [](auto& s) { s.find = "song"; s.replace = "X"; }), 1, "My_Song__Mix.FLAC"},
        {with("replace", [](auto& s) { s.find = "__"; s.replace = "/"; }), 1, "My_Song_Mix.FLAC"},
        {with("replace", [](auto& s) { s.find = ""; s.replace = "x"; }), 1, "My_Song__Mix.FLAC"},
        {with("number", [](auto& s) { s.number_width = 3; }), 7, "007 - One More Time.FLAC"},
        {with("number", [](auto& s) { s.number_width = 0; }), 7, "007 - One More Time.FLAC"},
        {with("number", [](auto& s) { s.number_width = 9; }), 7, "000007 - One More Time.FLAC"},
        {with("number", [](auto& s) { s.number_width = -4; }), 7, "7 - One More Time.FLAC"},
        {with("number", [](auto& s) { s.number_width = 3; }), 1000, "1000 - One More Time.FLAC"},
        {with("mystery", [](auto& s) { s.template_text = "{artist}"; }), 1, "Daft Punk.FLAC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_text(build_batch_rename_path(track, c.spec, c.number, m).filename()), c.name)
            << c.spec.mode << " " << c.spec.prefix << c.spec.suffix << c.spec.find;
    }
}

// A run of forbidden characters gives one underscore, so "<<>>name" becomes "_name". Spaces and
// dots are trimmed from both ends, which leaves nothing of "..." and brings in the fallback.
// Reserved device names are caught in any letter case, but COM0 is not among them.
TEST(BatchRenamePath, SanitizedStems) {
    const std::pair<std::string, std::string> cases[] = {
        {"a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
        {"<<>>name", "_name"},
        {" . name . ", "name"},
        {"a \t\n b", "a b"},
        {"con", "_con"},
        {"Lpt9", "_Lpt9"},
        {"COM0", "COM0"},
        {"...", "Fallback"},
        {"", "Fallback"},
    };
    for (const auto& [raw, stem] : cases) EXPECT_EQ(sanitize_filename_stem(raw, "Fallback"), stem) << raw;
    // The fallback is cleaned by the same rules. Here " . " leaves nothing either, so the built-in
    // "Track" is used and the stem is not empty.
    EXPECT_EQ(sanitize_filename_stem("  ", " . "), "Track");
    EXPECT_EQ(sanitize_filename_stem(""), "Track");
}

// Values are plain text ready to insert: titles and artists are trimmed, and the number comes
// without padding, which belongs to the number mode.
TEST(BatchRenamePath, TemplateValuesOfATrack) {
    auto track = test::analysed_track(path_from_text("/music/Bài hát.ogg"), "8A", 124.5, 3);
    auto spec = spec_of("template");
    auto values = batch_template_values(track, spec, 12, tags(" Title ", " Artist "));
    EXPECT_EQ(values.at("filename"), "Bài hát");
    EXPECT_EQ(values.at("title"), "Title");
    EXPECT_EQ(values.at("artist"), "Artist");
    EXPECT_EQ(values.at("bpm"), "124");
    EXPECT_EQ(values.at("key"), "8A");
    EXPECT_EQ(values.at("energy"), "3");
    EXPECT_EQ(values.at("number"), "12");
    spec.key_format = KeyFormat::Musical;
    EXPECT_EQ(batch_template_values(track, spec, 1, {}).at("key"), "A Minor");
    track.camelot.clear();
    // Only camelot was cleared, yet the key in musical form is empty as well, so this value
    // depends on the Camelot code being present.
    EXPECT_EQ(batch_template_values(track, spec, 1, {}).at("key"), "");
    track.energy.reset();
    EXPECT_EQ(batch_template_values(track, spec, 1, {}).at("energy"), "");
}

// Names already on disk and names given out earlier in the same plan both count as taken.
TEST(PlanBatchRename, CollisionsInsideTheBatchAndOnDisk) {
    TempDir dir;
    for (const std::string name : {"Bài một.mp3", "Bài hai.mp3", "Song.mp3", "Keep.mp3", "Case.mp3"}) {
        test::write_file(dir / name, "not audio");
    }
    auto spec = spec_of("template");
    // A template without tokens makes each selected track ask for the same name, which forces the
    // collisions.
    spec.template_text = "Song";
    std::vector<TrackResult> tracks = {TrackResult(dir / "Bài một.mp3"), TrackResult(dir / "Bài hai.mp3")};
    auto plan = plan_batch_rename(tracks, spec);
    ASSERT_EQ(plan.size(), 2u);
    // Song.mp3 exists outside the selection.
    EXPECT_EQ(path_text(plan[0].second.filename()), "Song (2).mp3");
    // "Song" is on disk and "Song (2)" has just gone to the first track, so the second track gets
    // the next counter.
    EXPECT_EQ(path_text(plan[1].second.filename()), "Song (3).mp3");
    EXPECT_EQ(plan[0].first.path, tracks[0].path);

    // A name kept stays; unreadable tags make the title the file stem.
    spec.template_text = "{title}";
    plan = plan_batch_rename({TrackResult(dir / "Keep.mp3")}, spec);
    // The track's own file does not count as a collision, otherwise Keep.mp3 would become "Keep
    // (2).mp3" on each run.
    EXPECT_EQ(plan[0].second, dir / "Keep.mp3");
#ifndef _WIN32
    spec.template_text = "case";  // letter case alone makes another name on this file system
    plan = plan_batch_rename({TrackResult(dir / "Case.mp3")}, spec);
    EXPECT_EQ(path_text(plan[0].second.filename()), "case.mp3");
#endif
    EXPECT_EQ(test::folder_entries(dir.path()).size(), 5u);  // planning touched nothing
}

// The titles ask for a rotation: A wants B, B wants C and C wants A. A name still held by a file
// of the batch counts as taken, even if that file is about to leave it, so A gets "B (2).mp3". The
// planner thus avoids cycles, although the runner can carry them out.
TEST(PlanBatchRename, NoSwapOrRotationWithinOneBatch) {
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> files = {{"A", "B"}, {"B", "C"}, {"C", "A"}};
    std::vector<TrackResult> tracks;
    for (const auto& [name, title] : files) {
        const auto file = test::copy_fixture("mp3", dir, name + ".mp3");
        EditableMetadata m;
        m.title = title;
        // Only the title is named in the field set, so the other, empty fields of m are not
        // written.
        write_editable_metadata(file, m, false, std::set<std::string>{"title"});
        tracks.emplace_back(file);
    }
    tracks.emplace_back(test::copy_fixture("mp3", dir, "D.mp3"));  // untagged: title is its stem
    auto spec = spec_of("template");
    spec.template_text = "{title}";
    const auto plan = plan_batch_rename(tracks, spec);
    std::vector<std::string> names;
    for (const auto& [track, destination] : plan) names.push_back(path_text(destination.filename()));
    EXPECT_EQ(names, (std::vector<std::string>{"B (2).mp3", "C (2).mp3", "A (2).mp3", "D.mp3"}));
}

}  // namespace
}  // namespace sorvana::core
