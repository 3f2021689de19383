// Files tagged by other programs (two artists, several comments, another tagger's key and BPM,
// MusicBrainz ids, Serato and Traktor data, ID3v2.4-only frames, a RIFF INFO chunk, an
// upper-case MP4 key atom), written through every path: only the fields the path owns may
// change, as exiftool, a reader independent of TagLib, sees them.
#include "core/history/history.h"
#include "core/metadata/analysis_tags.h"
#include "core/metadata/editable.h"
#include "metadata_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace sorvana::core {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Entries = std::multiset<std::string>;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// "Group:Tag=value" → ("tag" lower-cased, "value").
std::pair<std::string, std::string> tag_and_value(const std::string& entry) {
    const auto colon = entry.find(':');
    const auto eq = entry.find('=', colon);
    return {lower(entry.substr(colon + 1, eq - colon - 1)), entry.substr(eq + 1)};
}

// The entries a path may change: tags by name, and values it writes into shared fields.
struct Owned {
    std::set<std::string> tags;                   // exiftool names, lower case
    std::vector<std::string> value_endings;       // e.g. "Energy: 7" (ID3 shows "(description) text")
    std::vector<std::string> user_text_prefixes;  // ID3 TXXX descriptions, as "(ENERGY)"
};

const Owned ANALYSIS = {{"initialkey", "beatsperminute", "bpm", "energy"}, {}, {"(ENERGY)", "(BPM)"}};

bool owned(const Owned& o, const std::string& entry) {
    const auto [tag, value] = tag_and_value(entry);
    if (o.tags.count(tag)) return true;
    for (const auto& ending : o.value_endings) {
        if (value.size() >= ending.size() && value.compare(value.size() - ending.size(), ending.size(), ending) == 0)
            return true;
    }
    if (tag == "userdefinedtext") {
        for (const auto& prefix : o.user_text_prefixes) {
            if (value.rfind(prefix, 0) == 0) return true;
        }
    }
    return false;
}

Entries unowned(const Entries& entries, const Owned& o) {
    Entries out;
    for (const auto& e : entries) {
        if (!owned(o, e)) out.insert(e);
    }
    return out;
}

std::vector<std::string> values_of(const Entries& entries, const std::string& tag) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
        if (tag_and_value(e).first == tag) out.push_back(tag_and_value(e).second);
    }
    return out;
}

// The four-byte name of the ID3 chunk of a WAVE or AIFF file ("" when there is none).
std::string id3_chunk_name(const fs::path& file) {
    const std::string b = test::read_file(file);
    const bool big = b.compare(0, 4, "FORM") == 0;
    for (std::size_t pos = 12; pos + 8 <= b.size();) {
        const std::string name = b.substr(pos, 4);
        if (lower(name) == "id3 ") return name;
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i) {
            const auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(b[pos + 4 + (big ? i : 3 - i)]));
            size = size << 8 | byte;
        }
        pos += 8 + size + (size & 1);
    }
    return "";
}

struct Container {
    const char* kind;
    bool id3v23 = false;
};

std::string container_name(const ::testing::TestParamInfo<Container>& info) {
    return std::string(info.param.kind) + (info.param.id3v23 ? "_id3v23" : "");
}

class ForeignTags : public ::testing::TestWithParam<Container> {
protected:
    // A fresh foreign-tagged copy; a WAVE file also carries a RIFF INFO chunk.
    fs::path foreign_copy(const std::string& name) {
        const auto& c = GetParam();
        const fs::path file = std::string(c.kind) == "wav"
                                  ? info_wave(name)
                                  : test::copy_fixture(c.kind, dir_, name + test::fixture(c.kind).extension().string());
        test::seed_foreign_tags(file, c.id3v23);
        return file;
    }
    fs::path info_wave(const std::string& name) {
        const fs::path file = dir_ / (name + ".wav");
        EXPECT_EQ(test::run_program("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=duration=1", "-metadata",
                                               "title=Tiêu đề INFO", "-metadata", "artist=INFO Artist", "-c:a",
                                               "pcm_s16le", file.string()}),
                  0);
        return file;
    }
    bool id3() const { return test::family_of(GetParam().kind) == "id3"; }
    TempDir dir_;
};

