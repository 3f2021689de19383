// Key candidates: profile fits, triad ranking, softmax, section starts and votes, Camelot
// numbers, the beat grid conversion and beat vectors.
#include "core/analyzer/analyzer_key_candidates_internal.h"

#include "dsp/array_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace sorvana::core {
namespace {

using namespace detail;

PitchVector rotated(const Profile& profile, int root) {
    PitchVector v{};
    for (int i = 0; i < 12; ++i) v[(i + root) % 12] = profile[i];
    return v;
}

PitchVector notes(std::initializer_list<std::pair<int, double>> entries) {
    PitchVector v{};
    for (auto [pc, value] : entries) v[pc] = value;
    return v;
}

// 12 x frames chroma whose every frame is `v`.
dsp::Matrix constant_chroma(const PitchVector& v, std::size_t frames) {
    dsp::Matrix m(12, frames);
    for (std::size_t r = 0; r < 12; ++r) std::fill_n(m.row(r), frames, static_cast<float>(v[r]));
    return m;
}

void set_frames(dsp::Matrix& m, std::size_t begin, std::size_t end, const PitchVector& v) {
    for (std::size_t r = 0; r < 12; ++r) std::fill(m.row(r) + begin, m.row(r) + end, static_cast<float>(v[r]));
}

double sum(const KeyScores& s) { return std::accumulate(s.begin(), s.end(), 0.0); }

const PitchVector A_MINOR_TRIAD = notes({{9, 1.0}, {0, 0.8}, {4, 0.7}});
const PitchVector C_MAJOR_TRIAD = notes({{0, 1.0}, {4, 0.8}, {7, 0.7}});
const PitchVector G_MAJOR_TRIAD = notes({{7, 1.0}, {11, 0.8}, {2, 0.7}});

TEST(KeyProfiles, ProfileScoreIsPearsonOfTheRotatedProfile) {
    // The profile itself on its own root fits perfectly; on another root less well.
    EXPECT_NEAR(profile_score(rotated(MAJOR_PROFILE, 0), MAJOR_PROFILE, 0), 1.0, 1e-12);
    EXPECT_NEAR(profile_score(rotated(MINOR_PROFILE, 9), MINOR_PROFILE, 9), 1.0, 1e-12);
    EXPECT_LT(profile_score(rotated(MINOR_PROFILE, 9), MINOR_PROFILE, 8), 0.9);
    // Reversing the vector negates the correlation.
    PitchVector neg = rotated(BRAW_MAJOR_PROFILE, 5);
    for (double& x : neg) x = -x;
    EXPECT_NEAR(profile_score(neg, BRAW_MAJOR_PROFILE, 5), -1.0, 1e-12);
    // Same against dsp::pearson for an arbitrary vector.
    const PitchVector v = {0.3, 0.1, 0.9, 0.0, 0.5, 0.2, 0.7, 0.05, 0.6, 0.4, 0.8, 0.15};
    const PitchVector p = rotated(MINOR_PROFILE, 3);
    EXPECT_NEAR(profile_score(v, MINOR_PROFILE, 3), dsp::pearson(v, p), 1e-12);
}

TEST(KeyProfiles, FlatVectorOrProfileFitsMinusOne) {
    PitchVector flat{};
    flat.fill(0.25);
    EXPECT_EQ(profile_score(flat, MAJOR_PROFILE, 0), -1.0);
    EXPECT_EQ(profile_score(PitchVector{}, MINOR_TRIAD_PROFILE, 4), -1.0);
    Profile flat_profile{};
    flat_profile.fill(2.0);
    EXPECT_EQ(profile_score(A_MINOR_TRIAD, flat_profile, 0), -1.0);
    // Flat section: every candidate scores -1 and the softmax is uniform.
    const KeyScores scores = candidate_profile_scores(flat);
    for (double s : scores) EXPECT_DOUBLE_EQ(s, -1.0);
    for (double p : softmax(scores)) EXPECT_DOUBLE_EQ(p, 1.0 / 24.0);
}

TEST(KeyProfiles, ProfilesAreStoredAsPublished) {
    EXPECT_EQ(MAJOR_PROFILE[7], 5.19);
    EXPECT_EQ(MINOR_PROFILE[3], 5.38);
    EXPECT_EQ(BRAW_MAJOR_PROFILE[4], 0.5296);
    EXPECT_EQ(BRAW_MINOR_PROFILE[10], 0.4228);
    EXPECT_EQ(MAJOR_TRIAD_PROFILE[4], 0.82);
    EXPECT_EQ(MINOR_TRIAD_PROFILE[3], 0.82);
    EXPECT_DOUBLE_EQ(KEY_METHOD_WEIGHTS[0] + KEY_METHOD_WEIGHTS[1] + KEY_METHOD_WEIGHTS[2], 1.0);
}

TEST(KeyProfiles, TriadRankingFindsTheChordAndKeepsTiesInGenerationOrder) {
    auto ranked = rank_triad_candidates(A_MINOR_TRIAD);
    EXPECT_EQ(ranked[0].root, 9);
    EXPECT_EQ(ranked[0].mode, KeyMode::Minor);
    ranked = rank_triad_candidates(C_MAJOR_TRIAD);
    EXPECT_EQ(ranked[0].root, 0);
    EXPECT_EQ(ranked[0].mode, KeyMode::Major);
    for (std::size_t i = 1; i < ranked.size(); ++i) EXPECT_GE(ranked[i - 1].score, ranked[i].score);

    // Root and fifth only: C major and C minor fit equally; major (generated first) leads.
    ranked = rank_triad_candidates(notes({{0, 1.0}, {7, 0.7}}));
    EXPECT_EQ(ranked[0].score, ranked[1].score);
    EXPECT_EQ((std::pair{ranked[0].root, ranked[0].mode}), (std::pair{0, KeyMode::Major}));
    EXPECT_EQ((std::pair{ranked[1].root, ranked[1].mode}), (std::pair{0, KeyMode::Minor}));

    // All fits -1: the generation order itself, lower root first, major before minor.
    ranked = rank_triad_candidates(PitchVector{});
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(ranked[i].root, i / 2);
        EXPECT_EQ(ranked[i].mode, i % 2 ? KeyMode::Minor : KeyMode::Major);
    }
}

