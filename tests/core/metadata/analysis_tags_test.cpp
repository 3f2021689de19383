// Analysis tags on real files of every container, checked with an independent reader, and
// the audio left bit-identical; remove_all_tags; failures that leave the file as it was.
#include "core/metadata/analysis_tags.h"
#include "core/metadata/editable.h"
#include "core/metadata/quality.h"
#include "metadata_fixtures.h"

#include <gtest/gtest.h>

namespace sorvana::core {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Values = std::vector<std::string>;

// Writes key, tempo and energy into fixture files through write_tags and reads them back with a
// reader outside the code under test. Energy goes to one chosen target, and in shared fields such
// as artist or comment it appears as a marker like "Energy: 7", so the tests switch targets on one
// file and check that the old place is cleared or gets its own value back. Hashes of the decoded
// audio taken before and after show that the sound is unchanged. The failure tests compare the
// file's bytes, and where it matters the track's status, with those from before the call. This
// fixture class only carries the kind of file as its parameter.
class AnalysisTagsRoundTrip : public ::testing::TestWithParam<std::string> {};

// Runs through the targets on one file without resetting it, so each step must also remove what
// the previous target left. Energy comes first and last to cover the way back from a shared field.
TEST_P(AnalysisTagsRoundTrip, EveryTargetTwiceLeavesOneValueInItsPlace) {
    const std::string kind = GetParam();
    const std::string family = test::family_of(kind);
    TempDir dir;
    // The extension is taken from the fixture file, because a kind such as "alac" names a codec
    // and not an extension.
    const auto file = test::copy_fixture(kind, dir, "Bài hát số 1" + test::fixture(kind).extension().string());
    const std::string pcm = test::pcm_md5(file);

    for (const std::string target : {"energy", "comment", "artist", "label", "energy"}) {
        SCOPED_TRACE(target);
        // The second round writes the same values over the first. A writer that appends would
        // leave two values, and the single-value checks below would fail.
        for (int round = 0; round < 2; ++round) {
            auto track = test::analysed_track(file, "8A", 127.6, 7);
            write_tags(track, *state_from_text<EnergyTarget>(target));
            EXPECT_EQ(state_text(track.status), "Da ghi tag");
        }
        const auto dump = test::independent_tags(file);
        auto view = test::analysis_view(dump);
        EXPECT_EQ(view["key"], Values{"8A"});
        // The tempo 127.6 is stored as a whole number, rounded to 128.
        EXPECT_EQ(view["bpm"], Values{"128"});
        EXPECT_EQ(view["energy"], target == "energy" ? Values{"7"} : Values{});
        EXPECT_EQ(view["artist"], target == "artist" ? Values{"Energy: 7"} : Values{});
        EXPECT_EQ(view["label"], target == "label" ? Values{"Energy: 7"} : Values{});
        // In ID3 the marker has a comment frame of its own, which the view lists as
        // energy_comment. The other families share the plain comment field.
        const std::string comment_role = family == "id3" ? "energy_comment" : "comment";
        EXPECT_EQ(view[comment_role], target == "comment" ? Values{"Energy: 7"} : Values{});
        if (family == "id3") {
            // The second version element is the minor number: 3 stands for ID3v2.3, whichever
            // version the fixture came with.
            EXPECT_EQ(dump["id3_version"][1], 3);
            for (const auto& frame : dump["frames"]) {
                const std::string id = frame["id"];
                // ID3v2.3 has no UTF-8: our text frames are UTF-16 with a byte-order mark.
                if (id == "TKEY" || id == "TBPM" || id == "TXXX" || id == "COMM" || id == "TPE1") {
                    EXPECT_EQ(frame["encoding"], 1) << id;
                }
                if (id == "COMM") {
                    EXPECT_EQ(frame["lang"], "eng");
                }
            }
        }
        if (family == "mp4") {
            // Freeform atoms hold UTF-8 text (data class 1) under names spelled exactly.
            EXPECT_EQ(dump["atoms"]["----:com.apple.iTunes:initialkey"][0]["dataformat"], 1);
        }
    }
    // Checked once after all ten writes, so a change made by any of them shows up here.
    EXPECT_EQ(test::pcm_md5(file), pcm) << "the audio stream changed";
    EXPECT_EQ(state_text(read_audio_quality(file).state), "valid");
}

// Adds two kinds that the list of extensions cannot express, because they differ by the codec
// inside the container.
std::vector<std::string> round_trip_kinds() {
    auto kinds = test::all_extensions();
    kinds.push_back("alac");
    kinds.push_back("oga_flac");
    return kinds;
}

INSTANTIATE_TEST_SUITE_P(AllContainers, AnalysisTagsRoundTrip, ::testing::ValuesIn(round_trip_kinds()));

// The two halves show the rule: 124.5 goes down to 124 and 125.5 up to 126, both to the even
// neighbour. Rounding halves up would give 125 for the first. A tempo of 0 is still written, as
// "0".
TEST(AnalysisTags, BpmIsRoundedHalfToEvenInEveryFamily) {
    TempDir dir;
    for (const std::string kind : {"mp3", "flac", "m4a"}) {
        const auto file = test::copy_fixture(kind, dir);
        for (const auto& [bpm, text] : std::vector<std::pair<double, std::string>>{
                 {124.5, "124"}, {125.5, "126"}, {127.6, "128"}, {0.0, "0"}}) {
            auto track = test::analysed_track(file, "5A", bpm, 3);
            write_tags(track);
            EXPECT_EQ(test::analysis_view(test::independent_tags(file))["bpm"], Values{text}) << kind << " " << bpm;
        }
    }
}

TEST(AnalysisTags, Id3KeepsOtherSoftwareFramesAndDropsForeignEnergyLevel) {
    TempDir dir;
    const auto file = test::copy_fixture("mp3", dir);
    // Seeds one frame per rule: a user's comment, an energy value from other software, and a real
    // label and artist that the marker will want to replace or must leave alone.
    test::seed_tags(file, {{"frames",
                            {{{"id", "COMM"}, {"desc", ""}, {"lang", "eng"}, {"text", "My own comment"}},
                             {{"id", "TXXX"}, {"desc", "EnergyLevel"}, {"text", "5"}},
                             {{"id", "TPUB"}, {"text", "Real Label"}},
                             {{"id", "TPE1"}, {"text", "Real Artist"}}}}});
    auto track = test::analysed_track(file);
    write_tags(track, EnergyTarget::Energy);
    auto view = test::analysis_view(test::independent_tags(file));
    // The other program's energy frame goes, so the file cannot carry two energy values that
    // disagree (5 there, 7 here).
    EXPECT_EQ(view["energy_level"], Values{});
    EXPECT_EQ(view["energy"], Values{"7"});
    EXPECT_EQ(view["comment"], Values{"My own comment"});
    EXPECT_EQ(view["label"], Values{"Real Label"});
    EXPECT_EQ(view["artist"], Values{"Real Artist"});

    write_tags(track, EnergyTarget::Comment);  // a comment frame of its own beside the user's
    view = test::analysis_view(test::independent_tags(file));
    EXPECT_EQ(view["comment"], Values{"My own comment"});
    EXPECT_EQ(view["energy_comment"], Values{"Energy: 7"});
    EXPECT_EQ(view["energy"], Values{});

    write_tags(track, EnergyTarget::Label);  // the target's own value is replaced by the marker
    view = test::analysis_view(test::independent_tags(file));
    EXPECT_EQ(view["label"], Values{"Energy: 7"});
    EXPECT_EQ(view["energy_comment"], Values{});
    EXPECT_EQ(view["comment"], Values{"My own comment"});

    write_tags(track, EnergyTarget::Energy);  // the marker is ours: it goes, and the label comes back
    view = test::analysis_view(test::independent_tags(file));
    // The real label was out of sight while the marker held its field, so its return shows that
    // write_tags keeps the replaced value somewhere in the file. The artist was never a target and
    // has to be unchanged.
    EXPECT_EQ(view["label"], Values{"Real Label"});
    EXPECT_EQ(view["artist"], Values{"Real Artist"});
}

// Vorbis comments have no separate comment frame for the marker, so it must share fields with the
// user's values and leave them without loss.
TEST(AnalysisTags, VorbisSharedFieldsHoldTheMarkerOnlyWhileTargeted) {
    TempDir dir;
    const auto file = test::copy_fixture("flac", dir);
    // The field name "energy" is in lower case on purpose: Vorbis field names ignore case, so a
    // writer comparing exact spelling would leave the 9 beside its own value.
    test::seed_tags(file, {{"comments", {{"ARTIST", {"Daft Punk"}}, {"COMMENT", {"hello"}}, {"energy", {"9"}}}}});
    auto track = test::analysed_track(file, "8A", 120.0, 6);
    write_tags(track, EnergyTarget::Artist);
    auto view = test::analysis_view(test::independent_tags(file));
    EXPECT_EQ(view["artist"], Values{"Energy: 6"});
    EXPECT_EQ(view["comment"], Values{"hello"});
    EXPECT_EQ(view["energy"], Values{});  // another writer's lower-case energy field is the same field
    write_tags(track, EnergyTarget::Energy);
    view = test::analysis_view(test::independent_tags(file));
    // "Daft Punk" was replaced by the marker one step earlier and must return when the target
    // moves away.
    EXPECT_EQ(view["artist"], Values{"Daft Punk"});
    EXPECT_EQ(view["energy"], Values{"6"});
    // The comment target puts the marker in front of the user's comment, which is never lost.
    write_tags(track, EnergyTarget::Comment);
    // The repeated call must recognise the marker already there. Otherwise the list below would
    // hold it twice.
    write_tags(track, EnergyTarget::Comment);
    view = test::analysis_view(test::independent_tags(file));
    EXPECT_EQ(view["comment"], (Values{"Energy: 6", "hello"}));
    // The editing side hides the marker, so a user sees and saves just "hello".
    EXPECT_EQ(read_editable_metadata(file).comment, "hello");
    // Editing the comment replaces the user's part and keeps the marker in front. When the target
    // then changes, the marker goes and the edited text remains, not the old "hello".
    write_metadata_patch(file, {{"comment", "edited"}});
    EXPECT_EQ(test::analysis_view(test::independent_tags(file))["comment"], (Values{"Energy: 6", "edited"}));
    write_tags(track, EnergyTarget::Energy);
    EXPECT_EQ(test::analysis_view(test::independent_tags(file))["comment"], Values{"edited"});
}

TEST(AnalysisTags, Mp4RealLabelSurvivesOtherTargets) {
    TempDir dir;
    const auto file = test::copy_fixture("m4a", dir);
    test::seed_tags(file, {{"atoms", {{"----:com.apple.iTunes:LABEL", {"Real Label"}}, {"\u00a9cmt", {"Note"}}}}});
    // None of these three targets uses the label, so it must hold its value after each one,
    // including while markers come and go in other atoms.
    for (const std::string target : {"energy", "comment", "artist"}) {
        auto track = test::analysed_track(file);
        write_tags(track, *state_from_text<EnergyTarget>(target));
        EXPECT_EQ(test::analysis_view(test::independent_tags(file))["label"], Values{"Real Label"}) << target;
    }
    auto track = test::analysed_track(file);
    write_tags(track, EnergyTarget::Comment);
    // Two values in one atom, the marker first. The editable reader on the next line returns the
    // user's "Note" alone.
    EXPECT_EQ(test::analysis_view(test::independent_tags(file))["comment"], (Values{"Energy: 7", "Note"}));
    EXPECT_EQ(read_editable_metadata(file).comment, "Note");
    write_tags(track, EnergyTarget::Label);
    auto view = test::analysis_view(test::independent_tags(file));
    // Label works differently from comment: here the marker replaces the real value and does not
    // stand in front of it.
    EXPECT_EQ(view["label"], Values{"Energy: 7"});
    EXPECT_EQ(view["comment"], Values{"Note"});  // the user's comment outlived the comment target
}

TEST(AnalysisTags, WaveInfoChunkOfOtherSoftwareStays) {
    TempDir dir;
    const auto file = dir / "info.wav";
    // Makes the file with ffmpeg so that its title sits in a RIFF INFO chunk, written by software
    // other than the code under test.
    ASSERT_EQ(test::run_program("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=duration=1", "-metadata",
                                           "title=Giữ lại INFO", "-c:a", "pcm_s16le", file.string()}),
              0);
    // Checks the premise: without the INFO title in the source file, the checks after the writes
    // would say nothing about keeping it.
    ASSERT_NE(test::read_file(file).find("Giữ lại INFO"), std::string::npos);
    auto track = test::analysed_track(file);
    write_tags(track);
    EditableMetadata m;
    m.title = "ID3 title";
    write_editable_metadata(file, m, false, std::set<std::string>{"title"});
    const std::string bytes = test::read_file(file);
    EXPECT_NE(bytes.find("INFO"), std::string::npos);
    EXPECT_NE(bytes.find("Giữ lại INFO"), std::string::npos);
    // Both titles are now in the file, and the reader prefers the one in the ID3 tag.
    EXPECT_EQ(read_editable_metadata(file).title, "ID3 title");
    // The key came from the earlier write_tags call, so editing the title must not drop the
    // analysis tags.
    EXPECT_EQ(test::analysis_view(test::independent_tags(file))["key"], Values{"8A"});
}

