// Editable fields and covers: round trips on every container checked with an independent
// reader, the comment and track-number rules, and the safe patch through a temporary copy.
#include "core/metadata/metadata_internal.h"
#include "core/models/user_messages.h"
#include "metadata_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace sorvana::core {

using namespace detail;

namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::user_error;
using test::editable_view;
using Values = std::vector<std::string>;

// Fills each editable text field and adds a JPEG cover. Most values hold accented letters, so a
// field that is dropped or stored in the wrong encoding shows up in the comparison.
EditableMetadata sample_metadata() {
    EditableMetadata m;
    m.title = "Bài hát số 1";
    m.artist = "Sơn Tùng M-TP";
    m.remixer = "Extended Mix";
    m.album = "Nhạc Việt";
    m.album_artist = "Various Artists";
    m.genre = "V-Pop";
    m.label = "Hãng đĩa";
    m.comment = "Ghi chú: bản phối mới";
    m.year = "2021-05-03";
    m.track_number = "3/12";
    m.cover_data = test::jpeg_cover();
    m.cover_mime = "image/jpeg";
    return m;
}

class EditableRoundTrip : public ::testing::TestWithParam<std::string> {};

// Runs once per container on the same file: write everything, swap the cover and delete one field,
// then remove the cover. Each stage builds on the tags the one before it left, so next has to
// track what the file should hold.
TEST_P(EditableRoundTrip, AllFieldsAndCoversReadBackAndTheAudioStays) {
    const std::string kind = GetParam();
    TempDir dir;
    const auto file = test::copy_fixture(kind, dir, "Tệp nhạc" + test::fixture(kind).extension().string());
    // A hash of the decoded audio, taken before the first write and compared at the end, as tag
    // edits may change the file's bytes but not its sound.
    const std::string pcm = test::pcm_md5(file);
    const auto m = sample_metadata();

    // The second round meets tags this writer made itself. If it added values instead of replacing
    // them, the single-value checks below would find two.
    for (int round = 0; round < 2; ++round) write_editable_metadata(file, m, true);
    EXPECT_EQ(read_editable_metadata(file), m);
    auto view = editable_view(test::independent_tags(file));
    for (const auto name : EDITABLE_TEXT_FIELDS) {
        // A second, independent reader is used because a mistake shared by our own reader and
        // writer would cancel out in a round trip.
        EXPECT_EQ(view[std::string(name)], Values{*editable_field(m, name)}) << name;
    }
    EXPECT_EQ(view["cover"], Values{"image/jpeg " + test::md5_hex(test::jpeg_cover())});

    // A PNG cover replaces the JPEG; an empty album deletes the tag; untouched fields stay.
    auto next = m;
    next.cover_data = test::png_cover();
    next.cover_mime = "image/png";
    // A value of spaces counts as empty, and writing an empty value deletes the tag.
    next.album = "   ";
    write_editable_metadata(file, next, true, std::set<std::string>{"album"});
    // Set only after the write, since the reader returns an empty string for the deleted album and
    // not the spaces that were passed in.
    next.album.clear();
    EXPECT_EQ(read_editable_metadata(file), next);
    view = editable_view(test::independent_tags(file));
    EXPECT_EQ(view["album"], Values{});
    EXPECT_EQ(view["cover"], Values{"image/png " + test::md5_hex(test::png_cover())});

    // Removing the cover.
    next.cover_data.reset();
    next.cover_mime.clear();
    // An empty field set leaves the text tags alone. The cover is handled apart from that set, and
    // here a missing cover_data means removal.
    write_editable_metadata(file, next, true, std::set<std::string>{});
    EXPECT_EQ(read_editable_metadata(file), next);
    EXPECT_EQ(editable_view(test::independent_tags(file))["cover"], Values{});

    EXPECT_EQ(test::pcm_md5(file), pcm);
}