TEST(KeyProfiles, CandidateIndicesAndScores) {
    EXPECT_EQ(candidate_index(0, KeyMode::Major), 0);
    EXPECT_EQ(candidate_index(0, KeyMode::Minor), 1);
    EXPECT_EQ(candidate_index(9, KeyMode::Minor), 19);
    EXPECT_EQ(candidate_index(11, KeyMode::Minor), 23);
    for (int i = 0; i < 24; ++i) {
        const auto [root, mode] = candidate_from_index(i);
        EXPECT_EQ(candidate_index(root, mode), i);
    }
    const KeyScores s = candidate_profile_scores(rotated(MINOR_PROFILE, 9));
    EXPECT_EQ(argmax(s), 19);
    EXPECT_NEAR(s[19], 0.65 * profile_score(rotated(MINOR_PROFILE, 9), BRAW_MINOR_PROFILE, 9) + 0.35, 1e-12);
    EXPECT_EQ(argmax(candidate_profile_scores(rotated(MAJOR_PROFILE, 7))), 14);  // G major
}

TEST(KeySoftmax, TemperatureClipAndFloors) {
    KeyScores s{};
    s.fill(-3.0);
    for (double p : softmax(s)) EXPECT_DOUBLE_EQ(p, 1.0 / 24.0);

    // A score 0.12 ln 2 below the top gets half its probability.
    s.fill(-100.0);
    s[5] = 1.0;
    s[6] = 1.0 - 0.12 * std::log(2.0);
    KeyScores p = softmax(s, 0.12);
    EXPECT_NEAR(p[6] / p[5], 0.5, 1e-12);
    EXPECT_NEAR(sum(p), 1.0, 1e-12);
    // Values 100 below at temperature 0.12 are clipped to exp(-40), not to zero.
    EXPECT_NEAR(p[0] / p[5], std::exp(-40.0), 1e-25);
    EXPECT_GT(p[0], 0.0);

    // Temperature 0 is taken as 1e-6: the unique top takes (almost) everything.
    s.fill(0.0);
    s[3] = 1e-3;
    p = softmax(s, 0.0);
    EXPECT_NEAR(p[3], 1.0, 1e-12);
}

