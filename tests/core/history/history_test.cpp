/*
 * Checks that track records survive being saved to a JSON history and read back, and that old,
 * damaged or odd files give a predictable result. The tests build records with analysed_track or
 * raw JSON with history_with, put the file in a temporary folder and compare what the loader
 * returns. load_history gives an empty list for a damaged file, while read_history returns the
 * tracks it could still read together with a damaged flag. Whether a track's audio file exists
 * decides the status it loads with, so tests that expect a stored status to survive create that
 * file first. The JSON reader and the number readers underneath are also tested directly.
 */
#include "core/history/history.h"
#include "core/history/history_values_internal.h"
#include "core/models/user_error.h"
#include "support/scoped_locale.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace sorvana::core;
using sorvana::test::read_file;
using sorvana::test::TempDir;
using sorvana::test::write_file;

namespace {

// Builds a record with nearly every field set to a non-default value, so a field that is lost on
// saving or loading shows up when whole records are compared. A field added to TrackResult should
// get a value here too, or the round trip proves nothing about it.
TrackResult analysed_track(const std::filesystem::path& p) {
    TrackResult t(p);
    // The round-trip test never creates this file, yet expects the record back unchanged: a
    // missing original must not affect the status, which depends on path alone.
    t.original_path = p.parent_path() / "gốc.mp3";
    t.status = TrackStatus::Analysed;
    t.bpm = 128.25;
    t.bpm_type = BpmType::Transition;
    t.bpm_min = 124.0;
    t.bpm_max = 130.5;
    t.bpm_transition_at = 92.4;
    t.grid_confidence = 0.873;
    t.time_signature = Meter::Uncertain;
    t.bpm_note = "Nhịp đổi ở 1:32";
    t.musical_key = "A Minor";
    t.camelot = "8A";
    t.energy = 7;
    t.duration = 245.3;
    t.confidence = 0.612;
    t.key_ambiguous = true;
    t.analysis_engine_version = "2.5.0";
    t.error = "";
    t.added_at = 1765000000.25;
    t.features = {{"rms_mean", 0.125}, {"onset_rate", 3.0}};
    t.grid_first_downbeat = 0.512;
    t.grid_bpm = 124.0;
    t.grid_segments = {{0.512, 124.0, 4}, {92.418, 130.5, 4}};
    t.waveform_peaks.assign(WAVEFORM_PEAK_COUNT, 0);
    // The cast keeps the product modulo 256, so the values wrap instead of growing: index 36 gives
    // 252 and index 37 gives 259 - 256 = 3. Bytes from the whole range therefore pass through the
    // text encoding of the peaks.
    for (std::size_t i = 0; i < t.waveform_peaks.size(); ++i) t.waveform_peaks[i] = static_cast<std::uint8_t>(i * 7);
    t.quality = AudioQuality::make("MP3", 320000, 44100, {}, 2, 245.29, false, QualityState::Valid);
    return t;
}

// The version is pasted in as raw JSON, not as a quoted string, so a caller can pass 4, 4.5, null
// or, with its own quotes, "4". The tracks text must likewise be complete JSON, and neither
// argument is escaped.
std::string history_with(const std::string& tracks_json, const std::string& version = "4") {
    return "{\"version\": " + version + ", \"tracks\": " + tracks_json + "}";
}

}  // namespace