TEST_P(ForeignTags, EveryWritePathChangesOnlyWhatItOwns) {
    const std::string kind = GetParam().kind;
    struct Path {
        const char* name;
        Owned owned;
        std::function<void(const fs::path&)> write;
    };
    const auto analysis = [](EnergyTarget target, TagStyle style = {}) {
        return [target, style](const fs::path& file) {
            auto track = test::analysed_track(file, "8A", 127.6, 7);
            write_tags(track, target, style);
        };
    };
    TagStyle dj_style;
    dj_style.key_notation = TagKeyNotation::Musical;
    dj_style.bpm_decimals = true;
    dj_style.energy_in_main_comment = true;
    const std::vector<Path> paths = {
        {"write tags", ANALYSIS, analysis(EnergyTarget::Energy)},
        // The marker leaves the artist (or label) and what it replaced comes back, every value.
        {"artist round trip", ANALYSIS,
         [&](const fs::path& file) {
             analysis(EnergyTarget::Artist)(file);
             analysis(EnergyTarget::Energy)(file);
         }},
        {"label then comment", {{"initialkey", "beatsperminute", "bpm"}, {"Energy: 7"}, {"(BPM)"}},
         [&](const fs::path& file) {
             analysis(EnergyTarget::Label)(file);
             analysis(EnergyTarget::Comment)(file);
         }},
        // The main-comment marker and the decimal BPM leave no trace once the plain form is written.
        {"DJ style, then plain", ANALYSIS,
         [&](const fs::path& file) {
             analysis(EnergyTarget::Comment, dj_style)(file);
             analysis(EnergyTarget::Artist, dj_style)(file);
             analysis(EnergyTarget::Energy)(file);
         }},
        {"dialog saved unchanged", {},
         [](const fs::path& file) { write_editable_metadata(file, read_editable_metadata(file), false); }},
        {"dialog title edit", {{"title"}, {}, {}},
         [](const fs::path& file) {
             EditableMetadata m = read_editable_metadata(file);
             m.title = "Tên mới";
             write_editable_metadata(file, m, false);
         }},
        {"batch genre and cover", {{"genre", "picture", "picturemimetype", "picturetype", "picturedescription",
                                    "coverart", "picturewidth", "pictureheight", "picturebitspersample",
                                    "pictureindexedcolors", "picturelength"},
                                   {},
                                   {}},
         [](const fs::path& file) {
             const std::string artist = read_editable_metadata(file).artist;  // ticked but the same
             write_metadata_patch(file, {{"genre", "Deep House"}, {"artist", artist}},
                                  CoverChange::replaced(test::png_cover(), "image/png"));
         }},
    };
    const fs::path master = foreign_copy("library");
    const std::string chunk = id3_chunk_name(master);
    const Entries before = test::exif_entries(master);
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        const fs::path file = dir_ / (std::string(path.name) + master.extension().string());
        fs::copy_file(master, file);
        path.write(file);
        const Entries after = test::exif_entries(file);
        EXPECT_EQ(unowned(after, path.owned), unowned(before, path.owned));
        EXPECT_EQ(id3_chunk_name(file), chunk) << "the ID3 chunk's spelling changed";
        if (path.owned.tags.count("initialkey")) {
            // One key value afterwards, whatever spelling another tagger gave its atom.
            EXPECT_EQ(values_of(after, "initialkey"), std::vector<std::string>{"8A"});
        }
    }
    if (kind == "wav") {
        EXPECT_EQ(values_of(before, "title").size(), 2u);  // ID3 and RIFF INFO, both kept
        EXPECT_EQ(chunk, "id3 ");
    }
    if (kind == "aiff") {
        EXPECT_EQ(chunk, "ID3 ");
    }
}

INSTANTIATE_TEST_SUITE_P(AllContainers, ForeignTags,
                         ::testing::Values(Container{"mp3"}, Container{"mp3", true}, Container{"wav"},
                                           Container{"aiff"}, Container{"flac"}, Container{"ogg"},
                                           Container{"opus"}, Container{"m4a"}),
                         container_name);

// A WAVE file tagged only in RIFF INFO: its fields are read, an unchanged save writes nothing,
// and the first ID3 chunk goes in beside INFO under the spelling common readers find.
TEST(RiffInfo, StandsInForMissingId3FieldsAndStays) {
    TempDir dir;
    const auto file = dir / "Chỉ INFO.wav";
    ASSERT_EQ(test::run_program("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=duration=1", "-metadata",
                                           "title=Tiêu đề INFO", "-metadata", "artist=Ca sĩ", "-metadata",
                                           "comment=Ghi chú", "-metadata", "genre=House", "-metadata", "date=2019",
                                           "-c:a", "pcm_s16le", file.string()}),
              0);
    const EditableMetadata m = read_editable_metadata(file);
    EXPECT_EQ(m.title, "Tiêu đề INFO");
    EXPECT_EQ(m.artist, "Ca sĩ");
    EXPECT_EQ(m.comment, "Ghi chú");
    EXPECT_EQ(m.genre, "House");
    EXPECT_EQ(m.year, "2019");

    const std::string bytes = test::read_file(file);
    write_editable_metadata(file, m, false);
    EXPECT_EQ(test::read_file(file), bytes) << "a save without changes wrote the file";

    auto track = test::analysed_track(file);
    write_tags(track);
    EXPECT_EQ(id3_chunk_name(file), "id3 ");
    const Entries after = test::exif_entries(file);
    EXPECT_EQ(values_of(after, "initialkey"), std::vector<std::string>{"8A"});
    EXPECT_EQ(values_of(after, "genre"), std::vector<std::string>{"House"});  // INFO's, still there
    EXPECT_EQ(read_editable_metadata(file), m);
}