INSTANTIATE_TEST_SUITE_P(AllContainers, EditableRoundTrip, ::testing::ValuesIn(test::all_extensions()));

TEST(EditableMetadataRead, UntaggedUnknownAndMissingFiles) {
    TempDir dir;
    const auto file = test::copy_fixture("wav", dir, "Không thẻ.wav");
    EditableMetadata expected;
    expected.title = "Không thẻ";
    // A file without tags is not an error: the title falls back to the file stem and the remaining
    // fields keep their defaults.
    EXPECT_EQ(read_editable_metadata(file), expected);

    test::write_file(dir / "text.mp3", "hello");
    test::write_file(dir / "text", "hello");
    EXPECT_EQ(user_error([&] { read_editable_metadata(dir / "text.mp3"); }), "Không đọc được metadata của .mp3.");
    EXPECT_EQ(user_error([&] { read_editable_metadata(dir / "text"); }), "Không đọc được metadata của file này.");
    EXPECT_EQ(user_error([&] { read_editable_metadata(dir / "missing.flac"); }), "Không đọc được tệp: No such file or directory");
    // This file was never created, yet the message is about its extension, so the format is
    // refused before the file is opened.
    EXPECT_EQ(user_error([&] { write_editable_metadata(dir / "x.wma", expected); }),
              "Chưa hỗ trợ sửa metadata cho .wma.");
    EXPECT_EQ(user_error([&] { write_editable_metadata(dir / "text", expected); }),
              "Chưa hỗ trợ sửa metadata cho file này.");
}

// Comment frames as "description=text", every frame.
std::multiset<std::string> id3_comments(const fs::path& file) {
    // A multiset ignores the order of the frames but keeps duplicates, so a second copy of a
    // comment cannot hide.
    std::multiset<std::string> comments;
    const auto dump = test::independent_tags(file);
    for (const auto& f : dump["frames"]) {
        if (f["id"] == "COMM") comments.insert(f["desc"].get<std::string>() + "=" + f["text"][0].get<std::string>());
    }
    return comments;
}

// A container outside the tag families under an audio name (WavPack with APE tags named .mp3,
// .flac or .aiff) is read through the generic property map, the same on every call.
TEST(EditableMetadataRead, OtherContainersUnderAnAudioName) {
    TempDir dir;
    const auto& wavpack = test::fixture("wavpack");
    for (const char* name : {"a.mp3", "b.flac", "c.aiff"}) {
        std::filesystem::copy_file(wavpack, dir / name);
        // Repeated calls on the same file guard against a result that depends on what an earlier
        // call left behind.
        for (int call = 0; call < 3; ++call) {
            const EditableMetadata m = read_editable_metadata(dir / name);
            EXPECT_EQ(m.artist, "Mỹ Tâm") << name << " call " << call;
            EXPECT_EQ(m.title, "Ước gì") << name << " call " << call;
        }
    }
}

