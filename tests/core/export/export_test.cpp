// The exports are checked as a DJ program reads them: parsed again with an XML reader (and by
// xmllint where installed), their structure, units and encodings validated, and their values
// compared with the records they came from.
#include "core/export/dj_export.h"
#include "core/export/export_internal.h"
#include "core/journal/batch_recorder.h"
#include "core/text/path_text.h"
#include "support/temp_dir.h"

#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace sorvana::core;
using namespace sorvana::test;

namespace {

// One start tag, flattened: its place in the tree is kept as a path of names, so tests can find it
// without walking a tree. The parent itself is not kept, so children are matched to their parents
// by document order.
struct Element {
    std::string path;  // "DJ_PLAYLISTS/COLLECTION/TRACK"
    std::map<std::string, std::string> attributes;
};

// Every element in document order; fails the test on malformed XML.
std::vector<Element> parse(const std::string& xml) {
    std::vector<Element> out;
    QXmlStreamReader r(QString::fromStdString(xml));
    // Holds the names of the elements still open; joined with slashes they give the path of the
    // one just read.
    std::vector<std::string> stack;
    // The reader also reports its end after an error, so malformed input stops the loop and is
    // reported below rather than looping on.
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            stack.push_back(r.name().toString().toStdString());
            Element e;
            for (const auto& part : stack) e.path += (e.path.empty() ? "" : "/") + part;
            for (const auto& a : r.attributes()) e.attributes[a.name().toString().toStdString()] = a.value().toString().toStdString();
            // Added at the start tag, so a parent comes before its children and the root is
            // element 0.
            out.push_back(std::move(e));
        } else if (r.isEndElement()) {
            stack.pop_back();
        }
    }
    // This does not stop the test, and the elements read so far are still returned. Callers
    // therefore assert that the list is not empty before using its first entry.
    EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
    return out;
}

// Takes the full path, not an ending: the playlist's TRACK entries share a name with those of the
// collection but are not returned with them.
std::vector<Element> select(const std::vector<Element>& all, const std::string& path) {
    std::vector<Element> out;
    for (const auto& e : all)
        if (e.path == path) out.push_back(e);
    return out;
}

// The pattern is anchored at both ends, so it has to cover the whole text and not just a part of
// it.
bool matches(const std::string& text, const char* pattern) {
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(QString::fromStdString(text)).hasMatch();
}

// Builds a fully analysed track whose texts hold characters XML must escape: an ampersand, angle
// brackets and double quotes. The path, code and BPM vary, and the remaining values are the
// constants the tests expect back.
ExportTrack track(const std::filesystem::path& path, const std::string& camelot, double bpm) {
    ExportTrack t;
    t.record = TrackResult(path);
    t.record.status = TrackStatus::Analysed;
    t.record.bpm = bpm;
    t.record.camelot = camelot;
    t.record.energy = 7;
    t.record.duration = 245.6;
    t.record.quality.codec = "MP3";
    t.record.quality.bitrate = 320000;
    t.record.quality.sample_rate = 44100;
    t.record.quality.duration = 245.55;
    t.record.grid_first_downbeat = 0.512;
    t.record.grid_bpm = bpm;
    // The first segment starts at the downbeat with the track's own BPM and the second changes
    // tempo at 92.418 seconds, so one track must give two tempo entries.
    t.record.grid_segments = {{0.512, bpm, 4}, {92.418, 130.5, 4}};
    t.title = "Hãy Trao Cho Anh";
    t.artist = "Sơn Tùng M-TP & Snoop <Dogg>";
    t.album = "Đĩa \"đơn\"";
    t.genre = "V-Pop";
    t.comment = "bản gốc";
    t.size_bytes = 9'876'543;
    return t;
}

// The paths mix spaces, accents, Japanese and characters with a meaning in a URI, such as #, %, ;
// and ?. An encoder that misses one of them fails the location checks.
std::vector<ExportTrack> sample_tracks() {
    return {track("/home/dj/Nhạc của tôi/Sơn Tùng - Hãy Trao Cho Anh #1 (50%).mp3", "8A", 128.25),
            track("/home/dj/Música/Ñandú & Café;x=1?.flac", "8B", 100.0),
            track("/home/dj/日本/東京 夜.m4a", "12B", 174.0)};
}

// A failed check names the file: xmllint parses it as an independent reader.
void expect_well_formed_by_xmllint(const std::filesystem::path& file) {
    // The check is skipped without a message where the tool is not installed, so the test still
    // passes there on the Qt reader alone.
    if (!std::filesystem::exists("/usr/bin/xmllint")) return;
    std::string out, err;
    EXPECT_EQ(run_program("/usr/bin/xmllint", {"--noout", file.string()}, &out, &err), 0) << err;
}

}  // namespace