TEST(AnalysisTags, RefusedBeforeTheFileIsOpened) {
    TempDir dir;
    const auto file = test::copy_fixture("mp3", dir);
    const std::string before = test::read_file(file);

    // Built from a path alone, with no analysis result, so there is nothing to write and the call
    // is refused although the file itself is fine.
    auto unanalysed = core::TrackResult(file);
    EXPECT_EQ(test::user_error([&] { write_tags(unanalysed); }), "Bai nhac chua duoc phan tich.");
    auto track = test::analysed_track(file);
    // This file does not exist. Getting the message about the format, and not one about a missing
    // file, shows that the extension is checked before anything is opened.
    auto wma = test::analysed_track(dir / "never opened.wma");
    EXPECT_EQ(test::user_error([&] { write_tags(wma); }),
              "Chua ho tro ghi tag cho .wma; van co the doi ten va xuat ket qua.");
    auto bare = test::analysed_track(dir / "no_extension");
    // With no extension the message keeps its wording and leaves the place before the semicolon
    // empty.
    EXPECT_EQ(test::user_error([&] { write_tags(bare); }),
              "Chua ho tro ghi tag cho ; van co the doi ten va xuat ket qua.");
    EXPECT_EQ(test::read_file(file), before);
    EXPECT_EQ(state_text(track.status), "Chờ phân tích");
}