// An ID3 file can hold many comment frames, told apart by their description. Editing the comment
// may touch only the one shown to the user; the volume data of iTunes and our own energy frame
// have to survive each edit.
TEST(EditableMetadataId3, CommentRulesKeepOtherFrames) {
    TempDir dir;
    const auto file = test::copy_fixture("mp3", dir);
    test::seed_tags(file, {{"frames",
                            {{{"id", "COMM"}, {"desc", ""}, {"lang", "eng"}, {"text", "Plain"}},
                             {{"id", "COMM"}, {"desc", "iTunNORM"}, {"lang", "eng"}, {"text", " 0000021A"}}}}});
    auto track = test::analysed_track(file);
    write_tags(track, EnergyTarget::Comment);  // the energy comment frame must survive comment edits
    EditableMetadata m;
    m.comment = "Mine";
    // Written twice, because a writer that adds a frame would look right after the first round and
    // show two after the second.
    for (int i = 0; i < 2; ++i) write_editable_metadata(file, m, false, std::set<std::string>{"comment"});
    // The main comment (what players show) takes the edit; no second copy appears.
    EXPECT_EQ(id3_comments(file),
              (std::multiset<std::string>{"=Mine", "iTunNORM= 0000021A", "CadenzoLiteEnergy=Energy: 7"}));
    EXPECT_EQ(read_editable_metadata(file).comment, "Mine");

    m.comment = "";
    write_editable_metadata(file, m, false, std::set<std::string>{"comment"});
    // Clearing the comment removes only the main frame; the frames with other descriptions are
    // neither deleted nor promoted to its place.
    EXPECT_EQ(id3_comments(file), (std::multiset<std::string>{"iTunNORM= 0000021A", "CadenzoLiteEnergy=Energy: 7"}));
    // Without a main comment a new one goes in a frame of its own, which is then the one shown.
    m.comment = "Fresh";
    write_editable_metadata(file, m, false, std::set<std::string>{"comment"});
    EXPECT_EQ(id3_comments(file), (std::multiset<std::string>{"CadenzoLiteComment=Fresh", "iTunNORM= 0000021A",
                                                               "CadenzoLiteEnergy=Energy: 7"}));
    EXPECT_EQ(read_editable_metadata(file).comment, "Fresh");
}

// The trkn atom stores a pair of numbers, where a total of 0 means none: " 3 " is kept as (3, 0)
// and reads back as "3". Spaces and leading zeros do not survive. The rows share one file, so "3
// of 12", which cannot be parsed, must also remove the pair the row before it wrote.
TEST(EditableMetadataMp4, TrackNumberPairs) {
    TempDir dir;
    const auto file = test::copy_fixture("m4a", dir);
    struct Case {
        std::string typed;
        std::string read_back;
        nlohmann::json atom;
    };
    const Case cases[] = {{"3/12", "3/12", {{3, 12}}}, {" 3 ", "3", {{3, 0}}}, {"03 / 12", "3/12", {{3, 12}}},
                          {"3 of 12", "", nullptr}};
    for (const auto& c : cases) {
        EditableMetadata m;
        m.track_number = c.typed;
        write_editable_metadata(file, m, false, std::set<std::string>{"track_number"});
        EXPECT_EQ(read_editable_metadata(file).track_number, c.read_back) << c.typed;
        const auto atoms = test::independent_tags(file)["atoms"];
        // A missing atom is compared as null, so the last row checks that it is gone and not
        // merely zero.
        EXPECT_EQ(atoms.contains("trkn") ? atoms["trkn"] : nlohmann::json(nullptr), c.atom) << c.typed;
    }
}

// ORGANIZATION and YEAR are accepted when reading label and year, but an edit goes to LABEL only.
// Once both exist LABEL wins, so the new value shows although the old one is still stored.
TEST(EditableMetadataVorbis, ExtraReadingKeysAreNeverWritten) {
    TempDir dir;
    const auto file = test::copy_fixture("flac", dir);
    test::seed_tags(file, {{"comments", {{"ORGANIZATION", {"Old Label"}}, {"YEAR", {"1999"}}}}});
    EXPECT_EQ(read_editable_metadata(file).label, "Old Label");
    EXPECT_EQ(read_editable_metadata(file).year, "1999");
    EditableMetadata m;
    m.label = "New Label";
    write_editable_metadata(file, m, false, std::set<std::string>{"label"});
    EXPECT_EQ(read_editable_metadata(file).label, "New Label");
    auto comments = test::independent_tags(file)["comments"];
    EXPECT_EQ(comments["label"], nlohmann::json({"New Label"}));
    EXPECT_EQ(comments["organization"], nlohmann::json({"Old Label"}));
    m.label.clear();
    write_editable_metadata(file, m, false, std::set<std::string>{"label"});
    // Clearing the field deletes only LABEL, so the older ORGANIZATION value comes into view again
    // instead of an empty label.
    EXPECT_EQ(read_editable_metadata(file).label, "Old Label");
}