TEST(KeySections, SectionStarts) {
    struct Case {
        int frames, block;
        std::vector<int> starts;
    };
    const std::vector<Case> cases = {
        {0, 258, {0}},
        {100, 258, {0}},
        {258, 258, {0}},
        {259, 258, {0, 1}},
        {387, 258, {0, 129}},
        {516, 258, {0, 129, 258}},
        {600, 258, {0, 129, 258, 342}},
        {5, 1, {0, 1, 2, 3, 4}},
        {10, 3, {0, 1, 2, 3, 4, 5, 6, 7}},
        {400, 323, {0, 77}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(section_starts(c.frames, c.block), c.starts) << c.frames << "/" << c.block;
    }
}

TEST(KeySections, ShortTrackIsOneSectionThatIsAlsoTheEarlyVote) {
    const dsp::Matrix chroma = constant_chroma(A_MINOR_TRIAD, 200);
    const std::vector<float> rms(200, 0.1f);
    const SectionVotes v = section_key_votes(chroma, rms, 22050);
    ASSERT_EQ(v.tops.size(), 1u);
    EXPECT_EQ(v.votes, v.early_votes);
    EXPECT_NEAR(sum(v.votes), 1.0, 1e-12);
    const KeyScores expected = softmax(candidate_profile_scores(A_MINOR_TRIAD), 0.12);
    for (int i = 0; i < 24; ++i) EXPECT_NEAR(v.votes[i], expected[i], 1e-6);  // chroma is float
    EXPECT_EQ(v.tops[0], argmax(expected));
    // clarity (1 - 0) / (2.5 / 12) = 4.8 -> 2.0; loudness 1 -> 1.25.
    EXPECT_NEAR(v.weights[0], 2.0 * 1.25, 1e-6);

    // 259 frames: two sections, at 0 and 1.
    EXPECT_EQ(section_key_votes(constant_chroma(A_MINOR_TRIAD, 259), rms, 22050).tops.size(), 2u);
}

TEST(KeySections, WeightsStayWithinTheirBounds) {
    PitchVector flat{};
    flat.fill(0.5);
    // Flat and silent: 0.15 x 0.25 = 0.0375. Flat, RMS at the reference: 0.15 x 1.25.
    dsp::Matrix chroma = constant_chroma(flat, 300);
    std::vector<float> rms(300, 0.0f);
    SectionVotes v = section_key_votes(chroma, rms, 22050);
    for (double w : v.weights) EXPECT_NEAR(w, 0.0375, 1e-12);
    for (double p : v.votes) EXPECT_NEAR(p, 1.0 / 24.0, 1e-12);
    EXPECT_EQ(v.tops[0], 0);  // lowest index on ties

    // Without RMS values the reference is 1.0 and every section counts as loud as it.
    v = section_key_votes(chroma, {}, 22050);
    for (double w : v.weights) EXPECT_NEAR(w, 0.15 * 1.25, 1e-12);

    // A loud clear section against a quiet reference: 2.0 x 1.5 = 3.0 at most.
    chroma = constant_chroma(A_MINOR_TRIAD, 600);
    rms.assign(600, 0.01f);
    std::fill(rms.begin() + 570, rms.end(), 1.0f);  // 5 % loud: the 90th percentile stays 0.01
    v = section_key_votes(chroma, rms, 22050);
    for (double w : v.weights) {
        EXPECT_GE(w, 0.0375);
        EXPECT_LE(w, 3.0 + 1e-12);
    }
    EXPECT_NEAR(v.weights.back(), 3.0, 1e-9);
}

TEST(KeySections, EarlyVotesCountOnlyTheFirstFourSections) {
    // Five sections (starts 0, 129, 258, 387, 516); frames from 645 on hold another key, which
    // only the fifth section sees.
    dsp::Matrix chroma = constant_chroma(A_MINOR_TRIAD, 774);
    set_frames(chroma, 645, 774, G_MAJOR_TRIAD);
    const std::vector<float> rms(774, 0.2f);
    const SectionVotes v = section_key_votes(chroma, rms, 22050);
    ASSERT_EQ(v.tops.size(), 5u);
    const KeyScores a_minor = softmax(candidate_profile_scores(A_MINOR_TRIAD), 0.12);
    for (int i = 0; i < 24; ++i) EXPECT_NEAR(v.early_votes[i], a_minor[i], 1e-6);
    EXPECT_NE(v.votes, v.early_votes);
    EXPECT_NEAR(sum(v.votes), 1.0, 1e-12);
    EXPECT_NEAR(sum(v.early_votes), 1.0, 1e-12);
}

TEST(KeyCamelot, NumberScoresSumBothRelativesAndTiesFavourTheLowerNumber) {
    KeyScores s{};
    s[19] = 0.3;  // A minor, 8A
    s[0] = 0.2;   // C major, 8B
    s[14] = 0.4;  // G major, 9B
    const CamelotNumberScores n = camelot_number_scores(s);
    EXPECT_DOUBLE_EQ(n[7], 0.5);
    EXPECT_DOUBLE_EQ(n[8], 0.4);
    EXPECT_EQ(rank_camelot_numbers(n)[0], 8);
    EXPECT_EQ(rank_camelot_numbers(n)[1], 9);

    const auto tied = rank_camelot_numbers(CamelotNumberScores{});
    for (int i = 0; i < 12; ++i) EXPECT_EQ(tied[i], i + 1);
    CamelotNumberScores two{};
    two[11] = 1.0;
    two[1] = 1.0;
    EXPECT_EQ(rank_camelot_numbers(two)[0], 2);
    EXPECT_EQ(rank_camelot_numbers(two)[1], 12);
}

TEST(KeyCamelot, IndicesForEachNumber) {
    EXPECT_EQ(indices_for_camelot_number("8"), (std::pair{19, 0}));  // A minor, C major
    for (int number = 1; number <= 12; ++number) {
        const auto [minor, major] = indices_for_camelot_number(std::to_string(number));
        EXPECT_EQ(minor % 2, 1);
        EXPECT_EQ(major % 2, 0);
        EXPECT_EQ((minor / 2 + 3) % 12, major / 2);  // the relative major is 3 semitones up
        EXPECT_EQ(camelot_number_of(minor), number);
        EXPECT_EQ(camelot_number_of(major), number);
        EXPECT_EQ(camelot_code_of(minor), std::to_string(number) + "A");
    }
    EXPECT_EQ(key_name_of(19), "A Minor");
    EXPECT_EQ(key_name_of(2), "C# Major");
}

TEST(KeyBeats, TempoFramesLandOnTheKeyGridWithDoubleRounding) {
    struct Case {
        int tempo_frame;
        long long key_frame;
    };
    // 4 -> 0.5 -> 0 (even); 12 -> 1.5 -> 2; 52 -> 6.500000000000001 -> 7; 60 -> 7.499999999999999 -> 7.
    for (const Case c : {Case{0, 0}, Case{4, 0}, Case{8, 1}, Case{12, 2}, Case{52, 7}, Case{60, 7},
                         Case{64, 8}, Case{1000, 125}}) {
        EXPECT_EQ(tempo_frame_to_key_frame(c.tempo_frame, 22050), c.key_frame) << c.tempo_frame;
    }
}

TEST(KeyBeats, BeatFramesAreSortedAndDistinct) {
    // Impulses every 43 frames from frame 10: beats on them, each mapped to the key grid.
    std::vector<float> env(1000, 0.0f);
    for (int f = 10; f < 1000; f += 43) env[f] = 1.0f;
    const std::vector<int> frames = key_beat_frames({}, 22050, 120.0, env);
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
    EXPECT_EQ(std::adjacent_find(frames.begin(), frames.end()), frames.end());
    EXPECT_EQ(frames.front(), tempo_frame_to_key_frame(10, 22050));
    EXPECT_EQ(frames.back(), tempo_frame_to_key_frame(999, 22050));

    // No onset at all: no beats, with or without a tempo.
    const std::vector<float> silent(500, 0.0f);
    EXPECT_TRUE(key_beat_frames({}, 22050, 120.0, silent).empty());
    EXPECT_TRUE(key_beat_frames({}, 22050, 0.0, silent).empty());
    EXPECT_TRUE(key_beat_frames({}, 22050, std::nan(""), silent).empty());
}

TEST(KeyBeats, BeatVectorsAverageThreeFramesAndSkipEmptyOnes) {
    dsp::Matrix chroma(12, 6);
    chroma(0, 0) = 1.0f;
    chroma(0, 1) = 1.0f;
    chroma(4, 1) = 2.0f;
    chroma(7, 4) = 3.0f;
    chroma(9, 5) = 1.0f;
    const std::vector<int> beats = {0, 2, 5, 6, 7, -3};
    const auto v = beat_vectors(chroma, beats);
    ASSERT_EQ(v.size(), 4u);  // beats 7 (beyond the end) and -3 are skipped
    EXPECT_NEAR(v[0][0], 2.0 / 4.0, 1e-12);  // frames 0, 1
    EXPECT_NEAR(v[0][4], 2.0 / 4.0, 1e-12);
    EXPECT_NEAR(v[1][0], 1.0 / 3.0, 1e-12);  // frames 1, 2, 3
    EXPECT_NEAR(v[1][4], 2.0 / 3.0, 1e-12);
    EXPECT_NEAR(v[2][7], 3.0 / 4.0, 1e-12);  // frames 4, 5
    EXPECT_NEAR(v[3][9], 1.0, 1e-12);        // beat 6 = frame count: frame 5 only
    for (const auto& x : v) EXPECT_NEAR(std::accumulate(x.begin(), x.end(), 0.0), 1.0, 1e-12);

    dsp::Matrix silent(12, 6);
    EXPECT_TRUE(beat_vectors(silent, beats).empty());
}

TEST(KeyTimeline, RollingWindowsCarryCodeNameAndMargin) {
    EXPECT_TRUE(rolling_key_timeline({}, 22050).empty());
    const dsp::Matrix empty(12, 0);
    const WeightedChroma none[] = {{&empty, 1.0}};
    EXPECT_TRUE(rolling_key_timeline(none, 22050).empty());

    // 400 frames: windows of 323 at 0 and 77; the shortest chroma sets the length.
    const dsp::Matrix a = constant_chroma(rotated(MINOR_PROFILE, 9), 400);
    const dsp::Matrix b = constant_chroma(rotated(MINOR_PROFILE, 9), 450);
    const WeightedChroma both[] = {{&a, 0.4}, {&b, 0.6}};
    const auto t = rolling_key_timeline(both, 22050);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].start_seconds, 0.0);
    EXPECT_EQ(t[0].end_seconds, 30.0);   // 323 x 2048 / 22050 = 30.0007
    EXPECT_EQ(t[1].start_seconds, 7.15);  // 77 x 2048 / 22050 = 7.1518
    EXPECT_EQ(t[1].end_seconds, 37.15);   // 400 x 2048 / 22050 = 37.1519
    EXPECT_EQ(t[0].camelot, "8A");
    EXPECT_EQ(t[0].musical_key, "A Minor");
    EXPECT_GT(t[0].profile_margin, 0.0);
    EXPECT_LE(t[0].profile_margin, 1.0);
}