TEST(History, RoundTripKeepsEveryField) {
    TempDir dir;
    auto music = dir / "Nhạc của tôi";
    std::filesystem::create_directories(music);
    auto a = music / "Sơn Tùng - Hãy Trao Cho Anh.mp3";
    write_file(a, "x");
    TrackResult full = analysed_track(a);
    TrackResult fresh(music / "bài mới.flac");
    // Without a file on disk this track would load as missing, not as waiting for analysis.
    write_file(fresh.path, "x");
    fresh.original_path = fresh.path;
    fresh.status = TrackStatus::Pending;

    auto file = dir / "sub" / "deeper" / "history.json";  // missing folders are created
    save_history(file, {full, fresh});
    auto back = load_history(file);
    ASSERT_EQ(back.size(), 2u);
    // Compares whole records, so the doubles must be written with enough digits to read back as
    // exactly the same values.
    EXPECT_EQ(back[0], full);
    EXPECT_EQ(back[1].path, fresh.path);
    EXPECT_EQ(state_text(back[1].status), "Chờ phân tích");
    EXPECT_EQ(back[1].added_at, fresh.added_at);
    // Saving goes through a temporary file beside the target, and a successful save must not leave
    // it behind.
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

    std::string text = read_file(file);
    EXPECT_NE(text.find("Sơn Tùng"), std::string::npos) << "non-ASCII written as UTF-8, not escaped";
    EXPECT_NE(text.find("\n  \"tracks\": [\n    {"), std::string::npos) << "two-space indentation";
    EXPECT_NE(text.find("\"saved_at\": \""), std::string::npos);
    EXPECT_NE(text.find("+00:00\""), std::string::npos);
    // Searching backwards from position 0 can only match at the very start, so this requires the
    // version to be the first key.
    EXPECT_NE(text.rfind("{\n  \"version\": 5,", 0), std::string::npos);

    // The keys of the first track and of its quality object, in the file's order.
    std::vector<std::string> track_keys, quality_keys;
    // Cuts the text at the first closing brace indented by exactly four spaces, which ends the
    // first track. Objects nested in that track close at a deeper indentation and do not match.
    std::istringstream lines(text.substr(0, text.find("\n    },")));
    for (std::string line; std::getline(lines, line);) {
        // Takes the text between the first quote and the first quote followed by a colon: with
        // quotes at 6 and 11, "path" is the 11 - 6 - 1 = 4 characters from 7. On a line without
        // quotes both searches give npos, the start wraps to 0 and the whole line is taken, which
        // neither test below accepts.
        const std::string key = line.substr(line.find('"') + 1, line.find("\":") - line.find('"') - 1);
        // Indentation tells the levels apart: six spaces before the quote is a key of the track,
        // eight is a key of an object inside it. Features also has keys at eight spaces, so those
        // count only while the latest track key is quality.
        if (line.rfind("      \"", 0) == 0) track_keys.push_back(key);
        else if (line.rfind("        \"", 0) == 0 && track_keys.back() == "quality") quality_keys.push_back(key);
    }
    // The order is part of the check, so moving a field in the writer fails here even though the
    // file would load the same.
    EXPECT_EQ(track_keys, (std::vector<std::string>{"path", "original_path", "status", "bpm", "bpm_type", "bpm_min",
                                                    "bpm_max", "bpm_transition_at", "grid_confidence", "time_signature",
                                                    "bpm_note", "musical_key", "camelot", "energy", "duration",
                                                    "confidence", "key_ambiguous", "analysis_engine_version", "error",
                                                    "grid_first_downbeat", "grid_bpm", "grid_segments",
                                                    "waveform_peaks", "added_at", "features", "quality"}));
    EXPECT_EQ(quality_keys, (std::vector<std::string>{"codec", "bitrate", "sample_rate", "bit_depth", "channels",
                                                      "duration", "lossless", "state", "error"}));
}