// A picture that cannot be decoded costs only the cover: reading does not throw, and the other
// fields still arrive.
TEST(EditableMetadataVorbis, DamagedPictureValueGivesNoCover) {
    TempDir dir;
    const auto file = test::copy_fixture("ogg", dir);
    test::seed_tags(file, {{"comments", {{"METADATA_BLOCK_PICTURE", {"not base64 at all!"}}, {"TITLE", {"T"}}}}});
    const auto m = read_editable_metadata(file);
    EXPECT_FALSE(m.cover_data.has_value());
    EXPECT_EQ(m.title, "T");
}

// ---- Patches through a temporary copy ----------------------------------------------------------

class MetadataPatch : public ::testing::Test {
protected:
    // The hook outlives a single test, and the lambdas installed here refer to local variables of
    // the test body. Left in place, it would run in the next test with references to variables
    // that no longer exist. TearDown also runs after a failed assertion.
    void TearDown() override { set_patch_before_replace_hook(nullptr); }
};

// Fields not named in the patch, the analysis tags, the cover and the file's permissions must all
// come through the replacement.
TEST_F(MetadataPatch, WritesOnlyTheGivenFieldsThroughAHiddenTemporaryCopy) {
    TempDir dir;
    const auto file = test::copy_fixture("flac", dir, "Track.flac");
    write_editable_metadata(file, sample_metadata(), true);
    auto track = test::analysed_track(file);
    write_tags(track, EnergyTarget::Energy);
    // A mode set explicitly, so a temporary copy made with the default permissions would be
    // noticed.
    fs::permissions(file, fs::perms(0640), fs::perm_options::replace);

    fs::path seen;
    // The hook runs when the copy is written but has not yet replaced the file, the one moment at
    // which the copy can be inspected.
    set_patch_before_replace_hook([&](const fs::path& temp) {
        seen = temp;
        EXPECT_TRUE(fs::exists(temp));
        EXPECT_EQ(fs::status(temp).permissions(), fs::perms(0640));
    });
    write_metadata_patch(file, {{"title", " Tên mới "}, {"artist", ""}});
    // Staying in the same folder keeps the copy on the file's own file system, which a rename over
    // the file needs.
    EXPECT_EQ(seen.parent_path(), dir.path());
    // The leading dot hides the copy on Unix-like systems, and the extension stays at the end.
    EXPECT_TRUE(std::regex_match(path_text(seen.filename()), std::regex(R"(\.Track\.belota-[a-z0-9_]+\.flac)")))
        << path_text(seen.filename());
    EXPECT_EQ(test::folder_entries(dir.path()), Values{"Track.flac"});
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));

    auto expected = sample_metadata();
    expected.title = "Tên mới";
    expected.artist.clear();
    EXPECT_EQ(read_editable_metadata(file), expected);
    // Key and energy were written by write_tags before the patch, so finding them here shows that
    // the patch kept tags it knows nothing about.
    auto view = test::analysis_view(test::independent_tags(file));
    EXPECT_EQ(view["key"], Values{"8A"});
    EXPECT_EQ(view["energy"], Values{"7"});

    // Only a cover: everything else stays.
    write_metadata_patch(file, {}, CoverChange::replaced(test::png_cover(), "image/png"));
    expected.cover_data = test::png_cover();
    expected.cover_mime = "image/png";
    EXPECT_EQ(read_editable_metadata(file), expected);
    write_metadata_patch(file, {}, CoverChange::removed());
    expected.cover_data.reset();
    expected.cover_mime.clear();
    EXPECT_EQ(read_editable_metadata(file), expected);
    EXPECT_TRUE(test::independent_tags(file)["pictures"].empty());
}