TEST(KeyChromaCleaning, ABassNotesFifthPartialLeavesThePowerSpectrum) {
    // 2049 bins of 5.38 Hz (n_fft 4096 at 22 050 Hz); frame 1 stays silent.
    dsp::Matrix power(2049, 2, 0.0f);
    power(20, 0) = 4.0f;   // 107.7 Hz bass note: its fifth partial falls on bin 100
    power(100, 0) = 3.0f;  // the partial plus a little of a note of its own
    power(101, 0) = 0.5f;  // a source between bins 20 and 21 (20.2): 0.8 x 4 interpolated
    power(60, 0) = 4.0f;   // 323 Hz: above the bass range, its partial stays
    power(300, 0) = 1.0f;
    power(5, 0) = 4.0f;    // 27 Hz: below the bass range
    power(25, 0) = 1.0f;
    remove_bass_partials_from_power(power, 22050);
    EXPECT_FLOAT_EQ(power(100, 0), 3.0f - 0.25f * 4.0f);
    EXPECT_FLOAT_EQ(power(101, 0), 0.0f);  // floored at zero
    EXPECT_FLOAT_EQ(power(20, 0), 4.0f);
    EXPECT_FLOAT_EQ(power(300, 0), 1.0f);
    EXPECT_FLOAT_EQ(power(25, 0), 1.0f);
    for (std::size_t k = 0; k < power.rows; ++k) EXPECT_EQ(power(k, 1), 0.0f) << k;
}

