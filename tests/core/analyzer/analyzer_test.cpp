// The pipeline end to end on synthetic WAV files: progress, the result record, the diagnostics
// record, every failure message, odd input, and the worker and thread rules.
#include "core/analyzer/analyzer.h"
#include "core/analyzer/analyzer_internal.h"
#include "core/analyzer/analyzer_tempo.h"
#include "core/models/user_error.h"
#include "support/signals.h"
#include "support/signals_extra.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace sorvana::core {
namespace {

using namespace detail;

// The AnalyzeFile tests write generated audio to a temporary folder, analyse it and check what
// comes back. They go through run, which gathers the progress calls, the result and the text of a
// UserError in one Outcome, so success and failure are checked the same way. Because the signals
// are made with a known length and content, many checks can ask for exact values. The
// AnalysisWorkers tests analyse nothing: they check how many jobs may run at once, the order of a
// batch and the thread limits put in the environment.
struct Outcome {
    // Percents in the order they were reported, so a missing, repeated or swapped step shows up in
    // a comparison.
    std::vector<int> progress;
    // Has no value when the analysis threw a UserError; error then holds the message.
    std::optional<TrackResult> result;
    std::string error;
};

// Only UserError is turned into text; another exception leaves run and fails the test. Percents
// reported before the throw stay in the Outcome, which is how a test sees how far a failed
// analysis got. diagnostics may be left null to run without a record.
Outcome run(const std::filesystem::path& path, nlohmann::ordered_json* diagnostics = nullptr) {
    Outcome r;
    try {
        r.result = analyze_file(path, [&](int p) { r.progress.push_back(p); }, diagnostics);
    } catch (const UserError& e) {
        r.error = e.what();
    }
    return r;
}

// The name holds spaces and Vietnamese letters, so the tests that use this file also take a
// non-ASCII path through the pipeline.
std::filesystem::path self_check_wav(const test::TempDir& dir) {
    const auto path = dir / "Bài kiểm tra 120.wav";
    test::write_wav_pcm16(path, test::self_check_signal());
    return path;
}

TEST(AnalyzeFile, SelfCheckSignalGivesTheFullRecordAndEveryProgressStep) {
    test::TempDir dir;
    const auto path = self_check_wav(dir);
    const Outcome r = run(path);
    ASSERT_TRUE(r.result) << r.error;
    EXPECT_EQ(r.progress, (std::vector<int>{5, 20, 45, 75, 95, 100}));
    const TrackResult& t = *r.result;
    // The result carries the resolved path, which differs from the one passed in when the
    // temporary folder is reached through a link.
    EXPECT_EQ(t.path, std::filesystem::canonical(path));
    EXPECT_EQ(t.original_path, t.path);
    EXPECT_EQ(state_text(t.status), "Đã phân tích");
    EXPECT_EQ(t.analysis_engine_version, ANALYSIS_ENGINE_VERSION);
    EXPECT_TRUE(t.analyzed());
    EXPECT_TRUE(t.error.empty());
    ASSERT_TRUE(t.bpm);
    EXPECT_EQ(*t.bpm, 120.0);  // stored rounded to a hundredth: exactly 120.00
    EXPECT_EQ(t.camelot, "8A");
    EXPECT_EQ(t.musical_key, "A Minor");
    ASSERT_TRUE(t.energy);
    EXPECT_GE(*t.energy, 1);
    EXPECT_LE(*t.energy, 10);
    EXPECT_EQ(t.duration, 12.0);
    EXPECT_EQ(t.bpm_type, BpmType::Straight);  // 12 s: only the master tempo
    // With a single tempo the range has no width, and so there is no moment of change either.
    EXPECT_EQ(t.bpm_min, t.bpm_max);
    EXPECT_FALSE(t.bpm_transition_at);
    ASSERT_TRUE(t.grid_confidence);
    EXPECT_GE(*t.grid_confidence, 0.15);
    EXPECT_LE(*t.grid_confidence, 0.99);
    ASSERT_TRUE(t.confidence);
    EXPECT_EQ(t.features.size(), 23u);
    // A prefix test: the 1 begins the tempo, and the rest of the wording is left free.
    EXPECT_EQ(t.bpm_note.rfind("Straight BPM 1", 0), 0u) << t.bpm_note;
    // Compares the whole quality record: for this signal nothing in it may differ from a
    // default-made one.
    EXPECT_EQ(t.quality, AudioQuality());
}

TEST(AnalyzeFile, DiagnosticsRecordExplainsTheResult) {
    test::TempDir dir;
    const auto path = self_check_wav(dir);
    nlohmann::ordered_json d;
    const Outcome with = run(path, &d);
    // The same file again without a record, as the reference for the comparison at the end.
    const Outcome without = run(path);
    ASSERT_TRUE(with.result && without.result);

    std::vector<std::string> keys;
    // ordered_json keeps keys in the order they were inserted, so the check covers their order as
    // well as their names. A plain json object would hand them back sorted.
    for (const auto& [key, value] : d.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"track", "predicted_key", "camelot", "confidence", "ambiguous", "bpm",
                                              "tempo", "key", "energy_components", "energy_timeline", "final_energy",
                                              "processing_seconds", "analysis_engine_version", "rules", "grid"}));
    EXPECT_EQ(d["track"], path_text(with.result->path));
    EXPECT_EQ(d["bpm"], *with.result->bpm);
    EXPECT_EQ(d["camelot"], with.result->camelot);
    EXPECT_EQ(d["final_energy"], *with.result->energy);
    EXPECT_EQ(d["analysis_engine_version"], ANALYSIS_ENGINE_VERSION);
    EXPECT_EQ(d["tempo"]["type"], state_text(with.result->bpm_type));
    EXPECT_EQ(d["tempo"]["note"], with.result->bpm_note);
    EXPECT_TRUE(d["tempo"]["transition_at"].is_null());
    // The signal lasts 12 s, less than one 30 s window, and must still give one entry.
    ASSERT_EQ(d["tempo"]["rolling_30s"].size(), 1u);
    EXPECT_TRUE(d["key"].is_object());
    EXPECT_EQ(d["energy_components"].size(), 23u);
    EXPECT_EQ(d["energy_components"].begin().key(), "energy_score");
    EXPECT_TRUE(d["energy_timeline"].is_array());
    EXPECT_GE(d["processing_seconds"].get<double>(), 0.0);
    // The decision rules after the scoring, in the order they run, each saying what it did.
    std::vector<std::string> key_rules, tempo_rules;
    for (const auto& step : d["rules"]["key"]) key_rules.push_back(step["name"]);
    for (const auto& step : d["rules"]["tempo"]) tempo_rules.push_back(step["name"]);
    EXPECT_EQ(key_rules, (std::vector<std::string>{"parallel_mode", "opening_tonic", "final_chord"}));
    EXPECT_EQ(tempo_rules, (std::vector<std::string>{"ratio_switch", "beat_fit", "bar_fit", "bar_pair_fit"}));
    // A rule did not run, ran and was refused, or fired. One that fired must have changed the key,
    // so equal before and after values count as an error.
    for (const auto& step : d["rules"]["key"]) {
        // A rule that left the key names the guard that refused it, or did not run.
        if (step["ran"] && !step["fired"]) {
            EXPECT_TRUE(step["refused"].is_string()) << step.dump();
        }
        if (step["fired"]) {
            EXPECT_NE(step["before"], step["after"]) << step.dump();
        }
    }
    // The last rule's after value must be the key of the result, even when that rule left the key
    // alone. A later step that changed the key without being recorded would fail here.
    const auto& last_key_rule = d["rules"]["key"].back();
    EXPECT_EQ(last_key_rule["after"], with.result->musical_key);

    // Only the key confidence and ambiguity may differ when diagnostics are asked for.
    TrackResult a = *with.result, b = *without.result;
    a.confidence = b.confidence;
    a.key_ambiguous = b.key_ambiguous;
    // The two records come from separate runs, so this field need not match either.
    a.added_at = b.added_at;
    EXPECT_EQ(a, b);
}