TEST(AnalysisTags, BadFilesFailAndStayAsTheyWere) {
    TempDir dir;
    test::write_file(dir / "notes.mp3", "just some text, no audio here\n");
    test::write_file(dir / "empty.flac", "");
    // The first 200 bytes of a valid file: it starts like a real container and breaks off, unlike
    // the plain text and noise cases.
    test::write_file(dir / "cut.m4a", test::read_file(test::fixture("m4a")).substr(0, 200));
    // Real audio, but a raw AAC stream without a container for the tags, so the write has to fail
    // here too.
    test::copy_fixture("adts", dir, "raw.aac");
    test::write_file(dir / "noise.ogg", std::string(3000, '\x5a'));
    test::write_file(dir / "text.wav", "RIFF....WAVEfmt garbage");
    const std::vector<std::string> names = {"notes.mp3", "empty.flac", "cut.m4a", "raw.aac", "noise.ogg", "text.wav"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const std::string before = test::read_file(dir / name);
        auto track = test::analysed_track(dir / name);
        const std::string message = test::user_error([&] { write_tags(track); });
        // "<no error>" is what the helper gives when nothing was thrown. The second check demands
        // that a real error also has a text to show.
        EXPECT_NE(message, "<no error>");
        EXPECT_NE(message, "");
        EXPECT_EQ(test::read_file(dir / name), before);
        // The status keeps its initial value. It may change only after a successful write, or the
        // list would show a failed file as tagged.
        EXPECT_EQ(state_text(track.status), "Chờ phân tích");
    }
    auto missing = test::analysed_track(dir / "gone.flac");
    EXPECT_THROW(write_tags(missing), UserError);
    // A failed write to a missing path must not create the file.
    EXPECT_FALSE(fs::exists(dir / "gone.flac"));
    // The folder holds just the six input files, so no failed attempt left a temporary file
    // behind.
    EXPECT_EQ(test::folder_entries(dir.path()).size(), names.size());
}