TEST(KeyChromaCleaning, ABassNotesFifthPartialLeavesTheCqt) {
    // 252 bins at 36 per octave from C1: the fifth partial lies 84 bins (2 octaves + 4 semitones) up.
    dsp::Matrix cqt(252, 1, 0.0f);
    cqt(48, 0) = 10.0f;   // E2, 82 Hz
    cqt(132, 0) = 5.0f;   // G#4: the partial at 1 / sqrt 5 of the amplitude share, 0.5 / sqrt 5 x 10 removed
    cqt(133, 0) = 1.0f;   // a neighbour: its source's peak (bin 49 +- 1) is the same note
    cqt(120, 0) = 10.0f;  // E3 at 330 Hz: above the bass range
    cqt(204, 0) = 1.0f;
    remove_bass_partials_from_cqt(cqt, 36);
    EXPECT_NEAR(cqt(132, 0), 5.0 - 0.5 / std::sqrt(5.0) * 10.0, 1e-5);
    EXPECT_FLOAT_EQ(cqt(133, 0), 0.0f);
    EXPECT_FLOAT_EQ(cqt(48, 0), 10.0f);
    EXPECT_FLOAT_EQ(cqt(204, 0), 1.0f);
    EXPECT_FLOAT_EQ(cqt(120, 0), 10.0f);
}

}  // namespace
}  // namespace sorvana::core