// The progress list tells where a file was refused: empty means before the first step was
// reported, {5, 20} means after the second. Checking it along with the message shows that bad
// paths are turned down early.
TEST(AnalyzeFile, FailureMessagesAndWhereProgressStops) {
    test::TempDir dir;
    const auto short_file = dir / "short.wav";
    // 0.9 s, just under the minimum of 1 s that the message states.
    test::write_wav_pcm16(short_file, test::sine(440.0, 0.9));
    const auto silent = dir / "silent.wav";
    // 22050 * 3 samples are 3 s, long enough to pass the length check, so the silence itself must
    // be the reason for the refusal.
    test::write_wav_pcm16(silent, std::vector<float>(22050 * 3, 0.0f));
    const auto faint = dir / "faint.wav";  // no sample louder than 1e-7
    // Written as floats, because 1e-7 is far below one 16-bit step and would become 0, making this
    // the same case as the silent file.
    test::write_wav_float32(faint, std::vector<float>(22050 * 3, 1e-7f));
#ifndef _WIN32
    // A pipe that nobody writes to: a normal open for reading would wait without end. The analysis
    // has to refuse it by its type first, otherwise this test hangs instead of failing.
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
#endif
    const auto broken_floats = dir / "nan.wav";
    // Each of the 22050 * 3 = 66150 samples is NaN, and the message must give that count.
    test::write_wav_float32(broken_floats, std::vector<float>(22050 * 3, std::numeric_limits<float>::quiet_NaN()));

    // Messages name the resolved path. The missing file needs weakly_canonical, since canonical
    // throws when a path does not exist.
    const struct {
        std::filesystem::path path;
        std::string message;
        std::vector<int> progress;
    } cases[] = {
        {dir / "missing.wav", "Khong tim thay file: " + path_text(std::filesystem::weakly_canonical(dir / "missing.wav")), {}},
        {dir.path(), "Day la thu muc, khong phai file audio: " + path_text(std::filesystem::canonical(dir.path())), {}},
        {short_file, "File qua ngan de phan tich (can it nhat 1 giay).", {5, 20}},
        {silent, "File chi co im lang, khong the phan tich.", {5, 20}},
        {faint, "File chi co im lang, khong the phan tich.", {5, 20}},
#ifndef _WIN32
        {dir / "pipe.wav", "Khong phai file thong thuong (ong dan, thiet bi hay socket): " + path_text(std::filesystem::canonical(dir / "pipe.wav")), {}},
#endif
        {broken_floats, "File chi co mau hong (NaN hoac vo cuc: 66150 mau) va im lang, khong the phan tich.", {5, 20}},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.path);
        EXPECT_FALSE(r.result) << c.path;
        EXPECT_EQ(r.error, c.message) << c.path;
        EXPECT_EQ(r.progress, c.progress) << c.path;
    }
}

