/*
 * Checks the records that describe a track and the application: the audio quality figures, the
 * track result with its export dictionary, and the name, version and asset paths.
 * AudioQuality::make cleans the numbers it is given and settles the state. From these,
 * quality_status rates the file, and the label, summary, indicator and tooltip put that rating
 * into words. The export carries the quality too, so changing a rating or a wording shows in
 * several of these tests.
 */
#include "core/base/app_info.h"
#include "core/base/assets.h"
#include "core/models/track_result.h"
#include "support/scoped_locale.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace sorvana::core;

namespace {
AudioQuality lossy(long long bitrate, QualityState state = QualityState::Pending) {
    return AudioQuality::make("MP3", bitrate, 44100, {}, 2, 185.4, false, state);
}

// Returns a marker for a value that is not text and another for a missing key, so either case
// fails the comparison with a readable message instead of throwing.
std::string export_text(const TrackResult& t, const std::string& key) {
    for (const auto& [k, v] : t.as_export_dict())
        if (k == key) return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "<not text>";
    return "<missing>";
}
}  // namespace

TEST(AudioQuality, ConstructionNormalises) {
    auto pending = AudioQuality::make("", 0);
    EXPECT_EQ(state_text(pending.state), "pending");
    EXPECT_FALSE(pending.bitrate);
    // A usable bitrate is enough to lift the default pending state to valid.
    EXPECT_EQ(AudioQuality::make("", 128000).state, QualityState::Valid);
    // Zero or negative figures mean unknown and are dropped. Duration differs: a negative one is
    // dropped, but 0.0 is kept, as the line after next shows.
    auto q = AudioQuality::make("", -5, 0, -1, 0, -0.5);
    EXPECT_FALSE(q.bitrate || q.sample_rate || q.bit_depth || q.channels || q.duration);
    EXPECT_EQ(AudioQuality::make("", {}, {}, {}, {}, 0.0).duration, 0.0);
    // Later assignments are not normalised.
    q.bitrate = 0;
    EXPECT_EQ(q.bitrate, 0);
}

TEST(AudioQuality, LosslessWithoutNumbers) {
    // The lossless flag alone makes the file valid and good, because the 320 kbps threshold does
    // not apply to it. Without a codec name the summary falls back to the word Lossless.
    auto q = AudioQuality::make("", {}, {}, {}, {}, {}, true);
    EXPECT_EQ(state_text(q.state), "valid");
    EXPECT_EQ(state_text(q.quality_status()), "good");
    EXPECT_EQ(q.label(), "LOSSLESS");
    EXPECT_EQ(q.summary(), "Lossless • Lossless");
    auto flac = AudioQuality::make("FLAC", {}, 96000, 24, 2, {}, true);
    EXPECT_EQ(flac.summary(), "Lossless • FLAC • 24-bit / 96 kHz");
    EXPECT_EQ(AudioQuality::make("ALAC", {}, 44100, {}, {}, {}, true).summary(), "Lossless • ALAC • 44.1 kHz");
}

TEST(AudioQuality, ThresholdAndLabels) {
    struct Case {
        long long bitrate;
        const char* status;
        const char* label;
        const char* summary;
    };
    // The rating compares the raw bits per second, so 319999 is low although it is shown as 320
    // kbps. Halves round to even, which turns 128.5 into 128, and 400 would round to 0, so the
    // shown text stops at 1.
    const Case cases[] = {
        {320000, "good", "320 kbps", "Good Quality • 320 kbps"},
        {319999, "low", "⚠ 320 kbps", "Low Quality • 320 kbps"},
        {192000, "low", "⚠ 192 kbps", "Low Quality • 192 kbps"},
        {128500, "low", "⚠ 128 kbps", "Low Quality • 128 kbps"},
        {400, "low", "⚠ 1 kbps", "Low Quality • 1 kbps"},
    };
    for (const auto& c : cases) {
        auto q = lossy(c.bitrate);
        EXPECT_EQ(state_text(q.quality_status()), c.status) << c.bitrate;
        EXPECT_EQ(q.label(), c.label) << c.bitrate;
        EXPECT_EQ(q.summary(), c.summary) << c.bitrate;
        EXPECT_EQ(q.indicator(), "●");
    }
    // The export rates the file as the table does; only the number is the raw rounding.
    TrackResult t("/music/a.mp3");
    t.quality = lossy(400);
    EXPECT_EQ(export_text(t, "quality"), "⚠ 1 kbps");
    // The dictionary is an ordered list of pairs, not a map, so the key is searched for by hand.
    const auto dict = t.as_export_dict();
    const auto kbps = *std::find_if(dict.begin(), dict.end(), [](const auto& kv) { return kv.first == "bitrate_kbps"; });
    EXPECT_EQ(std::get<long long>(kbps.second), 0);
}