// Other taggers do not take our lock: a change they make between our copy and our replace is
// never overwritten, and a file they deleted is not brought back.
TEST_F(MetadataPatch, AChangeByAnotherProgramDuringTheWriteIsNeverOverwritten) {
    // Each case plays another program that acts between our copy and our replacement, together
    // with the message the user should get.
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> meanwhile;
        const char* message;
    };
    const Case cases[] = {
        {"replaced by a new version",
         [](const fs::path& file) {
             // The new content arrives by a rename over the file, the way many programs save, so
             // the path now leads to a different file.
             test::write_file(file.parent_path() / "new", test::read_file(file) + "newer");
             fs::rename(file.parent_path() / "new", file);
         },
         messages::FILE_CHANGED_DURING_WRITE},
        {"edited in place",
         [](const fs::path& file) {
             // Opened for reading and writing the file is not truncated, so overwriting its last
             // four bytes leaves the size as it was. A check of the size alone would miss this
             // change.
             std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(-4, std::ios::end);
             f.write("edit", 4);
         },
         messages::FILE_CHANGED_DURING_WRITE},
        {"deleted", [](const fs::path& file) { fs::remove(file); }, messages::FILE_GONE_DURING_WRITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = test::copy_fixture("mp3", dir, "Bài hát.mp3");
        std::string theirs;
        set_patch_before_replace_hook([&](const fs::path&) {
            c.meanwhile(file);
            // Keeps what the other program left, to compare with the file once our write has been
            // refused. After a deletion there is nothing to read.
            if (fs::exists(file)) theirs = test::read_file(file);
        });
        EXPECT_EQ(user_error([&] { write_metadata_patch(file, {{"title", "Của tôi"}}); }), c.message);
        auto track = test::analysed_track(file);
        if (fs::exists(file)) {
            EXPECT_TRUE(test::read_file(file) == theirs) << "their change stays";
            theirs.clear();
            // The hook is still installed and acts again during write_tags. The in-place case now
            // writes the same four bytes a second time and must still be noticed, so comparing
            // content alone would not be enough.
            EXPECT_EQ(user_error([&] { write_tags(track); }), c.message) << "the analysis tags take the same road";
            EXPECT_EQ(test::folder_entries(dir.path()), Values{"Bài hát.mp3"});
        } else {
            EXPECT_TRUE(test::folder_entries(dir.path()).empty()) << "nothing comes back";
        }
    }
}

TEST_F(MetadataPatch, RefusalsTouchNothing) {
    TempDir dir;
    const auto file = test::copy_fixture("mp3", dir);
    const auto before = test::read_file(file);
    const auto mtime = fs::last_write_time(file);
    // Names are checked before anything is written: the valid title is not saved on its own, and
    // both refused names appear in one message. The patch takes fewer fields than
    // write_editable_metadata, which does accept label and remixer.
    EXPECT_EQ(user_error([&] { write_metadata_patch(file, {{"label", "x"}, {"title", "t"}, {"remixer", "r"}}); }),
              "Trường metadata không được hỗ trợ: label, remixer");
    write_metadata_patch(file, {});  // nothing to do
    EXPECT_EQ(test::read_file(file), before);
    // Equal bytes could also come from rewriting the file, so the time stamp has to stand still as
    // well.
    EXPECT_EQ(fs::last_write_time(file), mtime);
    EXPECT_EQ(test::folder_entries(dir.path()), Values{"track.mp3"});
}

