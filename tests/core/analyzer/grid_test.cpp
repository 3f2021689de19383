/*
 * Synthesises tracks whose tempo and first downbeat are known exactly, then checks what the beat
 * grid analysis recovers from them. The tests fill in the tempo result by hand, so the tempo
 * estimator itself is not run. Waveform peaks are checked on a ramp whose loudness rises steadily.
 */
#include "core/analyzer/analyzer_grid_internal.h"
#include "core/analyzer/analyzer_tempo_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace sorvana::core;
using namespace sorvana::core::detail;

namespace {

constexpr int SR = 22050;
constexpr double PI = 3.14159265358979323846;

// A kick on every beat and a chord that changes on every downbeat, after `lead_in` seconds of
// silence and `pickup` beats of kick alone; the first downbeat is returned in `downbeat`.
std::vector<float> groove(double bpm, double lead_in, int pickup, int bars, double& downbeat) {
    const double period = 60.0 / bpm;
    downbeat = lead_in + pickup * period;
    // The extra second leaves silence after the last bar, which also sets where a second groove
    // begins when two are joined.
    std::vector<float> y(static_cast<std::size_t>((downbeat + bars * 4 * period + 1.0) * SR), 0.0f);
    auto add = [&](long long i, double v) {
        if (i >= 0 && i < static_cast<long long>(y.size())) y[static_cast<std::size_t>(i)] += static_cast<float>(v);
    };
    const double chords[4][3] = {{261.6, 329.6, 392.0}, {220.0, 261.6, 329.6}, {174.6, 220.0, 261.6}, {196.0, 246.9, 293.7}};
    // Pickup beats have negative numbers, so beat 0 is the first downbeat.
    for (int beat = -pickup; beat < bars * 4; ++beat) {
        // Each beat is rounded from its absolute time, so errors do not add up: at 127.5 BPM a
        // beat is about 10376.47 samples.
        const long long at = std::llround((downbeat + beat * period) * SR);
        for (int i = 0; i < SR / 5; ++i) add(at + i, 0.6 * std::sin(2 * PI * 60.0 * i / SR) * std::exp(-12.0 * i / SR));
        // The sign test matters because -4 % 4 is also 0 in C++, and a pickup of four beats would
        // index chords at -1.
        if (beat >= 0 && beat % 4 == 0) {
            const auto& chord = chords[(beat / 4) % 4];
            for (int i = 0; i < static_cast<int>(4 * period * SR); ++i)
                for (double f : chord) add(at + i, 0.05 * std::sin(2 * PI * f * i / SR));
        }
    }
    // Return the time of the sample actually used: 1.237 s plus one beat at 127.5 BPM is sample
    // 37652.32, placed at 37652.
    downbeat = static_cast<double>(std::llround(downbeat * SR)) / SR;
    return y;
}

TempoAnalysis steady(double bpm) {
    TempoAnalysis t;
    t.bpm = bpm;
    t.bpm_type = BpmType::Straight;
    t.time_signature = Meter::FourFour;
    return t;
}

}  // namespace

// The grid finds the first downbeat to the millisecond behind silence and a pickup, from a
// seed tempo slightly off, and keeps two decimals; a transition gives one segment per tempo.
TEST(BeatGrid, FirstDownbeatTempoAndSegments) {
    struct Case {
        double bpm;
        double lead_in;
        int pickup;
    } cases[] = {{124.0, 0.0, 0}, {127.5, 1.237, 1}, {100.25, 0.4, 3}};
    for (const Case& c : cases) {
        double downbeat = 0.0;
        const auto y = groove(c.bpm, c.lead_in, c.pickup, 24, downbeat);
        // The seed is 0.2 % fast, about 0.19 beat over the 96 beats, so passing it through
        // unchanged would fail the tempo check.
        const GridAnalysis grid = analyze_beat_grid(y, SR, steady(c.bpm * 1.002), {});
        ASSERT_TRUE(grid.first_downbeat) << c.bpm;
        EXPECT_NEAR(*grid.first_downbeat, downbeat, 0.010) << c.bpm;
        EXPECT_DOUBLE_EQ(*grid.bpm, c.bpm);
        ASSERT_EQ(grid.segments.size(), 1u);
        EXPECT_EQ(grid.segments[0].beats_per_bar, 4);
        EXPECT_FALSE(grid.steps.empty());
    }

    double first = 0.0, second = 0.0;
    auto y = groove(120.0, 0.0, 0, 16, first);
    const auto tail = groove(128.0, 0.0, 0, 16, second);
    // Must be taken before the insert, while y still holds only the first groove: 32 s of bars
    // plus 1 s of silence gives 33.0 s.
    const double joint = static_cast<double>(y.size()) / SR;
    y.insert(y.end(), tail.begin(), tail.end());
    TempoAnalysis t = steady(120.0);
    t.bpm_type = BpmType::Transition;
    t.transition_at = joint;
    const std::vector<float> envelope = onset_envelopes(y, SR).tempo;
    const GridAnalysis grid = analyze_beat_grid(y, SR, t, envelope);
    ASSERT_EQ(grid.segments.size(), 2u) << grid_diagnostics_json(grid).dump();
    EXPECT_NEAR(grid.segments[0].start, first, 0.010);
    // Leaves room for one step of 0.01 BPM.
    EXPECT_NEAR(grid.segments[0].bpm, 120.0, 0.011);
    EXPECT_NEAR(grid.segments[1].start, joint + second, 0.010) << grid_diagnostics_json(grid).dump();
    EXPECT_NEAR(grid.segments[1].bpm, 128.0, 0.011);
}

TEST(BeatGrid, NoTempoNoGridAndWaveformPeaks) {
    const std::vector<float> y(SR * 2, 0.25f);
    TempoAnalysis none;
    none.bpm = 0.0;
    EXPECT_FALSE(analyze_beat_grid(y, SR, none, {}).first_downbeat);
    EXPECT_TRUE(waveform_peaks({}, SR, 10.0).empty());
    std::vector<float> ramp(WAVEFORM_PEAK_COUNT * 10);
    // Signs alternate and the largest sample is negative, so the peaks must follow magnitude.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = (i % 2 ? -1.0f : 1.0f) * static_cast<float>(i) / static_cast<float>(ramp.size());
    const auto peaks = waveform_peaks(ramp, SR, 0.0);
    ASSERT_EQ(peaks.size(), WAVEFORM_PEAK_COUNT);
    EXPECT_LT(peaks.front(), 3);
    EXPECT_GE(peaks.front(), 1) << "0 is kept for what was not analysed";
    EXPECT_GE(peaks.back(), 254);
    EXPECT_TRUE(std::is_sorted(peaks.begin(), peaks.end()));
    // A track twice as long as what was decoded: the second half of the overview stays 0.
    const double decoded = static_cast<double>(ramp.size()) / SR;
    const auto half = waveform_peaks(ramp, SR, 2.0 * decoded);
    ASSERT_EQ(half.size(), WAVEFORM_PEAK_COUNT);
    EXPECT_GT(half[WAVEFORM_PEAK_COUNT / 2 - 1], 0);
    EXPECT_EQ(half[WAVEFORM_PEAK_COUNT / 2], 0);
    EXPECT_EQ(half.back(), 0);
}