// Key notation and the two-decimal BPM, per container, as exiftool reads them back.
TEST(TagStyle, KeyNotationAndDecimalBpmInEveryContainer) {
    struct Case {
        const char* kind;
        const char* decimal_tag;  // where the decimals go, as "tag=value" (exiftool names)
        const char* whole_tag;    // the whole-number BPM beside it; "" when the field is the same
    };
    const Case cases[] = {
        {"mp3", "userdefinedtext=(BPM) 127.60", "beatsperminute=128"},
        {"aiff", "userdefinedtext=(BPM) 127.60", "beatsperminute=128"},
        {"wav", "userdefinedtext=(BPM) 127.60", "beatsperminute=128"},
        // exiftool shows numeric text as a number (127.6); the stored text is checked below.
        {"flac", "bpm=127.6", ""},
        {"ogg", "bpm=127.6", ""},
        {"opus", "bpm=127.6", ""},
        {"m4a", "bpm=127.6", "beatsperminute=128"},
    };
    const auto tags = [](const fs::path& file) {
        std::set<std::string> out;
        for (const auto& e : test::exif_entries(file)) {
            const auto [tag, value] = tag_and_value(e);
            out.insert(tag + "=" + value);
        }
        return out;
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto file = test::copy_fixture(c.kind, dir);
        auto track = test::analysed_track(file, "8A", 127.6, 7);
        TagStyle style;
        style.key_notation = TagKeyNotation::OpenKey;
        style.bpm_decimals = true;
        write_tags(track, EnergyTarget::Energy, style);
        auto seen = tags(file);
        EXPECT_TRUE(seen.count("initialkey=1m"));
        EXPECT_TRUE(seen.count(c.decimal_tag));
        if (*c.whole_tag) {
            EXPECT_TRUE(seen.count(c.whole_tag));
        }
        if (std::string(c.kind) == "flac") {
            EXPECT_EQ(test::analysis_view(test::independent_tags(file))["bpm"], std::vector<std::string>{"127.60"});
        }

        style.key_notation = TagKeyNotation::Musical;
        style.bpm_decimals = false;
        write_tags(track, EnergyTarget::Energy, style);
        seen = tags(file);
        EXPECT_TRUE(seen.count("initialkey=Am"));
        EXPECT_FALSE(seen.count(c.decimal_tag)) << "the decimals go when they are not wanted";
        EXPECT_TRUE(seen.count(*c.whole_tag ? c.whole_tag : "bpm=128"));
    }
}

// What the marker replaced is kept in the file and the record, and comes back from either.
TEST(ReplacedByMarker, ComesBackFromTheFileOrTheRecord) {
    TempDir dir;
    for (const std::string kind : {"mp3", "flac", "m4a"}) {
        SCOPED_TRACE(kind);
        const auto file = test::copy_fixture(kind, dir, "Nghệ sĩ." + kind);
        test::seed_foreign_tags(file);
        const Entries seeded = test::exif_entries(file);
        const std::vector<std::string> artists = {"Artist One", "Artist Two"};

        auto track = test::analysed_track(file);
        write_tags(track, EnergyTarget::Artist);
        EXPECT_EQ(track.replaced_by_marker, (ReplacedValues{{"artist", artists}}));
        EXPECT_EQ(read_editable_metadata(file).artist, "Energy: 7");
        // One artist visible: the marker (the stash is a private field DJ programs do not show).
        const Entries marked = test::exif_entries(file);
        EXPECT_EQ(values_of(marked, "artist"), std::vector<std::string>{"Energy: 7"});

        // Another machine: a fresh record, the file's private field restores both artists.
        auto elsewhere = test::analysed_track(file);
        write_tags(elsewhere, EnergyTarget::Energy);
        EXPECT_TRUE(elsewhere.replaced_by_marker.empty());
        EXPECT_EQ(values_of(test::exif_entries(file), "artist"), values_of(seeded, "artist"));
        EXPECT_EQ(read_editable_metadata(file).artist, "Artist One");

        // The private field lost to another tool: the record still knows the artists.
        write_tags(track, EnergyTarget::Artist);
        const std::string stash_key = kind == "mp3"    ? "TXXX:CadenzoLiteArtist"
                                      : kind == "flac" ? "CADENZOLITEARTIST"
                                                       : "----:com.apple.iTunes:CadenzoLiteArtist";
        test::seed_tags(file, {{"remove", {stash_key}}});
        write_tags(track, EnergyTarget::Label);
        EXPECT_EQ(values_of(test::exif_entries(file), "artist"), values_of(seeded, "artist"));
        // FLAC keeps its label under ORGANIZATION, which the label target leaves alone.
        EXPECT_EQ(track.replaced_by_marker,
                  kind == "flac" ? ReplacedValues{} : (ReplacedValues{{"label", {"Real Label"}}}));
    }
}

}  // namespace
}  // namespace sorvana::core