TEST(RekordboxXml, StructureUnitsEncodingsAndValues) {
    TempDir dir;
    const auto tracks = sample_tracks();
    // The subfolder is not created here, so write_export has to make it, with a name outside
    // ASCII.
    const auto file = dir / "xuất" / "rekordbox.xml";
    write_export(file, ExportFormat::RekordboxXml, tracks, "Tối thứ Bảy");
    // No temporary file may be left beside the finished export.
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
    expect_well_formed_by_xmllint(file);
    const auto all = parse(read_file(file));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].path, "DJ_PLAYLISTS");
    EXPECT_EQ(select(all, "DJ_PLAYLISTS/PRODUCT").size(), 1u);
    const auto collection = select(all, "DJ_PLAYLISTS/COLLECTION");
    ASSERT_EQ(collection.size(), 1u);
    EXPECT_EQ(collection[0].attributes.at("Entries"), "3");

    const auto entries = select(all, "DJ_PLAYLISTS/COLLECTION/TRACK");
    ASSERT_EQ(entries.size(), tracks.size());
    // The expected names for the sample codes in order: 8A is A minor, 8B is C major and 12B is E
    // major.
    const char* tonality[] = {"Am", "C", "E"};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& a = entries[i].attributes;
        const ExportTrack& t = tracks[i];
        // Track numbers start at 1 and follow the input order; the playlist below refers to tracks
        // by these numbers.
        EXPECT_EQ(a.at("TrackID"), std::to_string(i + 1));
        EXPECT_EQ(a.at("Name"), t.title);
        EXPECT_EQ(a.at("Artist"), t.artist);
        EXPECT_EQ(a.at("Album"), t.album);
        EXPECT_EQ(a.at("Genre"), t.genre);
        // The energy has no attribute of its own in these checks; it is put in front of the
        // track's comment.
        EXPECT_EQ(a.at("Comments"), "Energy 7 - bản gốc");
        // Both durations of the sample, 245.6 and 245.55 seconds, round up to 246, where cutting
        // the fraction would give 245.
        EXPECT_EQ(a.at("TotalTime"), "246") << "whole seconds";
        EXPECT_TRUE(matches(a.at("AverageBpm"), R"(\d+\.\d\d)")) << a.at("AverageBpm");
        // The sample BPMs have at most two decimals, so the written text reads back as the same
        // value; one with three would not.
        EXPECT_DOUBLE_EQ(std::stod(a.at("AverageBpm")), *t.record.bpm);
        EXPECT_EQ(a.at("BitRate"), "320") << "kbps";
        EXPECT_EQ(a.at("SampleRate"), "44100");
        EXPECT_EQ(a.at("Size"), "9876543");
        EXPECT_EQ(a.at("Tonality"), tonality[i]);
        // A percent-encoded URI of only unreserved characters, which decodes to the path.
        const std::string& location = a.at("Location");
        EXPECT_TRUE(matches(location, R"(file://localhost/[A-Za-z0-9\-._~/%]+)")) << location;
        // The host is cut off but the slash after it stays, so the decoded rest is an absolute
        // path that can be compared directly.
        const std::string encoded = location.substr(std::string("file://localhost").size());
        EXPECT_EQ(QUrl::fromPercentEncoding(QByteArray::fromStdString(encoded)).toStdString(), path_text(t.record.path));
    }
    // One TEMPO per grid segment, in the entry's own order.
    std::vector<Element> tempos;
    for (const auto& e : all)
        if (e.path == "DJ_PLAYLISTS/COLLECTION/TRACK/TEMPO") tempos.push_back(e);
    // Three tracks with two grid segments each. The first two entries belong to the first track
    // because the list is in document order.
    ASSERT_EQ(tempos.size(), 6u);
    EXPECT_EQ(tempos[0].attributes.at("Inizio"), "0.512");
    EXPECT_EQ(tempos[0].attributes.at("Bpm"), "128.25");
    EXPECT_EQ(tempos[0].attributes.at("Metro"), "4/4");
    EXPECT_EQ(tempos[0].attributes.at("Battito"), "1");
    EXPECT_EQ(tempos[1].attributes.at("Inizio"), "92.418");
    EXPECT_EQ(tempos[1].attributes.at("Bpm"), "130.50");

    const auto playlist = select(all, "DJ_PLAYLISTS/PLAYLISTS/NODE/NODE");
    ASSERT_EQ(playlist.size(), 1u);
    EXPECT_EQ(playlist[0].attributes.at("Name"), "Tối thứ Bảy");
    EXPECT_EQ(playlist[0].attributes.at("Type"), "1");
    EXPECT_EQ(playlist[0].attributes.at("Entries"), "3");
    // The playlist holds references, not copies: the third entry points to the track with number 3
    // in the collection.
    const auto keys = select(all, "DJ_PLAYLISTS/PLAYLISTS/NODE/NODE/TRACK");
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[2].attributes.at("Key"), "3");
}

