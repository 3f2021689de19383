// `sorvana-cli analyze` end to end: formats, ordering, failures that do not stop the run, exit
// statuses and determinism across thread counts.
#include "core/models/track_result.h"
#include "support/signals.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace sorvana {
namespace {

// Splits at LF only: a CR before it stays at the end of the line, and a final newline adds no
// empty last entry.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool have_ffmpeg() {
    // The static keeps the answer for the whole process, so the program is tried once and SetUp()
    // and the tests agree on which files exist.
    static const bool found = test::run_program("ffmpeg", {"-version"}) == 0;
    return found;
}

// A small library: two tracks with drums (one in a subfolder, with a Vietnamese name and
// spaces), one in another container when FFmpeg is there, a broken file and non-audio files.
class AnalyzeCli : public ::testing::Test {
protected:
    // Runs before each test in a new dir_, so a test may add or change files without affecting the
    // others. If an ASSERT fails here, GoogleTest skips the test body.
    void SetUp() override {
        test::ProgressionOptions options;
        options.bpm = 128.0;
        options.repeats = 2;  // 15 s
        // The tests below expect this progression to be found as A Minor, 8A, at 128 BPM.
        const auto music = test::chord_progression(test::cadence_chords(9, true), options);
        std::filesystem::create_directories(dir_ / "Thư viện/sâu");
        test::write_wav_pcm16(dir_ / "Thư viện/b track.wav", music);
        test::write_wav_pcm16(dir_ / "Thư viện/sâu/Bài hát.wav", music);
        if (have_ffmpeg()) {
            ASSERT_EQ(test::run_program("ffmpeg", {"-v", "error", "-y", "-i", path_text(dir_ / "Thư viện/b track.wav"),
                                                   path_text(dir_ / "Thư viện/a track.flac")}),
                      0);
        } else {
            test::write_wav_pcm16(dir_ / "Thư viện/a track.wav", music);
        }
        // The name has an audio extension, so a folder search picks the file up and its analysis
        // fails; the .jpg and .txt files are left out of the search. The library thus gives four
        // results: three tracks and one failure.
        test::write_file(dir_ / "Thư viện/broken.mp3", "not audio at all\n");
        test::write_file(dir_ / "Thư viện/cover.jpg", "jpg");
        test::write_file(dir_ / "Thư viện/notes.txt", "txt");
    }

    // Returns the exit status of `sorvana-cli analyze` with these arguments. Callers that pass no
    // `err` still have standard error captured, into a string that is dropped.
    int analyze(std::vector<std::string> args, std::string* out, std::string* err = nullptr) {
        args.insert(args.begin(), "analyze");
        std::string ignored;
        return test::run_program(SORVANA_CLI_PATH, args, out, err ? err : &ignored);
    }

    std::string library() const { return core::path_text(dir_ / "Thư viện"); }
    static std::string path_text(const std::filesystem::path& p) { return core::path_text(p); }

    test::TempDir dir_;
};

TEST_F(AnalyzeCli, JsonLinesInInputOrderAndAFailureDoesNotStopTheOthers) {
    std::string out, err;
    // The status is 1 because one file fails, although the other three are analysed. With two jobs
    // a later file may finish first, so the order of names checked at the end does not come about
    // by itself.
    ASSERT_EQ(analyze({"--format", "json", "--jobs", "2", library()}, &out, &err), 1) << err;
    const auto lines = lines_of(out);
    ASSERT_EQ(lines.size(), 4u) << out;
    std::vector<std::string> names;
    for (const auto& line : lines) {
        const auto j = nlohmann::ordered_json::parse(line);
        names.push_back(core::path_from_text(j["path"].get<std::string>()).filename().string());
        if (j["status_code"] == "failed") {
            std::vector<std::string> keys;
            // ordered_json keeps the keys as they stand in the text, so this compares their order
            // as well as their names.
            for (const auto& [key, value] : j.items()) keys.push_back(key);
            EXPECT_EQ(keys, (std::vector<std::string>{"path", "status", "status_code", "error"}));
            EXPECT_EQ(j["status"], "Lỗi");
            EXPECT_FALSE(j["error"].get<std::string>().empty());
            continue;
        }
        EXPECT_EQ(j["status"], "Đã phân tích");
        EXPECT_EQ(j["status_code"], "analyzed");
        EXPECT_NEAR(j["bpm"].get<double>(), 128.0, 1.0);
        EXPECT_EQ(j["camelot"], "8A");
        EXPECT_EQ(j["features"].size(), 23u);
        EXPECT_EQ(j["features"].begin().key(), "energy_score");
        EXPECT_FALSE(j.contains("diagnostics"));
        // The container is probed, so the quality columns are filled (these files are lossless).
        EXPECT_FALSE(j["codec"].get<std::string>().empty());
        EXPECT_EQ(j["quality_state"], "valid");
        EXPECT_EQ(j["quality"], "LOSSLESS");
        // The export fields come first, in their order.
        std::vector<std::string> keys;
        for (const auto& [key, value] : j.items()) keys.push_back(key);
        std::vector<std::string> expected;
        // The expected keys come from an empty TrackResult, so a new export field needs no change
        // here; "features" has to stay after them all.
        for (const auto& [key, value] : core::TrackResult().as_export_dict()) expected.push_back(key);
        expected.push_back("features");
        EXPECT_EQ(keys, expected);
    }
    const std::string first = have_ffmpeg() ? "a track.flac" : "a track.wav";
    // Sorted by the lower-cased name, by code point: "broken" before "bài".
    EXPECT_EQ(names, (std::vector<std::string>{first, "b track.wav", "broken.mp3", "Bài hát.wav"}));
    // No progress bar when standard error is not a terminal, and no decoder notes about the
    // broken MP3: its failure is its own line on standard output.
    EXPECT_EQ(err, "");
}