TEST(History, ValuesAMarkerReplacedAreAnOptionalField) {
    TempDir dir;
    TrackResult t = analysed_track(dir / "a.mp3");
    t.replaced_by_marker = {{"artist", {"Artist One", "Bùi Anh"}}, {"label", {"Real Label"}}};
    const auto file = dir / "history.json";
    save_history(file, {t, analysed_track(dir / "b.mp3")});
    const std::string text = read_file(file);
    // The first and last occurrence coincide only if the key appears no more than once, although
    // two tracks were saved. That it appears at all follows from the values read back below.
    EXPECT_EQ(text.find("replaced_by_marker"), text.rfind("replaced_by_marker")) << "written only where it holds values";
    const auto back = load_history(file);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].replaced_by_marker, t.replaced_by_marker);
    EXPECT_TRUE(back[1].replaced_by_marker.empty());

    // Values of the wrong kind are left out; the rest of the entry loads.
    write_file(file, history_with(R"([{"path": "/m/a.mp3", "replaced_by_marker": {"artist": [1, "Kept"], "label": "x"}},
                                       {"path": "/m/b.mp3", "replaced_by_marker": ["artist"]}])"));
    const auto odd = load_history(file);
    ASSERT_EQ(odd.size(), 2u);
    // The number 1 is dropped from the artist list while its neighbour stays. The label is a plain
    // string where a list is expected, so the whole key goes.
    EXPECT_EQ(odd[0].replaced_by_marker, (ReplacedValues{{"artist", {"Kept"}}}));
    EXPECT_TRUE(odd[1].replaced_by_marker.empty());
}

// Histories before the grid load as they were; a grid that cannot be read is dropped alone.
TEST(History, GridMigrationAndUnreadableGrids) {
    TempDir dir;
    auto a = dir / "Bài hát.mp3";
    write_file(a, "x");
    TrackResult without_grid = analysed_track(a);
    // The grid and the peaks are cleared because a version-4 file loads without them; left in
    // place, the comparison with the loaded record would fail.
    without_grid.grid_first_downbeat.reset();
    without_grid.grid_bpm.reset();
    without_grid.grid_segments.clear();
    without_grid.waveform_peaks.clear();
    auto file = dir / "history.json";
    save_history(file, {without_grid});
    std::string text = read_file(file);
    // Turns the saved file into a version-4 one by replacing exactly the 12 characters of the key,
    // colon, space and digit. Both texts have the same length, so the rest of the file is
    // untouched.
    text.replace(text.find("\"version\": 5"), 12, "\"version\": 4");
    write_file(file, text);
    auto back = load_history(file);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], without_grid) << "a version-4 record loads unchanged";

    // An object left open on purpose: it ends after a comma, and the fields of each case supply
    // the remaining keys and the closing brace.
    const std::string entry = R"({"path": ")" + path_text(a) + R"(", "bpm": 124.0, "grid_first_downbeat": 0.5, "grid_bpm": 124.0, )";
    // The last two members are the numbers of segments and peaks expected after loading. One bad
    // segment empties the whole list: starts of 9.0 then 1.0 give 0 segments, not 1. The readable
    // case still expects 0 peaks, because its four base64 characters hold just three bytes.
    struct Case {
        const char* name;
        std::string fields;
        std::size_t segments;
        std::size_t peaks;
    } cases[] = {
        {"readable", R"("grid_segments": [{"start": 0.5, "bpm": 124.0, "beats_per_bar": 4}], "waveform_peaks": "AAEC"})", 1, 0},
        {"segments not rising", R"("grid_segments": [{"start": 9.0, "bpm": 124, "beats_per_bar": 4}, {"start": 1.0, "bpm": 120, "beats_per_bar": 4}]})", 0, 0},
        {"segment without tempo", R"("grid_segments": [{"start": 0.5, "beats_per_bar": 4}]})", 0, 0},
        {"peaks not base64", R"("grid_segments": "x", "waveform_peaks": "%%%"})", 0, 0},
    };
    for (const Case& c : cases) {
        write_file(file, history_with("[" + entry + c.fields + "]", "5"));
        auto loaded = load_history(file);
        ASSERT_EQ(loaded.size(), 1u) << c.name;
        EXPECT_EQ(loaded[0].grid_segments.size(), c.segments) << c.name;
        EXPECT_EQ(loaded[0].waveform_peaks.size(), c.peaks) << c.name << " (only full-length peaks are kept)";
        // The first downbeat is read on its own, so it survives even when the segments or peaks
        // beside it are dropped.
        EXPECT_EQ(loaded[0].grid_first_downbeat, std::optional<double>(0.5)) << c.name;
    }
    // A version-4 file written by a program that knew no grid keeps none of such keys.
    write_file(file, history_with("[" + entry + R"("grid_segments": []}])", "4"));
    const auto old = load_history(file);
    ASSERT_EQ(old.size(), 1u) << read_file(file);
    EXPECT_FALSE(old[0].grid_first_downbeat.has_value());
}