// The wording comes from the reader and is left open. What is fixed is that there is a message,
// that it stays on one line, and that at most one progress step came before it.
TEST(AnalyzeFile, UnreadableFileFailsWithTheReadersMessage) {
    test::TempDir dir;
    const auto text = dir / "notes.mp3";
    test::write_file(text, "this is not audio\n");
    const Outcome r = run(text);
    EXPECT_FALSE(r.result);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
    EXPECT_LE(r.progress.size(), 1u);
}

TEST(AnalyzeFile, OddButValidInputStillGivesAResultOrAClearMessage) {
    test::TempDir dir;
    // Music on the left, digital silence on the right.
    const auto music = test::chord_progression(test::cadence_chords(0, false));
    const auto half = dir / "half.wav";
    test::write_wav_pcm16_stereo(half, music, std::vector<float>(music.size(), 0.0f));
    const Outcome stereo = run(half);
    ASSERT_TRUE(stereo.result) << stereo.error;
    EXPECT_NEAR(*stereo.result->bpm, 120.0, 1.0);

    // Some NaN and infinite samples in otherwise normal music.
    auto damaged = music;
    // Starts at sample 0 and hits every 997th, about 22 a second at 22050 Hz, so the damage is
    // spread over the whole file and not confined to one stretch.
    for (std::size_t i = 0; i < damaged.size(); i += 997) damaged[i] = std::numeric_limits<float>::quiet_NaN();
    // 5 is not a multiple of 997, so the infinity does not replace a NaN and the file holds both
    // kinds.
    damaged[5] = std::numeric_limits<float>::infinity();
    const auto nan_file = dir / "damaged.wav";
    // Has to be a float file: 16-bit samples cannot hold NaN or infinity.
    test::write_wav_float32(nan_file, damaged);
    const Outcome nan_run = run(nan_file);
    ASSERT_TRUE(nan_run.result) << nan_run.error;
    // A NaN that got into the sums would spread to the tempo, so a finite value shows that the bad
    // samples were dealt with before that.
    EXPECT_TRUE(std::isfinite(*nan_run.result->bpm));

    // DC offset only: nothing moves, so there is no tempo to find.
    const auto dc = dir / "dc.wav";
    // A constant 0.4 for 10 s is neither too short nor silent, so it passes both of those checks
    // and is refused for want of a tempo.
    test::write_wav_pcm16(dc, std::vector<float>(22050 * 10, 0.4f));
    const Outcome dc_run = run(dc);
    EXPECT_FALSE(dc_run.result);
    EXPECT_EQ(dc_run.error, NO_TEMPO_MESSAGE);
    // The same steps as for a silent file; only the message tells the two cases apart.
    EXPECT_EQ(dc_run.progress, (std::vector<int>{5, 20}));
}