TEST_F(AnalyzeCli, CsvForSpreadsheetsAndStableStatusCodes) {
    const std::string file = path_text(dir_ / "Thư viện/sâu/Bài hát.wav");
    const std::string broken = path_text(dir_ / "Thư viện/broken.mp3");
    std::string csv;
    // The good file is named first, but the rows checked below come out sorted, so files named one
    // by one are ordered just as a folder's are.
    ASSERT_EQ(analyze({"--format", "csv", "--bom", file, broken}, &csv), 1);
    ASSERT_EQ(csv.rfind("\xEF\xBB\xBFpath,status,status_code,bpm,", 0), 0u) << csv;
    // Every line ends in CR LF, and no bare LF is left.
    std::size_t lf = 0, crlf = 0;
    // Counts the LFs and those with a CR before them; both must be 3, one for the header and one
    // for each file.
    for (std::size_t i = 0; i < csv.size(); ++i) {
        if (csv[i] != '\n') continue;
        ++lf;
        crlf += i > 0 && csv[i - 1] == '\r';
    }
    EXPECT_EQ(lf, 3u);
    EXPECT_EQ(crlf, 3u);
    EXPECT_EQ(csv.find("\xEF\xBB\xBF", 1), std::string::npos);  // one mark, at the start
    const auto rows = lines_of(csv);  // "broken" sorts before "bài"
    // The two commas after "failed" enclose an empty bpm: a failed file keeps its columns but has
    // no value there. The row still ends in CR, so the checks look only at its start and middle.
    EXPECT_EQ(rows[1].rfind(broken + ",Lỗi,failed,,", 0), 0u) << rows[1];
    EXPECT_NE(rows[2].find(",Đã phân tích,analyzed,128."), std::string::npos) << rows[2];

    // Without --bom, plain LF lines and no mark.
    ASSERT_EQ(analyze({"--format=csv", file}, &csv), 0);
    EXPECT_EQ(csv.rfind("path,status,status_code,", 0), 0u);
    EXPECT_EQ(csv.find('\r'), std::string::npos);

    // The code follows the state the auto-fix leaves (the text is its Vietnamese wording).
    std::string json;
    ASSERT_EQ(analyze({"--format", "json", "--write-tags", file}, &json), 0);
    // at(0) throws when there is no output, which GoogleTest reports as a failure of this test.
    const auto j = nlohmann::ordered_json::parse(lines_of(json).at(0));
    EXPECT_EQ(j["status"], "Đã tự sửa tag");
    EXPECT_EQ(j["status_code"], "auto_fixed_tags");
}

TEST_F(AnalyzeCli, DecoderNotesOnDamagedFramesStayOffStandardError) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg makes the MP3";
    const auto mp3 = dir_ / "damaged.mp3";
    ASSERT_EQ(test::run_program("ffmpeg", {"-v", "error", "-y", "-i", path_text(dir_ / "Thư viện/b track.wav"),
                                           path_text(mp3)}),
              0);
    // Frames in the middle overwritten: the decoder resynchronises (and would say so).
    std::string bytes = test::read_file(mp3);
    // The damage below ends at byte 40000, so this size leaves intact audio on both sides of it,
    // at least 20000 bytes after the gap.
    ASSERT_GT(bytes.size(), 60000u);
    // An MPEG frame starts with eleven set bits, which a run of 0xAA never contains, so the
    // decoder finds no frame start inside the gap.
    std::fill(bytes.begin() + 20000, bytes.begin() + 40000, '\xaa');
    test::write_file(mp3, bytes);
    std::string out, err;
    // The status is left unchecked: whether the file counts as analysed or failed, it must give
    // one result line and a silent standard error.
    analyze({"--format", "json", path_text(mp3)}, &out, &err);
    EXPECT_EQ(lines_of(out).size(), 1u) << out;
    EXPECT_EQ(err, "");
}

