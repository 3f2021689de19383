// Tempo analysis: the arithmetic rules on small fixtures, and whole analyses of click tracks.
#include "core/analyzer/analyzer_tempo.h"
#include "core/analyzer/analyzer_tempo_internal.h"
#include "core/analyzer/bpm_range.h"
#include "core/models/user_error.h"
#include "dsp/beat_track.h"
#include "dsp/rounding.h"
#include "support/signals.h"
#include "support/signals_extra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <utility>
#include <vector>

namespace sorvana::core {
namespace {

using namespace detail;

TempoAnalysis analyse(const std::vector<float>& y) {
    return analyze_tempo_grid(onset_envelopes(y, 22050).tempo, 22050);
}

// Unit impulses every `period` frames (rounded positions) in an envelope of n frames.
std::vector<float> impulses(double period, std::size_t n, double first = 10.0) {
    std::vector<float> env(n, 0.0f);
    for (double at = first; at < static_cast<double>(n); at += period) env[static_cast<std::size_t>(std::lround(at))] = 1.0f;
    return env;
}

TEST(TempoRules, NormalizedTempoDoublesThenHalves) {
    const struct {
        double in, out;
    } cases[] = {{128.0, 128.0}, {70.0, 70.0}, {180.0, 180.0}, {69.0, 138.0}, {30.0, 120.0},
                 {180.70, 90.35}, {400.0, 100.0}, {0.0, 0.0}, {-5.0, -5.0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(normalized_tempo(c.in), c.out) << c.in;
}

TEST(TempoRules, HarmonicNearestPicksTheOctaveClosestToTheReference) {
    const struct {
        double value, reference, out;
    } cases[] = {
        {64.0, 128.0, 128.0},   // doubled
        {256.0, 128.0, 128.0},  // halved
        {130.0, 128.0, 130.0},
        {90.0, 170.0, 180.0},
        {300.0, 128.0, 150.0},  // only value/2 lies within 55..220
        {20.0, 128.0, 20.0},    // no candidate in range: unchanged
        {120.0, 0.0, 60.0},     // reference floored at 1e-9: the smallest candidate wins
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(tempo_harmonic_nearest(c.value, c.reference), c.out) << c.value;
}

TEST(TempoRules, TransitionSplitTable) {
    const std::vector<double> centres = {15, 30, 45, 60, 75, 90};
    // Two steady halves: split at 3, timed between the centres of windows 2 and 3.
    auto t = tempo_transition({128, 128, 128, 140, 140, 140}, centres);
    ASSERT_TRUE(t.has_value());
    EXPECT_DOUBLE_EQ(t->first, 128.0);
    EXPECT_DOUBLE_EQ(t->second, 140.0);
    EXPECT_DOUBLE_EQ(t->time, 52.5);

    // Fewer than four local tempi: never a transition.
    EXPECT_FALSE(tempo_transition({128, 128, 140}, {15, 30, 45}).has_value());
    // Separation below 1.5 BPM.
    EXPECT_FALSE(tempo_transition({128, 128, 128, 129.4, 129.4, 129.4}, centres).has_value());
    // Exactly 1.5 BPM counts.
    EXPECT_TRUE(tempo_transition({128, 128, 128, 129.5, 129.5, 129.5}, centres).has_value());
    // Unstable sides: 0.75-quantile deviations add up to more than 0.45.
    EXPECT_FALSE(tempo_transition({120, 128, 122, 140, 131, 140}, centres).has_value());
    // The best-scoring split wins: here between the second and third window.
    auto early = tempo_transition({100, 100, 110, 110, 110, 110}, centres);
    ASSERT_TRUE(early.has_value());
    EXPECT_DOUBLE_EQ(early->time, 37.5);
    // Steady halves of three and four windows: the split one window early scores the same (its
    // 0.75 quantile ignores the odd window), the one with the steadier sides wins.
    auto odd = tempo_transition({128, 128, 128, 140, 140, 140, 140}, {15, 30, 45, 60, 75, 90, 105});
    ASSERT_TRUE(odd.has_value());
    EXPECT_DOUBLE_EQ(odd->time, 52.5);
}

TEST(TempoRules, MeterVoteOnAccents) {
    auto accents = [](int every, std::size_t n) {
        std::vector<double> a(n, 1.0);
        for (std::size_t i = 0; i < n; i += static_cast<std::size_t>(every)) a[i] = 2.0;
        return a;
    };
    EXPECT_EQ(meter_from_accents(accents(4, 24)), Meter::FourFour);
    EXPECT_EQ(meter_from_accents(accents(3, 24)), Meter::ThreeFour);
    EXPECT_EQ(meter_from_accents(std::vector<double>(24, 1.0)), Meter::Uncertain);  // even accents
    EXPECT_EQ(meter_from_accents(accents(4, 11)), Meter::Uncertain);                // too few beats
}

TEST(TempoRules, BeatGridConfidenceAndMeter) {
    // Exact impulses at 43 frames (120.19 BPM): intervals match, coverage grows with the beats.
    const auto env = impulses(43.0, 1000);
    const double bpm = TEMPO_LAG_TO_BPM / 43.0;
    const auto grid = beatgrid_evidence(env, bpm, 22050);
    const double beats = 23.0;  // frames 10, 53, ..., 956 (999 is past the last impulse)
    const double expected = std::clamp(0.75 + 0.25 * std::clamp((beats - 3.0) / 24.0, 0.0, 1.0), 0.15, 0.99);
    EXPECT_NEAR(grid.confidence, expected, 0.25 / 24.0 + 1e-9);
    EXPECT_EQ(grid.meter, Meter::Uncertain);  // evenly accented

    auto accented = env;
    for (std::size_t i = 0, k = 0; i < accented.size(); ++i) {
        if (accented[i] > 0.0f && k++ % 4 == 0) accented[i] = 3.0f;
    }
    EXPECT_EQ(beatgrid_evidence(accented, bpm, 22050).meter, Meter::FourFour);

    // No tempo, no onsets, or too few beats: the floor.
    EXPECT_EQ(beatgrid_evidence(env, 0.0, 22050), BeatGridEvidence{});
    EXPECT_EQ(beatgrid_evidence(std::vector<float>(1000, 0.0f), 120.0, 22050), BeatGridEvidence{});
    EXPECT_EQ(beatgrid_evidence(impulses(43.0, 120), bpm, 22050).confidence, 0.15);
}

TEST(TempoRules, TheGridKeepsTheBeatsItTrackedForTheKey) {
    const auto env = impulses(43.0, 1000);
    const TempoAnalysis tempo = analyze_tempo_grid(env, 22050);
    ASSERT_TRUE(tempo.beats.has_value());
    EXPECT_EQ(*tempo.beats, dsp::beat_track(env, 22050, 256, tempo.bpm, false).beats);
    EXPECT_EQ(beatgrid_evidence_of(env, tempo.bpm, 22050, tempo.beats), beatgrid_evidence(env, tempo.bpm, 22050));
    EXPECT_EQ(tracked_beats(env, 0.0, 22050), std::nullopt);
}

TEST(TempoRules, NoteFormats) {
    EXPECT_EQ(tempo_note(BpmType::Straight, 128.0, 128.0, 128.0, std::nullopt, 0.91, Meter::FourFour),
              "Straight BPM 128.00 · Grid 91% · Meter 4/4");
    EXPECT_EQ(tempo_note(BpmType::Dynamic, 122.0, 120.0, 124.456, std::nullopt, 0.625, Meter::Uncertain),
              "Dynamic BPM 120.00–124.46 · Grid 62% · Meter Chưa chắc chắn");  // 62.5 -> 62
    EXPECT_EQ(tempo_note(BpmType::Transition, 134.0, 128.0, 140.0, TempoTransition{128.0, 140.0, 60.25}, 0.875, Meter::ThreeFour),
              "Transition BPM 128.00 → 140.00 tại 60.2s · Grid 88% · Meter 3/4");  // 87.5 -> 88
}

TEST(TempoEstimate, ImpulseTrainsGiveTheirTempo) {
    // A whole-frame period sits on a lag: exactly 5167.96875 / lag.
    EXPECT_NEAR(estimate_tempo(impulses(43.0, 4000)), TEMPO_LAG_TO_BPM / 43.0, 1e-9);
    EXPECT_NEAR(estimate_tempo(impulses(40.0, 4000)), TEMPO_LAG_TO_BPM / 40.0, 1e-9);
}

// 0 .. 1 from a small deterministic generator.
float uniform(std::uint32_t& state) {
    return static_cast<float>((state = state * 1664525u + 1013904223u) >> 8) / 16777216.0f;
}

// Sparse low noise, as between the onsets of soft material.
float sparse_noise(std::uint32_t& state, float level) {
    return uniform(state) < 0.1f ? level * uniform(state) : 0.0f;
}

// Units of `beats` beats: a sharp first beat, then soft beats five frames wide whose place
// wanders by up to `wander` frames from unit to unit.
std::vector<float> wandering_beats(double bpm, int beats, double wander) {
    const double beat = TEMPO_LAG_TO_BPM / bpm;
    std::vector<float> env(4000, 0.0f);
    std::uint32_t state = 5;
    for (float& v : env) v = sparse_noise(state, 0.2f);
    for (double unit = 10.0; unit + beats * beat + 8.0 < 4000.0; unit += beats * beat) {
        const auto d = static_cast<std::size_t>(std::lround(unit));
        env[d - 1] += 0.5f, env[d] += 1.0f, env[d + 1] += 0.5f;
        for (int b = 1; b < beats; ++b) {
            const double at = unit + b * beat - 1.0 + wander * (2.0 * uniform(state) - 1.0);
            for (int k = -2; k <= 2; ++k) {
                env[static_cast<std::size_t>(std::lround(at + k))] += 0.5f * (1.0f - static_cast<float>(std::abs(k)) / 3.0f);
            }
        }
    }
    return env;
}

TEST(TempoEstimate, PeriodsBetweenWholeLagsAreRefinedFromTheirMultiples) {
    // Rounded impulse positions: every single interval is a whole lag, only their run is not.
    for (double period : {29.7, 39.753, 43.066, 55.5, 73.8}) {
        const auto env = impulses(period, 8000);
        EXPECT_NEAR(refined_beat_period(env, std::round(period)), period, 0.005) << period;
        EXPECT_NEAR(estimate_tempo(env), normalized_tempo(TEMPO_LAG_TO_BPM / period), 0.02) << period;
    }
    // A waltz-like bar of onsets three frames wide, its second and third beats a frame
    // early: the beats repeat unevenly, the bar exactly, and the bar decides.
    std::vector<float> waltz(8000, 0.0f);
    auto onset = [&](double at, float level) {
        const auto i = static_cast<std::size_t>(std::lround(at));
        waltz[i - 1] += 0.5f * level, waltz[i] += level, waltz[i + 1] += 0.5f * level;
    };
    for (double bar = 10.0; bar + 90.0 < 8000.0; bar += 3 * 39.753) {
        onset(bar, 1.0f);
        onset(bar + 39.753 - 1.0, 0.6f);
        onset(bar + 2 * 39.753 - 1.0, 0.6f);
    }
    EXPECT_NEAR(refined_beat_period(waltz, 39.0), 39.753, 0.01);
    // Its second and third beats wander by up to 4.5 frames from bar to bar: the beats'
    // multiples show no steady peaks, and the period comes from the bars alone.
    EXPECT_NEAR(refined_beat_period(wandering_beats(91.0, 3, 4.5), 57.0), TEMPO_LAG_TO_BPM / 91.0, 0.01);
    // Only pairs of 4-beat bars repeat (a harmony that changes every bar), the rest wanders.
    EXPECT_NEAR(refined_beat_period(wandering_beats(126.0, 8, 6.0), 42.0), TEMPO_LAG_TO_BPM / 126.0, 0.01);
    // Without a repeating pulse the whole-lag estimate stands.
    std::vector<float> noise(8000);
    std::uint32_t state = 7;
    for (float& v : noise) v = static_cast<float>((state = state * 1664525u + 1013904223u) >> 8) / 16777216.0f;
    EXPECT_EQ(refined_beat_period(noise, 43.0), 43.0);
    // Too short for four multiples within half the envelope.
    EXPECT_EQ(refined_beat_period(impulses(43.5, 300), 43.0), 43.0);
}

TEST(TempoEstimate, NoPeakFails) {
    // Silent, too short for the band, or onset-free: the master tempo cannot be estimated.
    for (const auto& env : {std::vector<float>(4000, 0.0f), std::vector<float>(20, 1.0f), std::vector<float>()}) {
        try {
            estimate_tempo(env);
            FAIL() << "expected an error for " << env.size() << " frames";
        } catch (const UserError& e) {
            EXPECT_STREQ(e.what(), NO_TEMPO_MESSAGE);
        }
    }
}

// The estimate's lag scoring and normalisation on an autocorrelation, as try_estimate_tempo runs
// them before its rules.
std::optional<double> tempo_of_peak(const std::vector<double>& r) {
    const auto lag = tempo_peak_lag(r);
    if (!lag) return std::nullopt;
    return normalized_tempo(TEMPO_LAG_TO_BPM / *lag);
}

// An autocorrelation that is zero except at lag 0 and the given lags.
std::vector<double> autocorrelation(std::initializer_list<std::pair<int, double>> values) {
    std::vector<double> r(93, 0.0);
    r[0] = 1000.0;
    for (auto [lag, value] : values) r[static_cast<std::size_t>(lag)] = value;
    return r;
}

double weight(int lag) {
    const double octaves = std::log2(TEMPO_LAG_TO_BPM / lag / 120.0) / 0.7;
    return std::exp(-0.5 * octaves * octaves);
}

TEST(TempoEstimate, PeakAtTheBandEdgeIsRefinedWithTheOutOfBandNeighbour) {
    // Peak at lag 29, the band's first lag; lag 28 (184.6 BPM) is outside the band but scored
    // by the same formula for the parabola. Scores p, c, n = 0.8, 1, 0 give d = -1.2 and the
    // offset 0.5 * 0.8 / -1.2 = -1/3.
    auto r = autocorrelation({{28, 0.8 / weight(28)}, {29, 1.0 / weight(29)}});
    auto bpm = tempo_of_peak(r);
    ASSERT_TRUE(bpm.has_value());
    EXPECT_NEAR(*bpm, TEMPO_LAG_TO_BPM / (29.0 - 1.0 / 3.0) / 2.0, 1e-9);  // 180.28 -> halved

    // The worked example: scores 0.9, 1, 0.1 give d = -1 and the offset -0.4, so lag 28.6,
    // 180.70 BPM, reported as 90.35.
    r = autocorrelation({{28, 0.9 / weight(28)}, {29, 1.0 / weight(29)}, {30, 0.1 / weight(30)}});
    bpm = tempo_of_peak(r);
    ASSERT_TRUE(bpm.has_value());
    EXPECT_NEAR(*bpm, TEMPO_LAG_TO_BPM / 28.6 / 2.0, 1e-9);
    EXPECT_EQ(dsp::fixed_decimal(*bpm * 2.0, 2), "180.70");
    EXPECT_EQ(dsp::fixed_decimal(*bpm, 2), "90.35");

    // The other edge, lag 73 (70.79 BPM): lag 74 shapes the parabola; a higher neighbour pulls
    // the lag towards it, but never by more than half a lag (70.31 BPM at most).
    r = autocorrelation({{73, 1.0 / weight(73)}, {74, 1.5 / weight(74)}});
    bpm = tempo_of_peak(r);
    ASSERT_TRUE(bpm.has_value());
    EXPECT_NEAR(*bpm, TEMPO_LAG_TO_BPM / 73.5, 1e-9);

    // Lag 74 lies beyond the autocorrelation when the envelope is only 74 frames long: lag 73
    // is then the last lag, and the estimate fails as step 5 says.
    std::vector<double> short_r(74, 0.0);
    short_r[73] = 1.0;
    EXPECT_FALSE(tempo_of_peak(short_r).has_value());
}

// An envelope of bars of onsets (three frames wide) at the given beat positions and levels.
std::vector<float> groove(double bpm, int beats_per_bar, std::initializer_list<std::pair<double, float>> hits,
                          std::size_t frames = 4000) {
    const double beat = TEMPO_LAG_TO_BPM / bpm;
    std::vector<float> env(frames, 0.0f);
    for (double bar = 10.0; bar + beats_per_bar * beat + 2.0 < static_cast<double>(frames);
         bar += beats_per_bar * beat) {
        for (const auto& [at, level] : hits) {
            const auto i = static_cast<std::size_t>(std::lround(bar + at * beat));
            env[i - 1] += 0.5f * level, env[i] += level, env[i + 1] += 0.5f * level;
        }
    }
    return env;
}

TEST(TempoEstimate, ASyncopatedGrooveReadsItsBeatNotItsDottedPulse) {
    // A downbeat, a dotted-eighth pulse and a light backbeat: the lags of the pulse (3/4 of a
    // beat) score best, but only the beat's bars repeat. Whole lags alone read 4/3 of the tempo.
    for (double bpm : {98.0, 110.5, 116.0}) {
        const auto env = groove(bpm, 4, {{0.0, 1.0f}, {0.75, 0.8f}, {1.5, 0.8f}, {2.25, 0.8f}, {3.0, 0.8f},
                                         {3.75, 0.8f}, {1.0, 0.5f}, {3.0, 0.5f}});
        EXPECT_NEAR(estimate_tempo(env), bpm, 0.02) << bpm;
    }
    // A two-step break (kicks on 1 and the and of 3, snares on 2 and 4): whole lags read 2/3.
    const double bpm = estimate_tempo(groove(164.0, 4, {{0.0, 1.0f}, {2.5, 0.9f}, {1.0, 0.8f}, {3.0, 0.8f},
                                                        {0.5, 0.3f}, {1.5, 0.3f}, {2.0, 0.3f}, {3.5, 0.3f}}));
    EXPECT_TRUE(std::abs(bpm - 164.0) < 0.05 || std::abs(bpm - 82.0) < 0.05) << bpm;
}

TEST(TempoEstimate, SteadyGroovesKeepTheirTempoAndTheOctaveRule) {
    EXPECT_NEAR(estimate_tempo(groove(128.0, 4, {{0.0, 1.0f}, {1.0, 1.0f}, {2.0, 1.0f}, {3.0, 1.0f}, {0.5, 0.5f},
                                                 {1.5, 0.5f}, {2.5, 0.5f}, {3.5, 0.5f}})),
                128.0, 0.02);
    EXPECT_NEAR(estimate_tempo(groove(134.0, 4, {{0.0, 1.0f}, {1.0, 1.0f}, {2.0, 1.0f}, {3.0, 1.0f}, {0.25, 0.4f},
                                                 {0.5, 0.4f}, {0.75, 0.4f}, {1.25, 0.4f}, {1.5, 0.4f}, {1.75, 0.4f},
                                                 {2.25, 0.4f}, {2.5, 0.4f}, {2.75, 0.4f}, {3.25, 0.4f},
                                                 {3.5, 0.4f}, {3.75, 0.4f}})),
                134.0, 0.02);
    EXPECT_NEAR(estimate_tempo(groove(130.0, 3, {{0.0, 1.0f}, {1.0, 0.6f}, {2.0, 0.6f}})), 130.0, 0.02);
    // The 120-centred preference still doubles a slow groove.
    EXPECT_NEAR(estimate_tempo(groove(72.0, 4, {{0.0, 1.0f}, {1.0, 0.5f}, {2.0, 0.7f}, {3.0, 0.5f}, {0.5, 0.3f},
                                                {1.5, 0.3f}, {2.5, 0.3f}, {3.5, 0.3f}})),
                144.0, 0.02);
}

// Soft material without drums: faint eighths (an arpeggio's notes in a median of band onsets),
// a stronger first beat of every bar (bass and chord change), sparse noise, and the slow swell
// of a held sound at an unrelated rate (a sampled pad's loop). From frame `clear_from` on, the
// beats also sound clearly.
std::vector<float> soft_bars(double bpm, double swell_bpm, std::size_t frames, std::size_t clear_from = SIZE_MAX) {
    const double beat = TEMPO_LAG_TO_BPM / bpm;
    const double swell = TEMPO_LAG_TO_BPM / swell_bpm;
    std::vector<float> env(frames, 0.0f);
    std::uint32_t state = 11;
    for (std::size_t i = 0; i < frames; ++i) {
        const double s = std::max(0.0, std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / swell));
        env[i] = sparse_noise(state, 0.5f) + static_cast<float>(0.1 * s * s * s * s);
    }
    auto onset = [&](double at, float level) {
        const auto i = static_cast<std::size_t>(std::lround(at));
        env[i - 1] += 0.5f * level, env[i] += level, env[i + 1] += 0.5f * level;
    };
    int eighth = 0;
    for (double at = 10.0; at + 2.0 < static_cast<double>(frames); at += beat / 2.0, ++eighth) {
        onset(at, (eighth % 8 == 0 ? 1.4f : 0.0f) + 0.05f * uniform(state));
    }
    for (double at = 10.0; at + 2.0 < static_cast<double>(frames); at += beat) {
        if (static_cast<std::size_t>(std::lround(at)) >= clear_from) onset(at, 0.8f);
    }
    return env;
}

TEST(TempoEstimate, WhereTheBeatBarelyRepeatsTheBarsOutweighAHeldSoundsSwell) {
    // The swell at 112 BPM correlates best among the band's lags and its whole lag read 109.9
    // (about 4/3 of 83); only the bars of 83 repeat.
    const double bpm = estimate_tempo(soft_bars(83.0, 112.0, 3300));
    EXPECT_TRUE(std::abs(bpm - 83.0) < 0.05 || std::abs(bpm - 166.0) < 0.1) << bpm;
}

struct ClickCase {
    double bpm;
    double seconds;
    double reads;  // the octave the 120-centred preference picks
};

class ClickTrackTempo : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ClickTrackTempo, SteadyClicksGiveTheirTempo) {
    const auto c = GetParam();
    const auto t = analyse(test::click_track(c.bpm, c.seconds));
    // To a hundredth of a BPM, also where the period falls between whole lags (174: 29.7
    // frames); a parabola through three whole lags alone was up to 0.9 BPM off.
    EXPECT_NEAR(t.bpm, c.reads, 0.02) << t.note;
    EXPECT_EQ(t.bpm_type, BpmType::Straight) << t.note;
    EXPECT_FALSE(t.transition_at.has_value());
    EXPECT_GE(t.grid_confidence, 0.8) << t.note;
}

INSTANTIATE_TEST_SUITE_P(Tempi, ClickTrackTempo,
                         ::testing::Values(ClickCase{100.0, 40.0, 100.0}, ClickCase{120.0, 40.0, 120.0},
                                           ClickCase{128.0, 40.0, 128.0}, ClickCase{140.0, 40.0, 140.0},
                                           ClickCase{174.0, 40.0, 174.0}, ClickCase{123.5, 40.0, 123.5},
                                           ClickCase{86.0, 40.0, 86.0}, ClickCase{70.0, 40.0, 70.0},
                                           ClickCase{128.25, 40.0, 128.25}, ClickCase{179.5, 40.0, 89.75},
                                           ClickCase{84.0, 12.0, 84.0}, ClickCase{174.0, 360.0, 174.0}),
                         [](const auto& case_info) {
                             return "bpm" + std::to_string(static_cast<int>(case_info.param.bpm * 100)) + "_" +
                                    std::to_string(static_cast<int>(case_info.param.seconds)) + "s";
                         });

TEST(TempoGrid, TempoChangeIsATransition) {
    const test::TempoSegment segments[] = {{128.0, 60.0}, {140.0, 60.0}};
    const auto t = analyse(test::click_track(segments));
    ASSERT_EQ(t.bpm_type, BpmType::Transition) << t.note;
    ASSERT_TRUE(t.transition_at.has_value());
    EXPECT_NEAR(*t.transition_at, 60.0, 8.0) << t.note;
    EXPECT_NEAR(t.minimum, 128.0, 0.5);
    EXPECT_NEAR(t.maximum, 140.0, 0.5);
    EXPECT_EQ(t.note.rfind("Transition BPM 128.", 0), 0u) << t.note;
    EXPECT_NE(t.note.find(" → 139.") + t.note.find(" → 140."), 2 * std::string::npos) << t.note;
}

TEST(TempoGrid, AccentedBarsGiveAMeter) {
    // A whole number of frames per beat keeps every click on the same frame phase, so the
    // accents alone decide (off-grid clicks make the sampled envelope values vary by more).
    const double bpm = TEMPO_LAG_TO_BPM / 43.0;
    EXPECT_EQ(analyse(test::click_track(bpm, 40.0, 4, 0.3)).time_signature, Meter::FourFour);
    EXPECT_EQ(analyse(test::click_track(bpm, 40.0, 3, 0.3)).time_signature, Meter::ThreeFour);
    // Evenly accented clicks: no meter, however clear the grid.
    const auto even = analyse(test::click_track(bpm, 40.0, 0, 0.3));
    EXPECT_EQ(even.time_signature, Meter::Uncertain);
    EXPECT_GE(even.grid_confidence, 0.9);
}

TEST(TempoGrid, AWindowWithoutAClearBeatReadsTheTracksTempoFromItsBars) {
    // Soft bars at 72 under a swell at 96 BPM; the beats sound clearly only after 35 s. The first
    // window's own peak is the swell (it read 94.38 and made the track "Dynamic"); its bars
    // repeat at the whole track's tempo.
    const auto t = analyze_tempo_grid(soft_bars(72.0, 96.0, 7800, 3000), 22050);
    EXPECT_NEAR(t.bpm, 72.0, 0.02) << t.note;
    EXPECT_EQ(t.bpm_type, BpmType::Straight) << t.note;
    for (double v : t.local_bpms) EXPECT_NEAR(v, 72.0, 0.05) << t.note;
}

TEST(TempoGrid, ShortTrackHasOnlyTheMaster) {
    // 6 s: under the 689-frame minimum window, so the master stands alone and is not blended.
    const auto env = onset_envelopes(test::click_track(120.0, 6.0), 22050).tempo;
    const auto t = analyze_tempo_grid(env, 22050);
    EXPECT_DOUBLE_EQ(t.bpm, estimate_tempo(env));
    EXPECT_EQ(t.local_bpms, std::vector<double>{t.bpm});
    EXPECT_EQ(t.minimum, t.bpm);
    EXPECT_EQ(t.maximum, t.bpm);
    EXPECT_EQ(t.bpm_type, BpmType::Straight);
    EXPECT_GE(t.grid_confidence, 0.15);
    EXPECT_LE(t.grid_confidence, 0.99);
}

TEST(TempoGrid, LocalWindowsCoverTheEnvelopeToItsEnd) {
    // 100 s of clicks: windows start at 0, 1292, 2584, 3876, 5168 and end exactly at N.
    const auto env = onset_envelopes(test::click_track(128.0, 100.0), 22050).tempo;
    const auto local = local_tempo_sections(env, 128.0);
    ASSERT_EQ(local.values.size(), 6u);
    const double n = static_cast<double>(env.size());
    EXPECT_DOUBLE_EQ(local.centres.front(), 1292.0 / TEMPO_FRAMES_PER_SECOND);
    EXPECT_DOUBLE_EQ(local.centres.back(), (n - 2584.0 + 1292.0) / TEMPO_FRAMES_PER_SECOND);
    for (double v : local.values) EXPECT_NEAR(v, 128.0, 0.5);
}

TEST(TempoEnvelopes, EnergyEnvelopeIsEverySecondFrameAtHop512) {
    const auto y = test::self_check_signal();
    const auto env = onset_envelopes(y, 22050);
    EXPECT_EQ(env.tempo.size(), 1034u);
    EXPECT_EQ(env.energy.size(), 517u);
    // The clicks at 11 025, 22 050, ... peak at hop-256 frames 44, 87, 131, 174.
    for (int frame : {44, 87, 131, 174}) {
        EXPECT_GT(env.tempo[frame], env.tempo[frame - 1]);
        EXPECT_GE(env.tempo[frame], env.tempo[frame + 1]);
    }
    EXPECT_NEAR(analyze_tempo_grid(env.tempo, 22050).bpm, 120.0, 1.0);
}

}  // namespace
}  // namespace sorvana::core

namespace sorvana::core {
namespace {

TEST(TempoRefinement, StrongBarAccentsOverSoftBeatsStillGiveTheBeat) {
    // A chord change every 2 s over a softer kick on every beat at 120 BPM (43.066 frames): the
    // accents pull the whole-lag peak to about 44.8 frames, and the bars still give the beat.
    for (float beat_level : {1.0f, 0.5f, 0.2f}) {
        std::vector<float> env(5200, 0.0f);
        const double beat = TEMPO_LAG_TO_BPM / 120.0;
        for (int k = 0; k * beat + 12 < static_cast<double>(env.size()); ++k) {
            const auto i = static_cast<std::size_t>(std::lround(10 + k * beat));
            const float v = k % 4 == 0 ? 3.0f : beat_level;
            env[i] += v, env[i + 1] += 0.5f * v, env[i + 2] += 0.25f * v;
        }
        for (double peak : {43.5, 44.5, 44.77, 45.0}) {
            EXPECT_NEAR(refined_beat_period(env, peak), beat, 0.01) << "beat level " << beat_level << ", peak " << peak;
        }
    }
}

TEST(TempoRefinement, AKickUnderChordsThatChangeEveryTwoSecondsReadsItsBeat) {
    // A plain kick on every beat at 120 BPM (hi-hats between) under a held chord that changes
    // every bar of 2 s: the chord changes pull the whole-lag peak off the beat, and the
    // refinement must still reach it.
    const std::vector<std::vector<test::ChordSpec>> progressions = {
        test::cadence_chords(0, false), test::cadence_chords(9, true), test::cadence_chords(7, false),
        {{2, true}, {7, false}, {0, false}, {5, false}}};
    test::ProgressionOptions options;
    options.bpm = 120.0;
    options.beats_per_chord = 4;
    options.repeats = 4;
    for (std::size_t i = 0; i < progressions.size(); ++i) {
        const auto y = test::chord_progression(progressions[i], options);
        const auto env = onset_envelopes(y, test::SIGNAL_RATE).tempo;
        const TempoAnalysis t = analyze_tempo_grid(env, test::SIGNAL_RATE);
        EXPECT_NEAR(t.bpm, 120.0, 0.05) << "progression " << i << ": " << t.note;
        EXPECT_EQ(t.bpm_type, BpmType::Straight) << "progression " << i << ": " << t.note;
    }
}

}  // namespace
}  // namespace sorvana::core

namespace sorvana::core {
namespace {

TEST(BpmRange, TheChosenBandPicksTheOctaveAroundItsGeometricMiddle) {
    EXPECT_EQ(bpm_range_of(BpmRangeChoice::Default), (BpmRange{70.0, 180.0, 120.0, 70.0, 180.0}));
    EXPECT_NEAR(bpm_range_of(BpmRangeChoice::From100To200).centre, std::sqrt(20000.0), 1e-9);
    // Clicks at 174 BPM: the bands that reach 174 keep it, the 70-140 band reads its half; at 76
    // BPM the default and the 70-140 band keep it, the 100-200 band reads its double.
    const auto env = onset_envelopes(test::click_track(174.0, 40.0), test::SIGNAL_RATE).tempo;
    const auto slow = onset_envelopes(test::click_track(76.0, 40.0), test::SIGNAL_RATE).tempo;
    struct Case {
        const std::vector<float>& envelope;
        BpmRangeChoice choice;
        double expected;
    };
    for (const Case& c : {Case{env, BpmRangeChoice::Default, 174.0}, Case{env, BpmRangeChoice::From100To200, 174.0},
                          Case{env, BpmRangeChoice::From70To140, 87.0}, Case{env, BpmRangeChoice::From88To175, 174.0},
                          Case{slow, BpmRangeChoice::Default, 76.0}, Case{slow, BpmRangeChoice::From70To140, 76.0},
                          Case{slow, BpmRangeChoice::From100To200, 152.0}}) {
        const TempoAnalysis t = analyze_tempo_grid(c.envelope, test::SIGNAL_RATE, bpm_range_of(c.choice));
        EXPECT_NEAR(t.bpm, c.expected, 0.05) << state_text(c.choice) << ": " << t.note;
        EXPECT_EQ(t.bpm_type, BpmType::Straight) << state_text(c.choice);
        for (double local : t.local_bpms) EXPECT_NEAR(local, c.expected, 0.1) << state_text(c.choice);
    }
}

}  // namespace
}  // namespace sorvana::core