TEST_F(MetadataPatch, FailuresLeaveTheFileByteIdenticalAndNoTemporaryFile) {
    TempDir dir;
    const auto file = test::copy_fixture("ogg", dir, "Bài hát.ogg");
    write_metadata_patch(file, {{"title", "Before"}}, CoverChange::replaced(test::jpeg_cover()));
    const auto before = test::read_file(file);

    // A failure after the copy was written, just before it would replace the file.
    set_patch_before_replace_hook([](const fs::path&) { throw UserError("simulated failure"); });
    // The patch changes both title and cover, so either one reaching the file would break the byte
    // comparison.
    EXPECT_EQ(user_error([&] { write_metadata_patch(file, {{"title", "After"}}, CoverChange::removed()); }),
              "simulated failure");
    // Removed so that the failures further down come from their own cause and not from this hook.
    set_patch_before_replace_hook(nullptr);
    EXPECT_EQ(test::read_file(file), before);
    EXPECT_EQ(test::folder_entries(dir.path()), Values{"Bài hát.ogg"});

    // The tag writer refuses a file that is not what its extension says.
    test::write_file(dir / "fake.flac", "plain text, not FLAC");
    // user_error gives "<no error>" when nothing was thrown, so this accepts any user error and
    // leaves its wording open.
    EXPECT_NE(user_error([&] { write_metadata_patch(dir / "fake.flac", {{"title", "x"}}); }), "<no error>");
    EXPECT_EQ(test::read_file(dir / "fake.flac"), "plain text, not FLAC");
    EXPECT_EQ(test::folder_entries(dir.path()), (Values{"Bài hát.ogg", "fake.flac"}));

    // No room for the temporary copy: a read-only folder.
    {
        // The inner block ends the guard before the final checks on the file and the folder.
        test::ReadOnly guard(dir.path());
        if (guard.effective()) {
            const auto message = user_error([&] { write_metadata_patch(file, {{"title", "x"}}); });
            // Systems differ in which of the two errors they give for a write that is not allowed.
            EXPECT_TRUE(message.find("(Permission denied)") != std::string::npos ||
                        message.find("(Operation not permitted)") != std::string::npos)
                << message;
            EXPECT_NE(message.find("cần quyền ghi vào thư mục"), std::string::npos) << message;
        }
    }
    EXPECT_EQ(test::read_file(file), before);
    EXPECT_EQ(test::folder_entries(dir.path()), (Values{"Bài hát.ogg", "fake.flac"}));
    EXPECT_EQ(read_editable_metadata(file).title, "Before");
}

TEST_F(MetadataPatch, WorksForNamesNearTheFileSystemLimit) {
    TempDir dir;
    std::string stem;
    // The letter takes three bytes in UTF-8, so the name with .mp3 is 244 bytes long. The dot and
    // ".belota-" bring it to 253, which leaves two bytes for the random part under the usual limit
    // of 255.
    for (int i = 0; i < 80; ++i) stem += "ệ";  // 240 bytes: the temporary name must be shortened
    const auto file = test::copy_fixture("mp3", dir, stem + ".mp3");
    fs::path seen;
    set_patch_before_replace_hook([&](const fs::path& temp) { seen = temp; });
    write_metadata_patch(file, {{"title", "Dài"}});
    EXPECT_EQ(read_editable_metadata(file).title, "Dài");
    EXPECT_LE(path_text(seen.filename()).size(), 255u);
    // The stem has to give way when the name is shortened, not the extension, because the writer
    // judges the format by it.
    EXPECT_EQ(path_text(seen.extension()), ".mp3");
    EXPECT_EQ(test::folder_entries(dir.path()), Values{stem + ".mp3"});
}

// The link has to be resolved before the replacement. Replacing the path as given would turn
// link.mp3 into a regular file and leave real.mp3 with its old tags.
TEST_F(MetadataPatch, FollowsASymbolicLinkToTheRealFile) {
    TempDir dir;
    const auto real = test::copy_fixture("mp3", dir, "real.mp3");
    fs::create_symlink(real, dir / "link.mp3");
    write_metadata_patch(dir / "link.mp3", {{"title", "Through the link"}});
    EXPECT_TRUE(fs::is_symlink(dir / "link.mp3"));
    EXPECT_EQ(read_editable_metadata(real).title, "Through the link");
    EXPECT_EQ(test::folder_entries(dir.path()), (Values{"link.mp3", "real.mp3"}));
}

}  // namespace
}  // namespace sorvana::core