TEST(History, DamagedFilesGiveAnEmptyList) {
    TempDir dir;
    // The version rules differ by type: the string "4.5" makes the file unreadable, although the
    // number 4.5 is accepted in VersionRulesAndMigration. The 200000 opening brackets check that
    // deep nesting is refused, since a reader recursing without a limit would exhaust the stack.
    const std::string cases[] = {
        "",
        "not json",
        "null",
        "[]",
        "{\"version\": 4}",
        "{\"version\": 4, \"tracks\": {}}",
        "{\"version\": \"four\", \"tracks\": []}",
        "{\"version\": \"4.5\", \"tracks\": [{\"path\": \"/a\"}]}",
        std::string(200000, '['),
        "{\"tracks\": [" + std::string(100000, '{'),
    };
    int i = 0;
    for (const auto& c : cases) {
        auto f = dir / ("h" + std::to_string(i++) + ".json");
        write_file(f, c);
        // Shows no more than the first 60 bytes on failure, because some inputs are hundreds of
        // kilobytes long.
        EXPECT_TRUE(load_history(f).empty()) << c.substr(0, 60);
    }
    EXPECT_TRUE(load_history(dir / "missing.json").empty());
    EXPECT_TRUE(load_history(dir.path()).empty()) << "a folder is not a history file";
}

// Every fault an editor, a full disk or a crash leaves in a 30-track history: the loader reads
// what it can and says the file was damaged, so that the window keeps it aside before saving.
TEST(History, DamagedFilesAreReadAsFarAsTheyGo) {
    TempDir dir;
    std::vector<TrackResult> library;
    for (int i = 0; i < 30; ++i) {
        library.push_back(analysed_track(dir / ("bài " + std::to_string(i) + ".mp3")));
        write_file(library.back().path, "x");
    }
    save_history(dir / "good.json", library);
    const std::string good = read_file(dir / "good.json");
    // Offsets of the names of tracks 10 and 29, counted from 0, so exactly 10 and 29 complete
    // tracks come before them. The expected counts of the cases follow from this.
    const std::size_t tenth = good.find("bài 10.mp3");
    const std::size_t last = good.find("bài 29.mp3");
    std::string bad_path = good;
    // In UTF-8 the name begins with four bytes, since "à" takes two, and three bytes replace them.
    // The space before the 3 keeps the search from matching track 13 or 23.
    bad_path.replace(good.find("bài 3.mp3"), 4, "b\xe0i");  // Latin-1 "à" in one path
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t tracks;
        bool damaged;
    };
    // Damage and track count are independent. A lost ending can leave all 30 tracks and still
    // count as damage, while an empty file gives no tracks and does not. The hole overwrites 4096
    // bytes without changing the length. The UTF-16 text needs its explicit size of 6, because a
    // plain C string would end at its first zero byte.
    const Case cases[] = {
        {"intact", good, 30, false},
        {"with a byte-order mark", "\xEF\xBB\xBF" + good, 30, false},
        {"a path that is not UTF-8", bad_path, 30, false},
        {"cut short by one byte", good.substr(0, good.size() - 2), 30, true},
        {"one bad byte", good.substr(0, last) + "\"" + good.substr(last), 29, true},
        {"a hole of zero bytes", good.substr(0, tenth) + std::string(4096, '\0') + good.substr(tenth + 4096), 10, true},
        {"version four", "{\"version\": \"four\"," + good.substr(good.find("\"saved_at\"")), 0, true},
        {"UTF-16", std::string("\xFF\xFE{\0\"\0", 6), 0, true},
        {"foreign JSON", "[1, 2]", 0, true},
        {"empty", "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "history.json", c.bytes);
        const HistoryReading reading = read_history(dir / "history.json");
        EXPECT_EQ(reading.tracks.size(), c.tracks);
        EXPECT_EQ(reading.damaged, c.damaged);
        if (!reading.tracks.empty()) {
            // The faults that leave any tracks lie behind the first one, so it must come back
            // complete and not merely be counted.
            EXPECT_EQ(reading.tracks[0], library[0]);
        }
        // The two loaders differ here: with one bad byte read_history returns 29 tracks, but
        // load_history returns none, so its caller never takes a partial list for the full one.
        EXPECT_EQ(load_history(dir / "history.json").size(), c.damaged ? 0u : c.tracks);
    }
    write_file(dir / "history.json", bad_path);
    const auto with_bad_path = read_history(dir / "history.json").tracks;
    ASSERT_EQ(with_bad_path.size(), 30u);
    EXPECT_EQ(path_text(with_bad_path[3].path.filename()), "b\xe0i 3.mp3") << "the bytes are kept";
}