TEST(AnalysisTags, ReadOnlyFileIsReportedAndUnchanged) {
    TempDir dir;
    const auto file = test::copy_fixture("flac", dir);
    const std::string before = test::read_file(file);
    test::ReadOnly guard(file);
    // Some accounts, such as root, can write despite the protection. The test is skipped then,
    // because the expected error could not occur.
    if (!guard.effective()) GTEST_SKIP() << "cannot make a read-only file here";
    auto track = test::analysed_track(file);
    const std::string message = test::user_error([&] { write_tags(track); });
    // The system reports one of two errors, depending on how the file was protected, and the
    // message passes on its text.
    EXPECT_TRUE(message == "Không ghi được tệp: Permission denied" || message == "Không ghi được tệp: Operation not permitted")
        << message;
    EXPECT_EQ(test::read_file(file), before);
}

class RemoveAllTags : public ::testing::TestWithParam<std::string> {};

TEST_P(RemoveAllTags, EveryTagBlockGoesAndTheAudioStays) {
    const std::string kind = GetParam();
    TempDir dir;
    const auto file = test::copy_fixture(kind, dir);
    const std::string pcm = test::pcm_md5(file);
    auto track = test::analysed_track(file);
    // The artist target leaves a marker in a shared field, and the cover added below brings in a
    // picture, so the removal has more than plain text to clear.
    write_tags(track, EnergyTarget::Artist);
    EditableMetadata cover;
    cover.cover_data = test::png_cover();
    cover.cover_mime = "image/png";
    write_editable_metadata(file, cover, true, std::set<std::string>{"title"});

    remove_all_tags(file);
    const auto dump = test::independent_tags(file);
    EXPECT_TRUE(test::analysis_view(dump).empty()) << dump.dump();
    // For ID3 the whole tag must be gone, not just emptied. MP4 atoms and Vorbis comments may stay
    // as structures, so the checks below accept them when they are empty.
    EXPECT_FALSE(dump.contains("frames")) << dump.dump();
    if (dump.contains("atoms")) {
        EXPECT_TRUE(dump["atoms"].empty()) << dump.dump();
    }
    if (dump.contains("comments")) {
        EXPECT_TRUE(dump["comments"].empty()) << dump.dump();
    }
    if (dump.contains("pictures")) {
        EXPECT_TRUE(dump["pictures"].empty()) << dump.dump();
    }
    const auto metadata = read_editable_metadata(file);
    EXPECT_FALSE(metadata.cover_data.has_value());
    // No tag is left to supply a title, so "track" is the reader's fallback and not a remnant of
    // the removed tags.
    EXPECT_EQ(metadata.title, "track");
    EXPECT_EQ(test::pcm_md5(file), pcm);

    const std::string stripped = test::read_file(file);
    remove_all_tags(file);  // nothing left to remove: the file is not touched
    EXPECT_EQ(test::read_file(file), stripped);
}