TEST(TraktorNml, StructureUnitsEncodingsAndValues) {
    TempDir dir;
    const auto tracks = sample_tracks();
    const auto file = dir / "collection.nml";
    write_export(file, ExportFormat::TraktorNml, tracks, "Tối thứ Bảy");
    expect_well_formed_by_xmllint(file);
    const auto all = parse(read_file(file));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].path, "NML");
    const auto entries = select(all, "NML/COLLECTION/ENTRY");
    ASSERT_EQ(entries.size(), 3u);
    const auto locations = select(all, "NML/COLLECTION/ENTRY/LOCATION");
    const auto infos = select(all, "NML/COLLECTION/ENTRY/INFO");
    const auto tempos = select(all, "NML/COLLECTION/ENTRY/TEMPO");
    const auto keys = select(all, "NML/COLLECTION/ENTRY/MUSICAL_KEY");
    // The lists are taken separately and later read with one index, so the size checks must come
    // first. They guarantee one of each per entry and keep the indexing in range.
    const auto cues = select(all, "NML/COLLECTION/ENTRY/CUE_V2");
    ASSERT_EQ(locations.size(), 3u);
    ASSERT_EQ(infos.size(), 3u);
    ASSERT_EQ(tempos.size(), 3u);
    ASSERT_EQ(keys.size(), 3u);
    ASSERT_EQ(cues.size(), 3u);
    // Major keys count semitones up from C, and minor keys follow twelve later: E major is 4, and
    // A minor is 12 + 9 = 21.
    const char* key_values[] = {"21", "0", "4"};  // A minor, C major, E major
    for (std::size_t i = 0; i < 3; ++i) {
        const ExportTrack& t = tracks[i];
        EXPECT_EQ(entries[i].attributes.at("TITLE"), t.title);
        EXPECT_EQ(entries[i].attributes.at("ARTIST"), t.artist);
        const auto& loc = locations[i].attributes;
        EXPECT_TRUE(loc.at("DIR").starts_with("/:") && loc.at("DIR").ends_with("/:")) << loc.at("DIR");
        // Volume, folder and file name are joined and each "/:" is turned back into "/", so
        // "/:home/:dj/:" becomes "/home/dj/". Every replacement removes one colon, which is why
        // the loop ends.
        std::string rebuilt = loc.at("VOLUME") + loc.at("DIR") + loc.at("FILE");
        for (std::size_t p; (p = rebuilt.find("/:")) != std::string::npos;) rebuilt.replace(p, 2, "/");
        EXPECT_EQ(rebuilt, path_text(t.record.path));
        // The same bitrate is written in other units than in the Rekordbox file, where it is 320.
        EXPECT_EQ(infos[i].attributes.at("BITRATE"), "320000") << "bits per second";
        EXPECT_EQ(infos[i].attributes.at("PLAYTIME"), "246");
        // A kilobyte here is 1024 bytes: 9876543 / 1024 is about 9645.06. Dividing by 1000 would
        // give 9877.
        EXPECT_EQ(infos[i].attributes.at("FILESIZE"), "9645") << "kilobytes";
        EXPECT_EQ(infos[i].attributes.at("COMMENT"), "Energy 7 - bản gốc");
        EXPECT_DOUBLE_EQ(std::stod(tempos[i].attributes.at("BPM")), *t.record.bpm);
        EXPECT_EQ(tempos[i].attributes.at("BPM_QUALITY"), "100.000000");
        EXPECT_EQ(keys[i].attributes.at("VALUE"), key_values[i]);
        EXPECT_EQ(cues[i].attributes.at("TYPE"), "4");
        // The record holds the first downbeat in seconds, so 0.512 is written as 512.
        EXPECT_DOUBLE_EQ(std::stod(cues[i].attributes.at("START")), 512.0) << "milliseconds";
    }
    const auto node = select(all, "NML/PLAYLISTS/NODE/SUBNODES/NODE");
    ASSERT_EQ(node.size(), 1u);
    EXPECT_EQ(node[0].attributes.at("NAME"), "Tối thứ Bảy");
    const auto primary = select(all, "NML/PLAYLISTS/NODE/SUBNODES/NODE/PLAYLIST/ENTRY/PRIMARYKEY");
    ASSERT_EQ(primary.size(), 3u);
    // The key has to use the same "/:" separators as the location, as the playlist finds its
    // tracks by path and not by number.
    EXPECT_EQ(primary[0].attributes.at("KEY"), "/:home/:dj/:Nhạc của tôi/:Sơn Tùng - Hãy Trao Cho Anh #1 (50%).mp3");
}