TEST(AnalyzeFile, LongFileReportsItsWholeDurationButAnalysesSixMinutes) {
    test::TempDir dir;
    const auto path = dir / "long.wav";
    // 600 s of clicks, well over the 360 s that are analysed. The duration must still be that of
    // the file, not of the part looked at.
    test::write_wav_pcm16(path, test::click_track(128.0, 600.0, 0, 0.3));
    nlohmann::ordered_json d;
    const Outcome r = run(path, &d);
    ASSERT_TRUE(r.result) << r.error;
    EXPECT_EQ(r.result->duration, 600.0);
    EXPECT_NEAR(*r.result->bpm, 128.0, 1.0);
    // Windows of 30 s every 15 s over 360 s: 23 of them.
    EXPECT_EQ(d["tempo"]["rolling_30s"].size(), 23u);
    EXPECT_EQ(d["energy_timeline"].size(), 12u);
}

TEST(AnalysisWorkers, HalfTheProcessorsBetweenTwoAndSix) {
    const struct {
        unsigned cpus;
        int workers;
    } cases[] = {{1, 2}, {4, 2}, {5, 2}, {6, 3}, {8, 4}, {11, 5}, {12, 6}, {32, 6}, {0, 2}};
    // The count is halved, the fraction dropped, and the outcome held between 2 and 6: 11 gives 5,
    // 1 gives 0 and is raised to 2, 32 gives 16 and is cut to 6. Zero, which the standard library
    // reports when the number of processors is unknown, also ends at 2.
    for (const auto& c : cases) EXPECT_EQ(analysis_workers_for(c.cpus), c.workers) << c.cpus;
    // The processor count of the machine running the test is not known here, so only the limits
    // can be checked.
    const int n = recommended_analysis_workers();
    EXPECT_GE(n, 2);
    EXPECT_LE(n, 6);
}