TEST_F(AnalyzeCli, LinkedFoldersAreFollowedOnceAndLoopsReported) {
    namespace fs = std::filesystem;
    // The crate lies outside the library folder, so the track can be reached only through the
    // link.
    const fs::path crate = dir_ / "Crate";
    fs::create_directories(crate);
    fs::create_directory_symlink(dir_ / "Thư viện/sâu", crate / "linked");
    fs::create_directory_symlink(crate, crate / "linked-again");  // leads back to the crate itself
    std::string out, err;
    // A skipped loop is reported but is no failure, so the status stays 0.
    ASSERT_EQ(analyze({"--format", "json", path_text(crate)}, &out, &err), 0) << err;
    const auto lines = lines_of(out);
    ASSERT_EQ(lines.size(), 1u) << out;
    // The result names the real file, not the way through "linked". canonical() is needed on the
    // expected side too, as the temporary folder may itself lie behind a link.
    EXPECT_EQ(nlohmann::ordered_json::parse(lines[0])["path"], path_text(fs::canonical(dir_ / "Thư viện/sâu/Bài hát.wav")));
    // The skipped link is named as it was reached, its target by the canonical path. Comparing the
    // whole text also proves that the loop is reported once and "linked" not at all.
    EXPECT_EQ(err, "sorvana-cli analyze: skipped folder " + path_text(crate / "linked-again") + ": link back to " +
                       path_text(fs::canonical(crate)) + " (searched once)\n");
}

TEST_F(AnalyzeCli, CsvHasTheExportColumnsAndTableOneLinePerFile) {
    std::string csv;
    EXPECT_EQ(analyze({"--format=csv", library()}, &csv), 1);
    auto rows = lines_of(csv);
    // One header and four files; the broken one is third in name order, hence rows[3] here and in
    // the table below.
    ASSERT_EQ(rows.size(), 5u) << csv;
    std::string header;
    for (const auto& [key, value] : core::TrackResult().as_export_dict()) header += (header.empty() ? "" : ",") + key;
    EXPECT_EQ(rows[0], header);
    EXPECT_NE(rows[3].find("broken.mp3,"), std::string::npos);
    EXPECT_NE(rows[1].find(",Đã phân tích,analyzed,128."), std::string::npos) << rows[1];

    std::string table;
    EXPECT_EQ(analyze({library()}, &table), 1);
    rows = lines_of(table);
    ASSERT_EQ(rows.size(), 5u) << table;
    EXPECT_EQ(rows[0].rfind("FILE", 0), 0u);
    EXPECT_NE(rows[1].find("A Minor"), std::string::npos) << rows[1];
    EXPECT_NE(rows[1].find("8A"), std::string::npos);
    // The last column is a duration such as 0:15, set off by at least two spaces and with nothing
    // after it.
    EXPECT_TRUE(std::regex_search(rows[1], std::regex(R"(  \d+:\d\d$)"))) << rows[1];
    EXPECT_NE(rows[3].find("ERROR: "), std::string::npos) << rows[3];
    // Every row's file column has the same width, Vietnamese names included.
    auto bpm_column = [](const std::string& row) {
        std::size_t chars = 0;
        // Counts characters by skipping UTF-8 continuation bytes, whose top bits are 10. "Bài
        // hát.wav" has 13 bytes but 11 characters, so byte offsets would differ even in aligned
        // rows.
        for (std::size_t i = 0; i < row.find("128."); ++i) chars += (static_cast<unsigned char>(row[i]) & 0xC0) != 0x80;
        return chars;
    };
    // Row 1 has a plain ASCII name and row 4 the Vietnamese one.
    EXPECT_EQ(bpm_column(rows[1]), bpm_column(rows[4])) << table;
}

TEST_F(AnalyzeCli, DiagnosticsAndDeterminismAcrossThreadCounts) {
    const std::string file = path_text(dir_ / "Thư viện/b track.wav");
    const std::string other = path_text(dir_ / "Thư viện/sâu/Bài hát.wav");
    std::string one, two;
    // The two runs differ in job count, in argument order and in the repeated file, yet must print
    // the same bytes. That holds only if repeats are dropped, the output is sorted and no value
    // depends on the threads.
    ASSERT_EQ(analyze({"--format", "json", "--jobs", "1", file, other, file}, &one), 0);
    ASSERT_EQ(analyze({"--format", "json", "--jobs", "2", other, file}, &two), 0);
    EXPECT_EQ(lines_of(one).size(), 2u);  // the repeated file is analysed once
    EXPECT_EQ(one, two);

    std::string diag;
    ASSERT_EQ(analyze({"--format", "json", "--diagnostics", file}, &diag), 0);
    const auto j = nlohmann::ordered_json::parse(lines_of(diag).at(0));
    ASSERT_TRUE(j.contains("diagnostics"));
    // The diagnostics must tell of the same key as the result they explain.
    EXPECT_EQ(j["diagnostics"]["camelot"], j["camelot"]);
    EXPECT_TRUE(j["diagnostics"]["tempo"].contains("rolling_30s"));
}