// Moves list every renamed record once (CSV quoting for names with commas or quotes); a record
// without a grid or key still exports, without those elements; a missing file keeps its name.
TEST(DjExport, MovesTracksWithoutAnalysisAndFailures) {
    // The new name holds both a comma and quotes, so the field is quoted and each inner quote
    // doubled. The old path needs neither and stays bare.
    TrackResult moved("/nhạc/mới, \"bản\" 2.mp3");
    moved.original_path = "/nhạc/cũ.mp3";
    TrackResult same("/nhạc/giữ.mp3");
    same.original_path = same.path;
    TrackResult never("/nhạc/chưa.mp3");
    // With no original path there is nothing to compare, so this record is left out just like the
    // one whose two paths are equal.
    never.original_path.reset();
    EXPECT_EQ(moves_csv({moved, same, never}), "old_path,new_path\n/nhạc/cũ.mp3,\"/nhạc/mới, \"\"bản\"\" 2.mp3\"\n");

    // The file does not exist, so no tags can be read: the title falls back to the file name
    // without its extension, and the size stays empty.
    ExportTrack bare = export_track(TrackResult("/không/có/Bài hát.mp3"));
    EXPECT_EQ(bare.title, "Bài hát");
    EXPECT_FALSE(bare.size_bytes);
    const auto all = parse(rekordbox_xml({bare}, "x"));
    const auto entries = select(all, "DJ_PLAYLISTS/COLLECTION/TRACK");
    ASSERT_EQ(entries.size(), 1u);
    // Unknown values are left out rather than written as zero or as empty text, which a reader
    // could take for real data.
    EXPECT_FALSE(entries[0].attributes.contains("AverageBpm"));
    EXPECT_FALSE(entries[0].attributes.contains("Tonality"));
    EXPECT_TRUE(select(all, "DJ_PLAYLISTS/COLLECTION/TRACK/TEMPO").empty());
    EXPECT_TRUE(select(parse(traktor_nml({bare}, "x")), "NML/COLLECTION/ENTRY/CUE_V2").empty());

    EXPECT_EQ(export_format_from_text("traktor-nml"), ExportFormat::TraktorNml);
    EXPECT_EQ(export_format_text(ExportFormat::Moves), "moves");
    EXPECT_FALSE(export_format_from_text("serato"));

    TempDir dir;
    // A plain file stands where the export needs a folder, so the folder cannot be created and the
    // write must throw.
    write_file(dir / "blocker", "x");
    EXPECT_THROW(write_export(dir / "blocker" / "out.xml", ExportFormat::RekordboxXml, {bare}), std::runtime_error);
}

// The journal's renames chain into one move per file, oldest first; a file renamed back makes
// none; the records add what the journal does not know.
TEST(DjExport, MovesFromTheJournal) {
    TempDir dir;
    const auto folder = dir / "journal";
    const auto a = dir / "Bài A.mp3", b = dir / "8A - Bài A.mp3", c = dir / "8A - 128 - Bài A.mp3";
    const auto d = dir / "Bài D.mp3", e = dir / "Bài E.mp3";
    write_file(a, "a");
    write_file(d, "d");
    // Each call records one rename in a batch of its own, so the links of a chain lie in different
    // batches. The file is really moved while the batch is still open, after the rename has been
    // recorded.
    auto rename = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
        journal::BatchRecorder batch(folder, journal::BatchCommand::Rename, "đổi tên");
        batch.record_rename(from, to);
        std::filesystem::rename(from, to);
    };
    // The two chains are interleaved on purpose: A goes to B and on to C, while D goes to E and
    // back. Joining neighbouring entries alone would not be enough.
    rename(a, b);
    rename(d, e);
    rename(b, c);
    rename(e, d);
    const auto moves = journal_moves(folder);
    // The middle name B disappears and the round trip of D cancels out, leaving the single move
    // from A to C.
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0], (FileMove{a, c}));

    TrackResult renamed(c), elsewhere(dir / "Khác mới.mp3");
    // The record says B to C and the journal says A to C. The journal's earlier start wins, since
    // A is the name an outside program would still know.
    renamed.original_path = b;  // the history knew only the last step
    elsewhere.original_path = dir / "Khác cũ.mp3";
    EXPECT_EQ(record_moves({renamed, elsewhere}, moves),
              (std::vector<FileMove>{{a, c}, {dir / "Khác cũ.mp3", dir / "Khác mới.mp3"}}));
    // The journal's move to C is dropped here because no exported record lies at C; what remains
    // is the record's own move.
    EXPECT_TRUE(record_moves({elsewhere}, moves).size() == 1u) << "only moves ending at the exported files";
    // A journal folder that does not exist means no moves, not an error.
    EXPECT_TRUE(journal_moves(dir / "không có").empty());
}
