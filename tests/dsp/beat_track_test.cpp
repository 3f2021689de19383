#include "dsp/beat_track.h"
#include "dsp/db.h"
#include "dsp/mel.h"
#include "dsp/onset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace sorvana::dsp {
namespace {

std::vector<float> impulse_envelope(std::size_t length, std::size_t first, std::size_t period, std::size_t last) {
    std::vector<float> env(length, 0.0f);
    for (std::size_t t = first; t <= last && t < length; t += period) env[t] = 1.0f;
    return env;
}

std::vector<int> frames(std::size_t first, std::size_t period, std::size_t last) {
    std::vector<int> out;
    for (std::size_t t = first; t <= last; t += period) out.push_back(int(t));
    return out;
}

// The tempo envelope of a click track: mel (hop 256) -> dB -> onset strength.
std::vector<float> click_envelope(double bpm, double seconds) {
    const int sr = 22050;
    std::vector<float> y(std::size_t(seconds * sr), 0.0f);
    const double period = 60.0 / bpm * sr;
    for (double c = 0.25 * sr; c < double(y.size()); c += period) {
        const std::size_t s = std::size_t(std::lround(c));
        for (std::size_t i = 0; i < 551 && s + i < y.size(); ++i)
            y[s + i] += float(0.5 * std::exp(-double(i) / 110) * std::sin(2 * std::numbers::pi * 1500.0 * static_cast<double>(i) / sr));
    }
    Matrix S = melspectrogram(y, sr, 2048, 256, 128, sr / 2.0);
    power_to_db_inplace(S);
    return onset_strength(S, 256);
}

TEST(BeatTrackTest, FollowsAnImpulseTrainWithAHint) {
    const auto env = impulse_envelope(1000, 10, 43, 999);
    const BeatTrack at_120 = beat_track(env, 22050, 256, 120.19);
    EXPECT_EQ(at_120.tempo, 120.19);
    EXPECT_EQ(at_120.beats, frames(10, 43, 999));  // the final beat, frame 999, is kept
    // A hint of 100 BPM (52 frames) still lands on the impulses.
    EXPECT_EQ(beat_track(env, 22050, 256, 100.0).beats, frames(10, 43, 999));
}

TEST(BeatTrackTest, EstimatesTheTempoWithoutAHint) {
    const auto env = impulse_envelope(1000, 10, 43, 999);
    EXPECT_DOUBLE_EQ(tempo_estimate(env, 22050, 256), 5167.96875 / 43);
    const BeatTrack free = beat_track(env, 22050, 256, std::nullopt);
    EXPECT_DOUBLE_EQ(free.tempo, 5167.96875 / 43);
    EXPECT_EQ(free.beats, frames(10, 43, 999));
}

TEST(BeatTrackTest, ClickTracksAtSeveralTempi) {
    for (double bpm : {120.0, 128.0, 92.5}) {
        const auto env = click_envelope(bpm, 20.0);
        const double spacing = 60.0 * 22050 / 256 / bpm;
        for (const std::optional<double> hint : {std::optional<double>(bpm), std::optional<double>()}) {
            const BeatTrack bt = beat_track(env, 22050, 256, hint);
            ASSERT_GE(bt.beats.size(), 20u) << bpm;
            // The first beat may sit a little early: frames with no possible predecessor start
            // the chain without the transition penalty that later frames pay (release 0.10.2).
            for (std::size_t i = 2; i < bt.beats.size(); ++i)
                EXPECT_NEAR(bt.beats[i] - bt.beats[i - 1], spacing, 1.0) << bpm << " beat " << i;
            // The others sit on the clicks: the envelope peaks 0 to 2 frames after a click's
            // (fractional) frame.
            for (std::size_t i = 1; i < bt.beats.size(); ++i) {
                const double first_click = 0.25 * 22050 / 256;
                const double k = std::round((bt.beats[i] - first_click) / spacing);
                const double delay = bt.beats[i] - (first_click + k * spacing);
                EXPECT_GE(delay, -0.5) << bpm << " beat " << i;
                EXPECT_LE(delay, 2.0) << bpm << " beat " << i;
            }
            if (!hint) {
                EXPECT_NEAR(bt.tempo, bpm, bpm * 0.02);
            }
        }
    }
}

TEST(BeatTrackTest, TrimmingDropsTheWeakEdges) {
    // Impulses only between frames 200 and 587 of 1000.
    const auto env = impulse_envelope(1000, 200, 43, 600);
    const auto trimmed = beat_track(env, 22050, 256, 120.19, true).beats;
    EXPECT_EQ(trimmed, frames(200, 43, 587));
    // Without trimming only beats where the local score is exactly zero go; the Gaussian's far
    // tail keeps at most one extra beat at each edge.
    const auto kept = beat_track(env, 22050, 256, 120.19, false).beats;
    for (int f : trimmed) EXPECT_NE(std::find(kept.begin(), kept.end(), f), kept.end()) << f;
    EXPECT_LE(kept.size(), trimmed.size() + 2);
    EXPECT_GE(kept.front(), 200 - 43);
    EXPECT_LE(kept.back(), 587 + 43);
}

TEST(BeatTrackTest, EmptyOrSilentEnvelopes) {
    EXPECT_EQ(beat_track(std::vector<float>{}, 22050, 256, std::nullopt), BeatTrack{});
    EXPECT_EQ(beat_track(std::vector<float>(500, 0.0f), 22050, 256, 120.0), BeatTrack{});
    EXPECT_EQ(tempo_estimate(std::vector<float>{}, 22050, 256), 0.0);
    // A constant envelope has no beats to prefer, but tracking still returns a grid.
    const auto flat = beat_track(std::vector<float>(800, 1.0f), 22050, 256, 120.0);
    EXPECT_FALSE(flat.beats.empty());
    const std::vector<float> env = impulse_envelope(300, 10, 43, 299);
    EXPECT_THROW(beat_track(env, 22050, 256, 0.0), std::invalid_argument);
    EXPECT_THROW(beat_track(env, 22050, 256, -5.0), std::invalid_argument);
    EXPECT_THROW(beat_track(env, 22050, 0, 120.0), std::invalid_argument);
}

TEST(BeatTrackTest, EstimateIsAlwaysAWholeLag) {
    const auto env = click_envelope(137.0, 15.0);
    const double tempo = tempo_estimate(env, 22050, 256);
    const double lag = 5167.96875 / tempo;
    EXPECT_NEAR(lag, std::round(lag), 1e-9);
    EXPECT_GE(std::round(lag), 17.0);
}

}  // namespace
}  // namespace sorvana::dsp