TEST(AnalysisWorkers, JobsAreCappedByAvailableMemory) {
    constexpr std::uint64_t MB = 1024 * 1024;
    // The job count is the available memory divided by 220 MB with the fraction dropped, at most
    // the request and at least 1. 8200 / 220 = 37.3 gives 37; 1319 / 220 falls just short of 6 and
    // gives 5.
    const struct {
        int requested;
        // No value means the amount is unknown, which is not the same as 0: a request for 8 stays
        // 8 without a value, while 4 with 0 bytes falls to 1.
        std::optional<std::uint64_t> available;
        int jobs;
    } cases[] = {
        {64, 8200 * MB, 37},        // 64 jobs would need far more than is there
        {2, 8200 * MB, 2},          // enough for the request: unchanged
        {6, 1199 * MB, 5},          // five whole jobs' worth
        {6, 100 * MB, 1},           // never below one job
        {4, 0, 1},
        {8, std::nullopt, 8},       // unknown: the request stands
        {0, 8200 * MB, 1},          // a request is at least one job
        {6, 1320 * MB, 6},          // exactly 220 MB each
        {6, 1319 * MB, 5},
    };
    // Stops the build when the constant changes, so the expected counts are worked out again
    // instead of failing without a hint.
    static_assert(ANALYSIS_JOB_MEMORY_BYTES == 220 * MB, "the cases above assume 220 MB per job");
    for (const auto& c : cases) {
        EXPECT_EQ(analysis_jobs_for_memory(c.requested, c.available), c.jobs) << c.requested;
    }
    // Ties the function that reads the memory itself to the calculation checked above. Skipped
    // where the amount cannot be read.
    if (const auto available = available_memory_bytes()) {
        EXPECT_EQ(analysis_jobs_within_memory(64), analysis_jobs_for_memory(64, *available));
    }
}

TEST(AnalysisWorkers, BatchesStartTheMostWorkFirst) {
    // Only the first 6 minutes are analysed: longer files are as much work, and so is an unknown length.
    const std::vector<std::optional<double>> durations = {30.0, std::nullopt, 600.0, 360.0, 120.0, 30.0,
                                                          std::numeric_limits<double>::quiet_NaN(), -5.0};
    // Indexes 1, 2, 3 and 6 (unknown, 600, 360 and NaN) count as the full 360 s and keep their
    // order, so ties must not be reshuffled. Then come 120, the two 30s as 0 and 5, and -5 last,
    // counted as 0. NaN has to be replaced before sorting, since it compares false with every
    // number and would upset the order.
    EXPECT_EQ(longest_first(durations), (std::vector<std::size_t>{1, 2, 3, 6, 4, 0, 5, 7}));
    EXPECT_EQ(analysis_work_seconds(-5.0), 0.0);
    EXPECT_TRUE(longest_first({}).empty());

    test::TempDir dir;
    test::write_wav_pcm16(dir / "hai giây.wav", test::sine(440.0, 2.0));
    // value_or turns a missing hint into 0, which fails the comparison instead of throwing.
    EXPECT_NEAR(duration_hint(dir / "hai giây.wav").value_or(0.0), 2.0, 1e-6);
    // A missing file gives an empty optional and no exception, and longest_first ranks an empty
    // length with the longest files.
    EXPECT_FALSE(duration_hint(dir / "không có.wav"));
    EXPECT_GE(default_analysis_jobs(), 1);
    // The default may be lower than the recommended number but never above it, and the line before
    // keeps it at 1 or more.
    EXPECT_LE(default_analysis_jobs(), recommended_analysis_workers());
}

TEST(AnalysisWorkers, NumericLibrariesAreLimitedUnlessTheUserSaidOtherwise) {
    // The surrounding environment may already hold these variables, so the start is fixed by hand:
    // three unset, and one set to 3 as a user's own choice that must survive.
    unsetenv("OMP_NUM_THREADS");
    unsetenv("OPENBLAS_NUM_THREADS");
    setenv("MKL_NUM_THREADS", "3", 1);
    unsetenv("NUMBA_NUM_THREADS");
    limit_numeric_library_threads();
    // EXPECT_STREQ takes a null pointer as different from a text, so a variable that was left
    // unset fails the check without a crash.
    EXPECT_STREQ(std::getenv("OMP_NUM_THREADS"), "1");
    EXPECT_STREQ(std::getenv("OPENBLAS_NUM_THREADS"), "1");
    EXPECT_STREQ(std::getenv("MKL_NUM_THREADS"), "3");
    EXPECT_STREQ(std::getenv("NUMBA_NUM_THREADS"), "1");
}

}  // namespace
}  // namespace sorvana::core