// A file name that is not UTF-8 (Latin-1 from an older system) is stored with its bytes as the
// escapes \udc80…\udcff and comes back as the same path: the track is found at the next start.
TEST(History, NamesThatAreNotUtf8RoundTrip) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX names";
#else
    TempDir dir;
    // On POSIX a path built from a narrow string keeps its bytes as they are, so the single byte
    // E9 reaches the file system unconverted.
    const auto latin1 = dir.path() / std::filesystem::path(std::string("Caf\xe9 del Mar.mp3"));
    write_file(latin1, "x");
    TrackResult t = analysed_track(latin1);
    t.original_path = dir.path() / std::filesystem::path(std::string("\xc0 l'origine.mp3"));
    save_history(dir / "history.json", {t});
    const std::string text = read_file(dir / "history.json");
    // Each byte that is not valid UTF-8 is written as 0xDC00 plus its value: E9 becomes udce9. The
    // saved file thus stays valid JSON, and the reader can turn the escape back into the byte.
    EXPECT_NE(text.find("Caf\\udce9 del Mar.mp3"), std::string::npos) << text;
    const auto back = load_history(dir / "history.json");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].path, latin1);
    EXPECT_EQ(back[0].original_path, t.original_path);
    EXPECT_EQ(back[0].status, TrackStatus::Analysed) << "found, not missing";
    // Other escapes read as before: a lone surrogate outside the byte range is U+FFFD.
    EXPECT_EQ(parse_json("\"\\udc41\\ud800\"")->text, "\xEF\xBF\xBD\xEF\xBF\xBD");
#endif
}

TEST(History, DamagedHistoryIsKeptAsideNeverOverwritten) {
    TempDir dir;
    const auto file = dir / "history.json";
    std::vector<std::filesystem::path> asides;
    // Two rounds more than the number of files kept, so the pruning of old ones has to happen
    // twice.
    for (int i = 0; i < DAMAGED_HISTORIES_KEPT + 2; ++i) {
        write_file(file, "damaged " + std::to_string(i));
        // Only picks a free name; the file is moved by keep_damaged_history. The name has to be
        // requested anew in each round, after the previous file has taken its own.
        asides.push_back(damaged_history_name(file));
        EXPECT_EQ(asides.back().parent_path(), dir.path());
        EXPECT_TRUE(path_text(asides.back().filename()).starts_with("history.json.damaged-")) << asides.back();
        keep_damaged_history(file, asides.back());
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(read_file(asides.back()), "damaged " + std::to_string(i)) << "a fresh name every time";
    }
    for (std::size_t i = 0; i < asides.size(); ++i) {
        // The list has two more names than are kept, so indexes 0 and 1, the oldest, must be gone
        // and the others must remain.
        EXPECT_EQ(std::filesystem::exists(asides[i]), i >= asides.size() - DAMAGED_HISTORIES_KEPT) << i;
    }
    // A name taken meanwhile is never replaced.
    write_file(file, "newest");
    const auto aside = damaged_history_name(file);
    write_file(aside, "someone else's");
    // Between choosing the name and moving the file, something else took the name. The move must
    // then fail and leave both files with their contents, as the next two checks confirm.
    EXPECT_THROW(keep_damaged_history(file, aside), UserError);
    EXPECT_EQ(read_file(aside), "someone else's");
    EXPECT_EQ(read_file(file), "newest");
    // With no history to move there is nothing to lose, so a missing source is not an error.
    EXPECT_NO_THROW(keep_damaged_history(dir / "gone.json", dir / "gone.json.damaged-x"));
}

