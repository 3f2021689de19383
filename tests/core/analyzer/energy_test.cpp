// Energy rating: the rounding rule, the feature map, ordering between quiet and busy music, and
// the relative timeline.
#include "core/analyzer/analyzer_energy.h"
#include "core/analyzer/analyzer_energy_internal.h"
#include "core/analyzer/analyzer_tempo_internal.h"
#include "dsp/rounding.h"
#include "support/signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace sorvana::core {
namespace {

using namespace detail;

// Takes the onset envelope from the same samples, so tests that vary bpm alone compare like with
// like.
EnergyRating rate(const std::vector<float>& y, double bpm) {
    const auto env = onset_envelopes(y, 22050).energy;
    return calculate_energy(y, 22050, bpm, env);
}

// The NaN for a missing key makes the caller's ordered and equality checks fail too, where 0 might
// slip through them.
double feature(const EnergyRating& r, const std::string& key) {
    for (const auto& [k, v] : r.features) {
        if (k == key) return v;
    }
    ADD_FAILURE() << "no feature " << key;
    return std::numeric_limits<double>::quiet_NaN();
}

std::vector<float> quiet_pad(double seconds) {
    // One soft, sustained A minor chord: no drums, few onsets, dark.
    std::vector<test::Note> notes;
    // Each chord lasts the full 8 s until the next begins, so there is no gap. For 20 s they start
    // at 0, 8 and 16.
    for (double at = 0.0; at < seconds; at += 8.0) {
        for (double midi : {45.0, 48.0, 52.0}) notes.push_back({midi, at, 8.0, 0.01, 3});
    }
    return test::render_notes(notes, seconds);
}

std::vector<float> busy_track(double seconds, double bpm) {
    test::ProgressionOptions options;
    options.bpm = bpm;
    // One pass is reckoned as 16 beats, and the count is rounded up so the chords cover the whole
    // length. At 128 bpm a pass is 7.5 s, so 20 s need 2.67 passes, that is 3.
    options.repeats = static_cast<int>(std::ceil(seconds / (4 * 4 * 60.0 / bpm)));
    options.chord_level = 0.12;
    options.bass_level = 0.35;
    const auto chords = test::cadence_chords(9, true);
    std::vector<std::vector<float>> parts = {test::chord_progression(chords, options),
                                             test::drum_track(bpm * 2.0, seconds, 0.6)};
    return test::mix(parts);
}

TEST(EnergyRules, ScoreToRatingRoundsHalfToEvenAndLimits) {
    // Ties go to the even neighbour: 6.5 gives 6 but 7.5 gives 8. Scores outside the range are
    // held at 1 or 10, and NaN, which compares false with everything, must still end at 1.
    const struct {
        double score;
        int energy;
    } cases[] = {{6.5, 6},  {7.5, 8},   {5.5, 6},    {6.49, 6}, {0.4, 1}, {-1.0, 1}, {-1.4, 1},
                 {11.8, 10}, {12.35, 10}, {10.5, 10}, {1.5, 2},  {0.5, 1}, {std::numeric_limits<double>::quiet_NaN(), 1}};
    for (const auto& c : cases) EXPECT_EQ(energy_rating_from_score(c.score), c.energy) << c.score;
}

TEST(EnergyRating, FeaturesAreTheTwentyThreeKeysInOrderAndRounded) {
    const auto r = rate(busy_track(20.0, 128.0), 128.0);
    // ASSERT, because the loop below indexes ENERGY_FEATURE_KEYS by position and relies on this
    // size.
    ASSERT_EQ(r.features.size(), 23u);
    // Keys not listed here are rounded to 3 places.
    const std::map<std::string, int> decimals = {
        {"bass_ratio", 6}, {"high_ratio", 6}, {"spectral_flatness", 6}, {"spectral_flux", 6}, {"onset_density", 4}};
    for (std::size_t i = 0; i < r.features.size(); ++i) {
        const auto& [key, value] = r.features[i];
        EXPECT_EQ(key, ENERGY_FEATURE_KEYS[i]);
        const int d = decimals.count(key) ? decimals.at(key) : 3;
        // Rounding an already rounded value changes nothing, so equality shows that the value was
        // stored rounded.
        EXPECT_EQ(value, dsp::round_half_even(value, d)) << key;
        EXPECT_TRUE(std::isfinite(value)) << key;
    }
    // The rating must agree with the score as stored, after rounding, so that a reader of the
    // features can work out the same number.
    EXPECT_EQ(r.energy, energy_rating_from_score(feature(r, "energy_score")));
    for (const char* unit : {"rhythm_density", "transient", "bass_activity", "section_peak", "section_contrast",
                             "speed_drive", "sustained_lift", "quiet_low_drive", "arrangement_lift", "motion_gate",
                             "low_motion_penalty"}) {
        EXPECT_GE(feature(r, unit), 0.0) << unit;
        EXPECT_LE(feature(r, unit), 1.0) << unit;
    }
}

TEST(EnergyRating, BusyLoudMusicRatesWellAboveAQuietPad) {
    const auto quiet = rate(quiet_pad(20.0), 0.0);
    const auto busy = rate(busy_track(20.0, 128.0), 128.0);
    // The distance is checked as well as the order, so small changes in weighting pass but a
    // flattened scale doesn't.
    EXPECT_GE(busy.energy, quiet.energy + 3) << "quiet " << quiet.energy << ", busy " << busy.energy;
    EXPECT_LT(feature(quiet, "rms_db"), feature(busy, "rms_db"));
    EXPECT_LT(feature(quiet, "onset_density"), feature(busy, "onset_density"));
    EXPECT_GT(feature(quiet, "quiet_low_drive"), 0.0);
    EXPECT_GE(busy.energy, 5);
    EXPECT_LE(quiet.energy, 4);
}

TEST(EnergyRating, NoTempoStillRates) {
    const auto y = busy_track(12.0, 150.0);
    const auto with_tempo = rate(y, 150.0);
    // Same samples and so the same envelope; the bpm of 0 is the one difference. Losing the tempo
    // may lower the score but not raise it.
    const auto without = rate(y, 0.0);
    EXPECT_EQ(feature(without, "speed_drive"), 0.0);
    EXPECT_LE(feature(without, "energy_score"), feature(with_tempo, "energy_score"));
    EXPECT_GE(without.energy, 1);
    EXPECT_LE(without.energy, 10);
}

TEST(EnergyRating, OneBlockTrackHasAPeakButNoContrast) {
    // 6 s is shorter than one 8 s block: its single mean is the peak, and there is no contrast.
    auto y = busy_track(6.0, 128.0);
    // Fixes the length at 132300 samples, whatever the generator returned.
    y.resize(22050 * 6);
    const auto r = rate(y, 128.0);
    EXPECT_GT(feature(r, "section_peak"), 0.0);
    EXPECT_EQ(feature(r, "section_contrast"), 0.0);
}

TEST(EnergyRating, SilenceAndEmptyEnvelopeDoNotBreak) {
    // All-zero samples and an empty envelope bring out divisions by zero and logarithms of zero,
    // which would show up as NaN or infinity in the last check.
    const std::vector<float> silence(22050 * 3, 0.0f);
    const auto r = calculate_energy(silence, 22050, 0.0, {});
    EXPECT_EQ(r.energy, 1);
    EXPECT_EQ(feature(r, "onset_density"), 0.0);
    EXPECT_EQ(feature(r, "section_peak"), 0.0);
    for (const auto& [key, value] : r.features) EXPECT_TRUE(std::isfinite(value)) << key;
}

TEST(EnergyTimeline, BlocksOfThirtySecondsRatedWithinTheTrack) {
    // 70 s: blocks of 1292 frames (30.0 s), 1292, and the 431-frame rest.
    std::vector<std::vector<float>> parts = {quiet_pad(35.0), busy_track(35.0, 128.0)};
    auto y = parts[0];
    y.insert(y.end(), parts[1].begin(), parts[1].end());
    const auto env = onset_envelopes(y, 22050).energy;
    const auto timeline = dynamic_energy_timeline(y, 22050, env);
    ASSERT_EQ(timeline.size(), 3u);
    EXPECT_EQ(timeline[0].start_seconds, 0.0);
    // 1292 x 512 / 22050 = 30.0002, which is stored as 30.0.
    EXPECT_EQ(timeline[0].end_seconds, dsp::round_half_even(1292.0 * 512 / 22050, 2));
    EXPECT_EQ(timeline[1].start_seconds, timeline[0].end_seconds);
    // Block 0 lies wholly in the quiet 35 s and block 2, from 60 s on, wholly in the busy part.
    // Block 1 holds 5 s of the quiet music, so it is left out of the comparison.
    EXPECT_LT(timeline[0].energy, timeline[2].energy);  // the quiet half against the busy one
    for (const auto& e : timeline) {
        EXPECT_GE(e.energy, 1);
        EXPECT_LE(e.energy, 10);
        EXPECT_EQ(e.low_transient, dsp::round_half_even(e.low_transient, 6));
    }
}

TEST(EnergyTimeline, AlikeBlocksAllGetSix) {
    // Identical frames: every measure is flat across the blocks, so each mix is 0.5 and
    // 1 + 4.5 = 5.5 rounds to the even 6.
    EnergyFrames f;
    // Three full blocks with no rest. The frames are filled in by hand, so no audio analysis can
    // bring in small differences.
    const std::size_t n = 1292 * 3;
    f.rms.assign(n, 0.1f);
    f.centroid.assign(n, 1000.0f);
    f.flatness.assign(n, 0.1f);
    f.power_total.assign(n, 2.0);
    f.power_low.assign(n, 1.0);
    f.power_high.assign(n, 0.5);
    // One value fewer than the other measures, as flux is the change from one frame to the next.
    f.flux.assign(n - 1, 0.0);
    const std::vector<float> env(n, 1.0f);
    const auto timeline = timeline_from_frames(f, 22050, env);
    ASSERT_EQ(timeline.size(), 3u);
    for (const auto& e : timeline) EXPECT_EQ(e.energy, 6);
    // A block under 4 frames is dropped.
    f.rms.resize(1292 + 3);
    // Just rms is shortened, which shows that the frame count is taken from it: 1295 frames make
    // one block of 1292 and a rest of 3.
    EXPECT_EQ(timeline_from_frames(f, 22050, env).size(), 1u);
}

}  // namespace
}  // namespace sorvana::core