TEST(AudioQuality, ErrorStateAndTooltips) {
    // The error state wins over the figures: 128 kbps is known, yet the file is neither rated nor
    // labelled. The tooltip still lists what was read.
    auto q = lossy(128000, QualityState::Error);
    q.error = "Không đọc được file";
    TrackResult t("/music/a.mp3");
    t.quality = q;
    EXPECT_EQ(export_text(t, "quality"), "Unknown");  // a failed probe rates nothing
    EXPECT_EQ(export_text(t, "quality_state"), "error");
    EXPECT_EQ(state_text(q.quality_status()), "unknown");
    EXPECT_EQ(q.label(), "");
    EXPECT_EQ(q.indicator(), "");
    EXPECT_EQ(q.summary(), "Unknown Quality");
    EXPECT_EQ(q.tooltip(),
              "Unknown Quality\nKhông đọc được file\nCodec: MP3\nBitrate: 128 kbps\nSample rate: 44 100 Hz\n"
              "Channels: 2\nDuration: 3:05");

    auto good = lossy(320000);
    // Seconds are cut, not rounded: 59.99 shows as 0:59, where rounding would give a full minute.
    good.duration = 59.99;
    EXPECT_EQ(good.tooltip(),
              "Good Quality • 320 kbps\nBitrate từ 320 kbps — chất lượng tốt\nCodec: MP3\nBitrate: 320 kbps\n"
              "Sample rate: 44 100 Hz\nChannels: 2\nDuration: 0:59");
    auto pending = AudioQuality{};
    EXPECT_EQ(pending.tooltip(), "Đang quét Quality\nSORVANA đang đọc thông số kỹ thuật của file.");
    // Minutes do not roll over into hours: 4503.9 seconds are 75 times 60 plus 3.9, shown as
    // 75:03.
    auto unknown = AudioQuality::make("", {}, {}, {}, {}, 4503.9, false, QualityState::Unknown);
    EXPECT_EQ(unknown.tooltip(),
              "Unknown Quality\nFile đã quét nhưng container không cung cấp đủ thông tin.\nDuration: 75:03");
    // No error text is set here, so the tooltip uses its general sentence, and the lossless note
    // appears even though the file is not rated.
    auto lossless_err = AudioQuality::make("FLAC", {}, {}, {}, {}, {}, true, QualityState::Error);
    EXPECT_EQ(lossless_err.tooltip(), "Unknown Quality\nKhông thể đọc thông số kỹ thuật của file.\n"
                                      "LOSSLESS — không áp dụng ngưỡng 320 kbps\nCodec: FLAC");
    EXPECT_EQ(khz_text(22050), "22.05");
    EXPECT_EQ(khz_text(88200), "88.2");
}

TEST(AudioQuality, KilohertzTextIgnoresTheNumericLocale) {
    // Vietnamese writes a decimal comma, so formatting through the C locale settings would give
    // 44,1 instead of 44.1.
    sorvana::test::ScopedLocale comma(LC_NUMERIC, "vi_VN.UTF-8");
    if (!comma.active()) GTEST_SKIP() << "vi_VN.UTF-8 locale not available";
    EXPECT_EQ(khz_text(44100), "44.1");
    EXPECT_EQ(khz_text(48000), "48");
    EXPECT_EQ(AudioQuality::make("FLAC", {}, 44100, 16, 2, {}, true).summary(), "Lossless • FLAC • 16-bit / 44.1 kHz");
}

TEST(TrackResult, DefaultsAnalyzedAndExport) {
    TrackResult t(path_from_text("/nhạc/Bài hát.mp3"));
    EXPECT_EQ(state_text(t.status), "Chờ phân tích");
    EXPECT_EQ(t.analysis_engine_version, "2.4.x");
    EXPECT_FALSE(t.analyzed());
    // A BPM of zero still counts as present: analyzed() turns true once BPM, code and energy have
    // values, whatever the BPM is.
    t.bpm = 0.0;
    t.camelot = "8A";
    t.energy = 5;
    EXPECT_TRUE(t.analyzed());

    auto dict = t.as_export_dict();
    std::vector<std::string> keys;
    for (const auto& [k, v] : dict) keys.push_back(k);
    // Comparing the whole list pins the order as well as the names, so adding, removing or moving
    // a field has to be matched here.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "path", "status", "status_code", "bpm", "bpm_type", "bpm_min", "bpm_max", "bpm_transition_at",
                        "grid_confidence", "time_signature", "bpm_note", "musical_key", "camelot", "energy",
                        "duration", "confidence", "key_ambiguous", "analysis_engine_version", "error",
                        "original_path", "grid_first_downbeat", "grid_bpm", "grid_segments", "codec", "bitrate_kbps", "sample_rate", "bit_depth", "channels",
                        "quality_state", "quality_error", "quality"}));
    EXPECT_EQ(export_text(t, "path"), "/nhạc/Bài hát.mp3");
    EXPECT_EQ(export_text(t, "original_path"), "/nhạc/Bài hát.mp3");
    EXPECT_EQ(export_text(t, "quality"), "Unknown");
    EXPECT_EQ(export_text(t, "status_code"), "pending");
    // Position 5 is bpm_min, which was not set; an empty value keeps its place in the export as
    // monostate.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(dict[5].second));
}

TEST(AppInfo, IdentityAndAssets) {
    EXPECT_STREQ(APP_NAME, "SORVANA");
    // A build that is not packaged carries the DEV suffix, so the expected text depends on how the
    // test runs.
    EXPECT_EQ(app_display_version(), is_packaged() ? "2.5.1" : "2.5.1 DEV");
    auto logo = asset_path("cadenzo-lite-logo.png");
    EXPECT_EQ(logo.filename(), "cadenzo-lite-logo.png");
    EXPECT_EQ(logo.parent_path().filename(), "assets");
    // The logo must exist on disk, so this also fails when the assets folder is not found from
    // where the test runs.
    EXPECT_TRUE(std::filesystem::is_regular_file(logo)) << logo;
}