TEST(History, VersionRulesAndMigration) {
    TempDir dir;
    auto present = dir / "có thật.mp3";
    write_file(present, "x");
    std::string entry = "[{\"path\": \"" + present.string() +
                        "\", \"camelot\": \"8A\", \"musical_key\": \"A Minor\", \"bpm\": 128, \"confidence\": 0.5, "
                        "\"status\": \"Đã phân tích\"}]";
    struct Case {
        std::string version;
        bool migrated;
    };
    // Versions below 2 are migrated, and null counts as one of them. The fraction matters at the
    // border: 1.9 is migrated, 2 is not. A quoted whole number is read like the number itself.
    const Case cases[] = {{"4", false}, {"\"4\"", false}, {"4.5", false}, {"2", false},
                          {"1", true},  {"1.9", true},    {"null", true}};
    for (const auto& c : cases) {
        auto f = dir / "h.json";
        write_file(f, history_with(entry, c.version));
        auto back = load_history(f);
        ASSERT_EQ(back.size(), 1u) << c.version;
        EXPECT_EQ(back[0].bpm, 128.0);
        if (c.migrated) {
            // The migration discards the key, its Camelot code and the confidence and asks for a
            // new key analysis, but keeps the tempo.
            EXPECT_EQ(state_text(back[0].status), "Cần phân tích lại key") << c.version;
            EXPECT_EQ(back[0].camelot, "");
            EXPECT_EQ(back[0].musical_key, "");
            EXPECT_FALSE(back[0].confidence);
        } else {
            EXPECT_EQ(back[0].camelot, "8A") << c.version;
            EXPECT_EQ(back[0].confidence, 0.5);
        }
    }
    // Without a version the file counts as version 0; a missing file wins over the migration.
    auto f = dir / "old.json";
    write_file(f, "{\"tracks\": [{\"path\": \"/nowhere/x.mp3\", \"camelot\": \"8A\", \"bpm\": 128}]}");
    auto back = load_history(f);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(state_text(back[0].status), "Không tìm thấy file");
    EXPECT_EQ(back[0].camelot, "");
}