// Covers the plain extensions only, without the two extra codec kinds used by the round-trip
// suite.
INSTANTIATE_TEST_SUITE_P(AllContainers, RemoveAllTags, ::testing::ValuesIn(test::all_extensions()));

TEST(RemoveAllTagsErrors, UnrecognisedFilesNameTheirExtension) {
    TempDir dir;
    test::write_file(dir / "notes.mp3", "text");
    test::write_file(dir / "notes", "text");
    EXPECT_EQ(test::user_error([&] { remove_all_tags(dir / "notes.mp3"); }), "Khong doc duoc metadata cua .mp3.");
    // Without an extension the message says "file nay" in its place, unlike the write_tags
    // refusal, which leaves a gap.
    EXPECT_EQ(test::user_error([&] { remove_all_tags(dir / "notes"); }), "Khong doc duoc metadata cua file nay.");
    EXPECT_EQ(test::read_file(dir / "notes.mp3"), "text");
    // An untagged file needs no write access at all.
    const auto untagged = test::copy_fixture("wav", dir);
    // The bytes are compared as well as the absence of an error, so a silent rewrite of the
    // untagged file would also fail.
    const std::string before = test::read_file(untagged);
    test::ReadOnly guard(untagged);
    EXPECT_NO_THROW(remove_all_tags(untagged));
    EXPECT_EQ(test::read_file(untagged), before);
}

}  // namespace
}  // namespace sorvana::core