TEST_F(AnalyzeCli, ProgressBarOnlyOnATerminalAndNeverInTheResults) {
    // `script` gives the command a pseudo-terminal; its standard output goes to a file.
    if (test::run_program("script", {"--version"}) != 0) GTEST_SKIP() << "no script(1) here";
    const auto out_file = dir_ / "out.txt";
    // The quotes are for the shell, as the library's path has a space. Only standard output is
    // redirected, so the progress bar on standard error still reaches the terminal.
    const std::string command = "'" + std::string(SORVANA_CLI_PATH) + "' analyze --jobs 2 '" +
                                path_text(dir_ / "Thư viện/sâu") + "' > '" + path_text(out_file) + "'";
    std::string terminal;
    // Option -e makes script return the command's own status, without which this check would say
    // nothing about the analysis; -q drops script's own messages and /dev/null takes its
    // recording.
    ASSERT_EQ(test::run_program("script", {"-qec", command, "/dev/null"}, &terminal), 0) << terminal;
    EXPECT_NE(terminal.find("] 1/1 files  100%"), std::string::npos) << terminal;
    const auto rows = lines_of(test::read_file(out_file));
    // The header and the folder's single track.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].find('\r'), std::string::npos);
    EXPECT_EQ(rows[1].find("files"), std::string::npos);
}

TEST_F(AnalyzeCli, ExitStatuses) {
    std::string out, err;
    EXPECT_EQ(analyze({path_text(dir_ / "Thư viện/sâu")}, &out, &err), 0) << err;

    // Each of these is a usage error: status 2, a message and nothing on standard output.
    // "--diagnostics" is among them because the default format is the table; with JSON, as tested
    // above, it is accepted.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{}, {"--jobs", "0", library()}, {"--jobs", "many", library()},
          {"--format", "xml", library()}, {"--bogus", library()}, {"--diagnostics", library()}, {"--jobs"}}) {
        EXPECT_EQ(analyze(bad, &out, &err), 2) << (bad.empty() ? "(none)" : bad[0]);
        EXPECT_TRUE(out.empty());
        EXPECT_NE(err.find("sorvana-cli analyze: "), std::string::npos);
    }

    // From here on the arguments are well formed but the work fails, which gives 1 and not 2. A
    // missing path without an audio extension is reported on standard error.
    EXPECT_EQ(analyze({path_text(dir_ / "nowhere")}, &out, &err), 1);
    EXPECT_NE(err.find("no such file or folder"), std::string::npos) << err;
    // Naming a file directly does not get round the check of its extension.
    EXPECT_EQ(analyze({path_text(dir_ / "Thư viện/cover.jpg")}, &out, &err), 1);
    EXPECT_NE(err.find("no audio files found"), std::string::npos) << err;
    // A missing file with an audio extension counts as a track that failed, so its error is a row
    // on standard output, unlike "nowhere" above.
    EXPECT_EQ(analyze({path_text(dir_ / "Thư viện/gone.mp3")}, &out, &err), 1);
    EXPECT_NE(out.find("Khong tim thay file: "), std::string::npos) << out;

    EXPECT_EQ(analyze({"--help"}, &out, &err), 0);
    EXPECT_NE(out.find("--jobs N"), std::string::npos);
}

TEST_F(AnalyzeCli, JobsBeyondTheAvailableMemoryAreLoweredWithANote) {
    if (test::run_program("prlimit", {"--version"}) != 0) GTEST_SKIP() << "prlimit is not installed";
    // An address-space limit of 2 GiB leaves room for nine 220 MB jobs at most.
    std::string out, err;
    // One track is enough, since the note depends on the jobs asked for and not on the number of
    // files.
    const int status = test::run_program(
        "prlimit", {"--as=2147483648", SORVANA_CLI_PATH, "analyze", "--format", "json", "--jobs", "64",
                    path_text(dir_ / "Thư viện/b track.wav")},
        &out, &err);
    EXPECT_EQ(status, 0) << err;
    // 2 GiB is about 2147 MB, and 2147 / 220 gives 9 whole jobs. The pattern takes any smaller
    // number too, because the program's own use of address space counts against the limit.
    EXPECT_TRUE(std::regex_search(err, std::regex("running [1-9] jobs instead of 64: each needs about 220 MB")))
        << err;
    // The note goes to standard error only, so the JSON output stays one line for the one file.
    EXPECT_EQ(lines_of(out).size(), 1u) << out;
}

}  // namespace
}  // namespace sorvana