TEST(History, EntriesStatusesAndValueReaders) {
    TempDir dir;
    auto a = dir / "a.mp3";
    write_file(a, "x");
    std::string p = a.string();
    // Seven array elements, of which two become tracks. The second element names the first file
    // again through "/./" and is dropped as a duplicate, and the next four have no usable path.
    // The last one names a file that does not exist.
    std::string tracks = "[" 
        "{\"path\": \"" + p + "\", \"status\": \"Đang phân tích…\", \"energy\": 7.9, \"bpm\": \"128.5\","
        " \"added_at\": 0, \"features\": {\"a\": 1, \"b\": \"2\", \"c\": true},"
        " \"quality\": {\"codec\": \"MP3\", \"bitrate\": 320000}},"
        "{\"path\": \"" + dir.path().string() + "/./a.mp3\", \"status\": \"duplicate\"},"
        "{\"path\": \"\"}, {\"nopath\": 1}, 17, {\"path\": 5},"
        "{\"path\": \"" + p + "x\", \"energy\": \"7.5\", \"quality\": {\"state\": \"weird\"}, \"features\": [1],"
        " \"original_path\": \"\", \"key_ambiguous\": \"yes\", \"bpm_type\": \"Sideways\", \"time_signature\": \"7/8\"}"
        "]";
    auto f = dir / "h.json";
    write_file(f, history_with(tracks));
    auto back = load_history(f);
    ASSERT_EQ(back.size(), 2u);
    // An analysis that was running when the history was saved is no longer running, so the track
    // goes back to waiting.
    EXPECT_EQ(state_text(back[0].status), "Chờ phân tích");
    EXPECT_EQ(back[0].energy, 7);
    EXPECT_EQ(back[0].bpm, 128.5);
    EXPECT_EQ(back[0].added_at, 0.0);  // position 0
    // Only real JSON numbers count as features: the string "2" and the value true are dropped. The
    // tempo is more lenient and accepts "128.5" as text.
    EXPECT_EQ(back[0].features, (std::map<std::string, double>{{"a", 1.0}}));
    // A quality object without a state counts as valid, whereas the unrecognised state of the
    // second track becomes unknown.
    EXPECT_EQ(state_text(back[0].quality.state), "valid");
    EXPECT_EQ(back[0].quality.bitrate, 320000);
    EXPECT_EQ(back[0].original_path, back[0].path);
    EXPECT_EQ(back[0].analysis_engine_version, "2.4.x");

    EXPECT_EQ(state_text(back[1].status), "Không tìm thấy file");
    EXPECT_EQ(back[1].error, "File không còn ở vị trí cũ: " + p + "x");  // as the window marks it
    EXPECT_EQ(back[1].bpm_type, BpmType::None);  // texts this program never wrote
    EXPECT_EQ(back[1].time_signature, Meter::None);
    EXPECT_FALSE(back[1].energy);
    EXPECT_EQ(state_text(back[1].quality.state), "unknown");
    EXPECT_TRUE(back[1].features.empty());
    EXPECT_EQ(back[1].original_path, back[1].path);
    EXPECT_FALSE(back[1].key_ambiguous);
    // Positions count the skipped elements too: this track is the second one loaded but has index
    // 6 in the array, so the order of the file is preserved.
    EXPECT_EQ(back[1].added_at, 6.0);  // its position in the array
}

TEST(History, ValueReaders) {
    // The result is dereferenced without a check, so each text passed in must parse. That includes
    // bare NaN and Infinity, which the JSON reader accepts and the value readers then refuse.
    auto v = [](const char* json) { return *parse_json(json); };
    struct IntCase {
        const char* json;
        std::optional<long long> expected;
    };
    // Numbers are cut towards zero, so -7.9 gives -7, but a string must hold a whole number: "7.5"
    // is refused instead of becoming 7. 1e300 does not fit in a long long and gives no value.
    const IntCase ints[] = {{"7", 7},          {"-7.9", -7},          {"\"7\"", 7},   {"\"7.5\"", std::nullopt},
                            {"true", std::nullopt}, {"null", std::nullopt}, {"[]", std::nullopt}, {"NaN", std::nullopt},
                            {"1e300", std::nullopt}};
    for (const auto& c : ints) {
        auto value = v(c.json);
        EXPECT_EQ(detail::optional_int(&value), c.expected) << c.json;
    }
    struct FloatCase {
        const char* json;
        std::optional<double> expected;
    };
    // Text may have spaces around it and one leading sign. Hexadecimal, a second sign, trailing
    // characters and values that overflow a double, such as 1e999, give no value.
    const FloatCase floats[] = {{"\"128.5\"", 128.5}, {"3", 3.0},  {"\"nan\"", std::nullopt}, {"\"0x10\"", std::nullopt},
                                {"\"abc\"", std::nullopt}, {"{}", std::nullopt}, {"Infinity", std::nullopt},
                                {"\" +1.5 \"", 1.5}, {"\"-2e1\"", -20.0}, {"\"+-1\"", std::nullopt},
                                {"\"1e999\"", std::nullopt}, {"\"1.5.\"", std::nullopt}};
    for (const auto& c : floats) {
        auto value = v(c.json);
        EXPECT_EQ(detail::optional_float(&value), c.expected) << c.json;
    }
}

TEST(History, DecimalTextReadsTheSameUnderACommaLocale) {
    sorvana::test::ScopedLocale comma(LC_NUMERIC, "vi_VN.UTF-8");
    // Without the locale the decimal separator would stay a point and the test would pass without
    // checking anything, so it is skipped.
    if (!comma.active()) GTEST_SKIP() << "vi_VN.UTF-8 locale not available";
    auto value = *parse_json("\"128.5\"");
    // A conversion that follows the locale, such as strtod, would expect a comma, stop at the
    // point and return 128.
    EXPECT_EQ(detail::optional_float(&value), 128.5);
}

TEST(History, JsonReaderIsStrict) {
    // The last two inputs are invalid UTF-8: a lead byte without its continuation, and a surrogate
    // encoded directly. parse_json refuses them, although a history file with such bytes in a path
    // still loads.
    for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "01", "1.", "\"\x01\"", "\"\\x\"", "{\"a\" 1}", "[1] x",
                            "\"\xc3\x28\"", "\"\xed\xa0\x80\""}) {
        EXPECT_FALSE(parse_json(bad)) << bad;
    }
    // The two surrogate escapes form a pair and must become one character, not two replacement
    // characters.
    auto ok = parse_json("{\"a\": [1, 2.5, \"\\u00e9\\ud834\\udd1e\", true, null], \"a\": -0}");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->find("a")->integer, 0) << "the last duplicate wins";
    // The object keeps both entries named "a" in file order, so the first is still reachable by
    // index although find returns the last.
    EXPECT_EQ(ok->members[0].second.items[2].text, "é𝄞");
}
TEST(History, SaveFailureLeavesTheOldFile) {
    TempDir dir;
    auto file = dir / "history.json";
    save_history(file, {TrackResult(dir / "a.mp3")});
    std::string before = read_file(file);
    // A folder squatting on the temporary name makes the write fail.
    std::filesystem::create_directories(dir / "history.json.tmp");
    // Saves an empty list on purpose: had any of it reached the file, the comparison with the
    // earlier text would show it.
    EXPECT_ANY_THROW(save_history(file, {}));
    EXPECT_EQ(read_file(file), before);
}

TEST(History, DefaultPathUsesTheDataFolder) {
    auto p = default_history_path();
    EXPECT_EQ(p.filename(), "history.json");
#if !defined(_WIN32)
    EXPECT_EQ(p.parent_path().filename(), "Cadenzo Lite");
#endif
}

// Statuses are read through the one table: both spellings of "waiting for analysis" (the fresh
// record's and the history's) are the same state, and a status text this program never wrote
// falls back to what the results show.
TEST(History, StatusTextsMapToStates) {
    TempDir dir;
    auto a = dir / "a.mp3";
    write_file(a, "x");
    const std::string p = a.string();
    // The extra text is pasted in behind the status, so it must begin with a comma unless it is
    // empty.
    struct Case {
        std::string stored;
        std::string extra;
        TrackStatus status;
    };
    const Case cases[] = {
        {"Cho phan tich", "", TrackStatus::Pending},
        {"Chờ phân tích", "", TrackStatus::Pending},
        {"Da ghi tag", "", TrackStatus::TagsWritten},
        {"Đã tự sửa tag + tên file", "", TrackStatus::AutoFixed},
        {"something else", "", TrackStatus::Pending},
        {"something else", ", \"bpm\": 120, \"camelot\": \"8A\", \"energy\": 5", TrackStatus::Analysed},
    };
    for (const auto& c : cases) {
        auto f = dir / "h.json";
        write_file(f, history_with("[{\"path\": \"" + p + "\", \"status\": \"" + c.stored + "\"" + c.extra + "}]"));
        auto back = load_history(f);
        ASSERT_EQ(back.size(), 1u) << c.stored;
        EXPECT_EQ(back[0].status, c.status) << c.stored;
        save_history(f, back);
        // Saving writes the program's own spelling in place of the stored one, so this second load
        // proves that the written text maps back to the same state.
        EXPECT_EQ(load_history(f)[0].status, c.status) << c.stored;
    }
}
