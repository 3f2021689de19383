// Key decision: pair shares, downbeat phases, bar chords, cadences, the relative-mode vote, the
// confidence rules, and detect_key end to end on synthetic music with a known key.
#include "core/analyzer/analyzer_key_decision.h"
#include "core/analyzer/analyzer_internal.h"
#include "core/analyzer/analyzer_key_internal.h"

#include "core/camelot/camelot.h"
#include "dsp/db.h"
#include "dsp/mel.h"
#include "dsp/onset.h"
#include "dsp/stft.h"
#include "support/signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include <nlohmann/json.hpp>

namespace sorvana::core {
namespace {

using namespace detail;

// Pitch classes that are not listed stay at 0, and a class listed twice keeps its last value. The
// index is used as given, so callers must pass 0 to 11; triad() wraps its sums with % 12 for that
// reason.
PitchVector notes(std::initializer_list<std::pair<int, double>> entries) {
    PitchVector v{};
    for (auto [pc, value] : entries) v[pc] = value;
    return v;
}

// The three falling weights make the root the strongest note, so the chord has one clear reading.
// For root 9 in minor the notes are 9, (9 + 3) % 12 = 0 and (9 + 7) % 12 = 4, that is A, C and E.
PitchVector triad(int root, KeyMode mode) {
    return notes({{root, 1.0}, {(root + (mode == KeyMode::Minor ? 3 : 4)) % 12, 0.8}, {(root + 7) % 12, 0.7}});
}

PitchVector one_hot(int pc) { return notes({{pc, 1.0}}); }

// Fills the half-open frame range from begin up to but not including end. All 12 rows are written,
// zeros included, so a second call over the same frames replaces the first; several tests swap a
// bass or insert silence this way. Values are narrowed to float, which is why some checks on
// matrix input use a looser tolerance than 1e-12.
void set_frames(dsp::Matrix& m, std::size_t begin, std::size_t end, const PitchVector& v) {
    for (std::size_t r = 0; r < 12; ++r) std::fill(m.row(r) + begin, m.row(r) + end, static_cast<float>(v[r]));
}

// Recomputes the expected clarity from the lead of the best triad over the runner-up. A lead of
// 0.1 gives 0.2 + 0.4 = 0.6, and a lead of 0.2 or more reaches the cap of 1. The ranking itself
// comes from rank_triad_candidates, so a test using this helper checks the step from scores to
// clarity, not the ranking.
double clarity_of(const PitchVector& v) {
    const auto ranked = rank_triad_candidates(v);
    return std::clamp(0.2 + (ranked[0].score - ranked[1].score) / 0.25, 0.15, 1.0);
}

// The last value is included: every(4, 0, 36) gives ten beats, 0, 4, ... 36. The step must be
// positive, or the loop would not advance towards its end.
std::vector<int> every(int step, int first, int last) {
    std::vector<int> out;
    for (int f = first; f <= last; f += step) out.push_back(f);
    return out;
}

// The hop of 256 is given to both the mel spectrogram and the onset strength and must stay the
// same in both, because it sets the time between envelope frames. The spectrogram is converted to
// decibels in place before the onsets are measured.
std::vector<float> tempo_envelope(std::span<const float> y) {
    dsp::Matrix mel = dsp::melspectrogram(y, 22050, 2048, 256);
    dsp::power_to_db_inplace(mel);
    return dsp::onset_strength(mel, 256);
}

TEST(KeyPairs, PairProbabilities) {
    struct Case {
        double a, b;
        Pair expected;
    };
    // Negative scores count as zero, so -1 against 2 gives the whole share to major. When next to
    // nothing is left, as with 1e-13 against 0, the answer is an even pair; a plain division would
    // have given minor a share of 1.
    for (const Case& c : {Case{1, 3, {0.25, 0.75}}, Case{-1, 2, {0.0, 1.0}}, Case{0, 0, {0.5, 0.5}},
                          Case{1e-13, 0, {0.5, 0.5}}, Case{-5, -5, {0.5, 0.5}}, Case{2, 2, {0.5, 0.5}}}) {
        const Pair p = pair_probabilities(c.a, c.b);
        EXPECT_DOUBLE_EQ(p.minor, c.expected.minor) << c.a << "," << c.b;
        EXPECT_DOUBLE_EQ(p.major, c.expected.major) << c.a << "," << c.b;
    }
}

TEST(KeyPairs, WeightedPairVote) {
    // Minor leads the heavy component, major the light one, one component is even.
    const EvidenceComponent parts[] = {{0.6, 3.0, 1.0}, {0.3, 1.0, 1.0}, {0.1, 0.0, 2.0}};
    // Each component is its weight followed by a minor and a major score, which are turned into
    // shares before weighting: 3 against 1 becomes 0.75 and 0.25. The totals are 0.6 for minor and
    // 0.4 for major. Agreement is the weight of the components that lean to the winner, here 0.6;
    // the even component of weight 0.3 backs neither side.
    const PairVote v = weighted_pair_vote(parts);
    EXPECT_NEAR(v.minor, 0.6 * 0.75 + 0.3 * 0.5, 1e-12);
    EXPECT_NEAR(v.major, 0.6 * 0.25 + 0.3 * 0.5 + 0.1, 1e-12);
    EXPECT_NEAR(v.agreement, 0.6, 1e-12);

    // With a total weight of zero there is nothing to divide by, so the vote falls back to an even
    // pair with zero agreement. An empty list takes the same result.
    const EvidenceComponent weightless[] = {{0.0, 3.0, 1.0}};
    EXPECT_EQ(weighted_pair_vote(weightless), (PairVote{0.5, 0.5, 0.0}));
    EXPECT_EQ(weighted_pair_vote({}), (PairVote{0.5, 0.5, 0.0}));

    // Weights need not sum to one: the totals are divided by their sum.
    const EvidenceComponent doubled[] = {{2.0, 1.0, 0.0}, {2.0, 0.0, 1.0}};
    // Two equal and opposite components split the vote evenly, and half of the total weight of 4
    // stands behind either side, hence an agreement of 0.5.
    EXPECT_EQ(weighted_pair_vote(doubled), (PairVote{0.5, 0.5, 0.5}));
}

TEST(KeyPairs, ResolutionConsensus) {
    struct Case {
        Pair cadence, triad, profile;
        std::optional<Pair> expected;
    };
    // A consensus needs each of the three shares to reach 0.53 on the same side and their mean to
    // reach 0.59. The second row sits exactly on the first limit and passes with a minor mean of
    // 1.83 / 3 = 0.61. The returned pair is the mean of the three inputs.
    const std::vector<Case> cases = {
        {{0.6, 0.4}, {0.6, 0.4}, {0.6, 0.4}, Pair{0.6, 0.4}},
        {{0.53, 0.47}, {0.7, 0.3}, {0.6, 0.4}, Pair{(0.53 + 0.7 + 0.6) / 3, (0.47 + 0.3 + 0.4) / 3}},
        {{0.52, 0.48}, {0.9, 0.1}, {0.9, 0.1}, std::nullopt},   // one share below 0.53
        {{0.55, 0.45}, {0.58, 0.42}, {0.6, 0.4}, std::nullopt},  // mean 0.577 < 0.59
        {{0.2, 0.8}, {0.3, 0.7}, {0.4, 0.6}, Pair{0.3, 0.7}},    // major consensus
        {{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto got = resolution_consensus_vote(cases[i].cadence, cases[i].triad, cases[i].profile);
        // This has to be an ASSERT: once both sides are known to agree on having a value, the
        // block below can dereference got and the expected pair together.
        ASSERT_EQ(got.has_value(), cases[i].expected.has_value()) << i;
        if (got) {
            EXPECT_NEAR(got->minor, cases[i].expected->minor, 1e-12) << i;
            EXPECT_NEAR(got->major, cases[i].expected->major, 1e-12) << i;
        }
    }
}

TEST(KeyPhases, KeyAwareAndKeyFreeDownbeatPhase) {
    // Tonic mass (A or C) strong on every fourth beat from position 2.
    std::vector<PitchVector> v;
    for (int i = 0; i < 16; ++i) {
        // Beats at positions 2, 6, 10 and 14 hold 0.7 + 0.1 = 0.8 on the two tonics, the others
        // 0.2, so phase 2 wins clearly.
        v.push_back(i % 4 == 2 ? notes({{9, 0.7}, {0, 0.1}, {5, 0.2}}) : notes({{5, 0.6}, {9, 0.2}, {7, 0.2}}));
    }
    EXPECT_EQ(select_downbeat_phase(v, 9, 0), 2);
    // Key-free: the most concentrated beats are at phase 1.
    std::vector<PitchVector> w;
    // With 13 beats the phases are uneven: phase 0 has four beats (0, 4, 8, 12) and phase 1 has
    // three (1, 5, 9). The sharper phase must win although it has fewer beats.
    for (int i = 0; i < 13; ++i) w.push_back(i % 4 == 1 ? one_hot(4) : notes({{2, 0.5}, {4, 0.5}}));
    EXPECT_EQ(generic_downbeat_phase(w), 1);
    // Fewer than four vectors, or all phases equal: phase 0.
    EXPECT_EQ(select_downbeat_phase(std::span(v).first(3), 9, 0), 0);
    // Ties go to the lowest phase, which keeps the result fixed for music that gives no hint of a
    // downbeat.
    EXPECT_EQ(generic_downbeat_phase(std::vector<PitchVector>(8, one_hot(3))), 0);
    EXPECT_EQ(select_downbeat_phase(std::vector<PitchVector>(8, one_hot(9)), 9, 0), 0);
}

// GoogleTest builds a new fixture and runs SetUp for each test, so a test may overwrite chroma or
// bass without affecting the others.
class BarObservations : public ::testing::Test {
protected:
    // 40 frames, beats every 4 frames: A minor (bass A) for 16 frames, E major (bass E) for 16,
    // then A minor again.
    void SetUp() override {
        chroma = dsp::Matrix(12, 40);
        bass = dsp::Matrix(12, 40);
        set_frames(chroma, 0, 16, triad(9, KeyMode::Minor));
        set_frames(chroma, 16, 32, triad(4, KeyMode::Major));
        set_frames(chroma, 32, 40, triad(9, KeyMode::Minor));
        set_frames(bass, 0, 16, one_hot(9));
        set_frames(bass, 16, 32, one_hot(4));
        set_frames(bass, 32, 40, one_hot(9));
    }
    dsp::Matrix chroma, bass;
};

TEST_F(BarObservations, OneChordPerBarWithTheDownbeatBass) {
    // The ten beats with phase 0 put downbeats at list positions 0, 4 and 8, which are frames 0,
    // 16 and 32. These match the chord changes, so each bar holds a single chord.
    const auto obs = bar_observations(chroma, bass, every(4, 0, 36), 0);
    ASSERT_EQ(obs.size(), 3u);  // bars 0-15, 16-31, 32-39 (4 x median beat 4, cut at 40)
    EXPECT_EQ(obs[0].root, 9);
    EXPECT_EQ(obs[0].mode, KeyMode::Minor);
    EXPECT_EQ(obs[1].root, 4);
    EXPECT_EQ(obs[1].mode, KeyMode::Major);
    EXPECT_EQ(obs[2].root, 9);
    EXPECT_NEAR(obs[0].clarity, clarity_of(triad(9, KeyMode::Minor)), 1e-12);
    EXPECT_EQ(obs[0].bass, one_hot(9));
    // The chord is read from the whole bar but the bass from the downbeat alone, so one A frame
    // just before the change takes a third of the bass vector without touching the chord.
    EXPECT_NEAR(obs[1].bass[4], 2.0 / 3.0, 1e-12);  // beat 16 averages frames 15 (A) and 16, 17 (E)

    // Beats beyond the chroma change nothing.
    std::vector<int> beats = every(4, 0, 36);
    beats.push_back(44);
    beats.push_back(48);
    EXPECT_EQ(bar_observations(chroma, bass, beats, 0), obs);
}

TEST_F(BarObservations, PhaseShiftsTheBars) {
    // Downbeats at list positions 1, 5, 9: frames 4, 20, 36; the middle bar straddles both chords.
    const auto obs = bar_observations(chroma, bass, every(4, 0, 36), 1);
    ASSERT_EQ(obs.size(), 3u);
    EXPECT_EQ(obs[0].root, 9);
    EXPECT_EQ(obs[1].root, 4);  // frames 20-35: 12 of E major, 4 of A minor
    EXPECT_EQ(obs[2].bass, one_hot(9));
}

TEST_F(BarObservations, ThinBeatsAndShortBars) {
    // Three beats cannot fill a group of four, so no bars are reported and callers have to cope
    // with an empty list.
    EXPECT_TRUE(bar_observations(chroma, bass, std::vector<int>{0, 4, 8}, 0).empty());
    EXPECT_TRUE(bar_observations(chroma, bass, {}, 0).empty());
    // Nine beats one frame apart on a 9-frame chroma: the last bar would be a single frame.
    dsp::Matrix c(12, 9), b(12, 9);
    set_frames(c, 0, 9, triad(0, KeyMode::Major));
    set_frames(b, 0, 9, one_hot(0));
    // Downbeats fall on frames 0, 4 and 8. The first two bars have four frames each; the third
    // would hold frame 8 alone and is dropped.
    EXPECT_EQ(bar_observations(c, b, every(1, 0, 8), 0).size(), 2u);
    // A silent bass beat is skipped and the later ones shift: each downbeat then pairs with the
    // bass vector of the beat after it.
    set_frames(bass, 0, 2, PitchVector{});
    // Beat 0 averages just frames 0 and 1, since there is no frame before it, so clearing those
    // two silences that beat and no other. In the shortened bass list, positions 0 and 4 hold
    // beats 4 and 20.
    const auto obs = bar_observations(chroma, bass, every(4, 0, 36), 0);
    ASSERT_EQ(obs.size(), 3u);
    EXPECT_EQ(obs[0].bass, one_hot(9));  // beat 4
    EXPECT_EQ(obs[1].bass, one_hot(4));  // beat 20, not the A/E mix of beat 16
}

TEST(KeyCadence, ScoresTonicArrivals) {
    using enum KeyMode;
    struct Case {
        std::vector<Chord> chords;
        int tonic;
        KeyMode mode;
        double expected;
    };
    // Expected scores are written as sums so that each term can be traced. Every score starts at
    // 0.15, and a tonic bar adds 0.65 x its clarity, plus 0.25 x when it opens the list and 0.55 x
    // when it closes it. A chord leading into the tonic adds its own factor x the smaller clarity
    // of the two. For V - i that is 0.15 + 0.52 + 0.44 + 1.55 x 0.8 = 2.35.
    const std::vector<Case> cases = {
        {{}, 9, Minor, 0.15},
        {{{9, Minor, 1.0}}, 9, Minor, 0.15 + 0.65 + 0.25 + 0.55},
        {{{9, Minor, 1.0}}, 9, Major, 0.15},  // the mode must match
        // V (major) - i in A minor: 1.55 x min(0.8, 1.0).
        {{{4, Major, 1.0}, {9, Minor, 0.8}}, 9, Minor, 0.15 + 0.65 * 0.8 + 0.55 * 0.8 + 1.55 * 0.8},
        // v (minor) - i: 1.2 x.
        {{{4, Minor, 0.5}, {9, Minor, 0.8}}, 9, Minor, 0.15 + 0.65 * 0.8 + 0.55 * 0.8 + 1.2 * 0.5},
        // IV - I in C major, not at the end (3 later bars of other chords).
        {{{5, Major, 0.6}, {0, Major, 1.0}, {2, Minor, 1}, {7, Major, 1}, {9, Minor, 1}},
         0, Major, 0.15 + 0.65 + 0.75 * 0.6},
        // VII - i in A minor (interval 10) and vii - I in C major (interval 11).
        {{{7, Major, 1.0}, {9, Minor, 1.0}}, 9, Minor, 0.15 + 0.65 + 0.55 + 0.45},
        {{{11, Minor, 1.0}, {0, Major, 1.0}}, 0, Major, 0.15 + 0.65 + 0.55 + 0.45},
        // Leading-tone chord before a minor tonic earns nothing extra.
        {{{8, Major, 1.0}, {9, Minor, 1.0}}, 9, Minor, 0.15 + 0.65 + 0.55},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_NEAR(cadence_score(cases[i].chords, cases[i].tonic, cases[i].mode), cases[i].expected, 1e-12) << i;
    }
}

TEST(KeySections, ModeScoresByEightBarGroups) {
    // Group 1 (8 bars): bass on A, A minor chords at clarity 1 -> minor share 1, weight 1.
    // Group 2 (2 bars): bass half A / half C, C major chords at 0.5.
    std::vector<BarObservation> obs(8, BarObservation{9, KeyMode::Minor, 1.0, one_hot(9)});
    // Two bars left over after the first eight form a group of their own, so a short tail still
    // has a say.
    for (int i = 0; i < 2; ++i) obs.push_back({0, KeyMode::Major, 0.5, notes({{9, 0.5}, {0, 0.5}})});
    const Pair totals = section_mode_scores(obs, 9, 0);
    // In each bar the bass counts for 0.55 and the chord for 0.45 x its clarity. The bass is split
    // evenly, so minor gets 2 x 0.275 = 0.55 and major, which also has the chords, gets 1.0. The
    // minor share is 0.55 / 1.55, about 0.355.
    const double minor2 = 2 * 0.55 * 0.5;
    const double major2 = 2 * (0.55 * 0.5 + 0.45 * 0.5);
    const double share = minor2 / (minor2 + major2);
    // A group weighs more the more one-sided it is, from 0.35 when even to 1 when unanimous. Here
    // the shares differ by about 0.29, so the weight is about 0.539 and the group adds about 0.19
    // to minor and 0.35 to major.
    const double weight2 = 0.35 + 0.65 * std::abs(share - (1 - share));
    EXPECT_NEAR(totals.minor, 1.0 + weight2 * share, 1e-12);
    EXPECT_NEAR(totals.major, weight2 * (1 - share), 1e-12);
    EXPECT_EQ(section_mode_scores({}, 9, 0), (Pair{0.0, 0.0}));
}

TEST(KeyEvidence, WithoutBeatsTheMeanBassDecides) {
    dsp::Matrix chroma(12, 50), bass(12, 50);
    set_frames(chroma, 0, 50, triad(9, KeyMode::Minor));
    set_frames(bass, 0, 50, notes({{9, 0.6}, {0, 0.2}, {4, 0.2}}));
    KeyScores scores{};
    // Indexes 19 and 0 are A minor and C major, the relative pair under test; their order in the
    // call decides which one counts as minor.
    scores[19] = 0.3;
    scores[0] = 0.1;
    const ModeEvidence ev = relative_mode_evidence(chroma, bass, {}, 19, 0, scores);
    EXPECT_EQ(ev.bars, 0);
    EXPECT_EQ(ev.phase, 0);
    EXPECT_EQ(ev.reliability, 0.25);
    EXPECT_EQ(ev.cadence, (Pair{0.5, 0.5}));
    EXPECT_EQ(ev.section, (Pair{0.5, 0.5}));
    EXPECT_EQ(ev.triad, (Pair{0.5, 0.5}));
    // The mean bass has 0.6 on A and 0.2 on C, so minor gets 0.6 / 0.8 = 0.75. The profile scores
    // 0.3 and 0.1 give the same share.
    EXPECT_NEAR(ev.downbeat.minor, 0.75, 1e-6);
    EXPECT_NEAR(ev.minor_evidence, 0.65 * 0.75 + 0.07 * 0.5 + 0.2 * 0.5 + 0.04 * 0.5 + 0.04 * 0.75, 1e-6);
    EXPECT_NEAR(ev.minor_evidence + ev.major_evidence, 1.0, 1e-12);
    // Downbeat (0.65) and profile (0.04) are the two components that lean to minor. The three even
    // ones add nothing, which leaves 0.69.
    EXPECT_NEAR(ev.agreement, 0.69, 1e-12);
    EXPECT_FALSE(ev.consensus.has_value());
    EXPECT_FALSE(ev.conflict);
}

TEST(KeyEvidence, EvenEvidenceChoosesTheMinorKey) {
    // Bass equally on A and C, equal profile scores, no beats: every pair is even.
    dsp::Matrix chroma(12, 50), bass(12, 50);
    set_frames(chroma, 0, 50, triad(9, KeyMode::Minor));
    set_frames(bass, 0, 50, notes({{9, 0.5}, {0, 0.5}}));
    KeyScores scores{};
    scores[19] = scores[0] = 0.2;
    const ModeEvidence ev = relative_mode_evidence(chroma, bass, {}, 19, 0, scores);
    // Exact equality works here because 0.5 survives the narrowing to float unchanged. Other bass
    // values could leave a tiny difference and would no longer test the tie.
    EXPECT_EQ(ev.minor_evidence, ev.major_evidence);
    EXPECT_EQ(chosen_candidate(ev, 19, 0), 19);
    ModeEvidence major_ahead = ev;
    // A lead of 1e-9 already turns the choice, so the preference for minor applies to a real tie
    // and not to a band around it.
    major_ahead.major_evidence += 1e-9;
    EXPECT_EQ(chosen_candidate(major_ahead, 19, 0), 0);
}

TEST(KeyEvidence, ConsensusAgainstTheBassRaisesAConflictOnly) {
    // C major chords everywhere (cadence, triad and profile lean major), bass on A throughout.
    dsp::Matrix chroma(12, 200), bass(12, 200);
    set_frames(chroma, 0, 200, triad(0, KeyMode::Major));
    set_frames(bass, 0, 200, one_hot(9));
    KeyScores scores{};
    scores[19] = 0.1;
    scores[0] = 0.4;
    const ModeEvidence ev = relative_mode_evidence(chroma, bass, every(4, 0, 196), 19, 0, scores);
    // The 50 beats make downbeats at positions 0, 4, ... 48, which is 13 bars; the last one starts
    // at frame 192 and has eight frames left.
    EXPECT_EQ(ev.bars, 13);
    EXPECT_EQ(ev.reliability, 1.0);
    EXPECT_GT(ev.minor_evidence, ev.major_evidence);  // the bass carries the vote
    ASSERT_TRUE(ev.consensus.has_value());
    EXPECT_GT(ev.consensus->major, ev.consensus->minor);
    // The conflict flag reports that the weighted evidence and the consensus name different modes.
    // It does not change the evidence, which still favours minor; key_confidence is where a
    // conflict lowers the result.
    EXPECT_TRUE(ev.conflict);

    // The same with the bass on C: evidence and consensus agree, no conflict.
    set_frames(bass, 0, 200, one_hot(0));
    const ModeEvidence agree = relative_mode_evidence(chroma, bass, every(4, 0, 196), 19, 0, scores);
    EXPECT_LT(agree.minor_evidence, agree.major_evidence);
    EXPECT_TRUE(agree.consensus.has_value());
    EXPECT_FALSE(agree.conflict);
    EXPECT_NEAR(agree.agreement, 1.0, 1e-12);
}

// Puts the bass of each bar on the root of its chord, so bass and harmony never contradict each
// other and the chord list alone sets up the case.
std::vector<BarObservation> bars_of(std::initializer_list<Chord> chords) {
    std::vector<BarObservation> out;
    for (const Chord& c : chords) out.push_back({c.root, c.mode, c.clarity, one_hot(c.root)});
    return out;
}

TEST(KeyParallel, TonicBarsCountOnlyChordsOnTheTonic) {
    constexpr KeyMode MAJ = KeyMode::Major, MIN = KeyMode::Minor;
    const auto bars = bars_of({{7, MIN, 1.0}, {0, MAJ, 1.0}, {7, MAJ, 0.5}, {7, MIN, 0.5}, {2, MIN, 1.0}});
    // The second field is the share of clarity held by the mode that was not asked for. The three
    // bars on G have clarities 1.0 and 0.5 in minor and 0.5 in major, so asking for major gives
    // 1.5 / 2.0. Without a tonic bar the share is 0, with no division.
    EXPECT_EQ(tonic_bars(bars, 7, MAJ), (TonicBars{3, 1.5 / 2.0}));
    EXPECT_EQ(tonic_bars(bars, 7, MIN), (TonicBars{3, 0.5 / 2.0}));
    EXPECT_EQ(tonic_bars(bars, 5, MIN), (TonicBars{0, 0.0}));
}

TEST(KeyParallel, TheTonicsOwnChordsDecideTheMode) {
    constexpr KeyMode MAJ = KeyMode::Major, MIN = KeyMode::Minor;
    // G minor: i - IV - i - IV (a dorian vamp) whose tonic bars hold G minor triads.
    const auto minor_vamp = bars_of({{7, MIN, 0.8}, {0, MAJ, 0.9}, {7, MIN, 0.7}, {0, MAJ, 0.9},
                                     {7, MIN, 0.8}, {0, MAJ, 0.9}, {7, MIN, 0.6}, {0, MAJ, 0.9}});
    // E major: I - bVI - bVII - I, borrowed chords around major tonic bars.
    const auto borrowed = bars_of({{4, MAJ, 0.9}, {0, MAJ, 0.8}, {2, MAJ, 0.8}, {4, MAJ, 0.9},
                                   {4, MAJ, 0.9}, {0, MAJ, 0.8}, {2, MAJ, 0.8}, {4, MAJ, 0.9}});
    const auto three_tonic_bars = bars_of({{7, MIN, 0.8}, {0, MAJ, 0.9}, {7, MIN, 0.8}, {7, MIN, 0.8}});
    const auto even = bars_of({{7, MIN, 0.5}, {7, MAJ, 0.5}, {7, MIN, 0.5}, {7, MAJ, 0.5}});
    // Exactly the minimum share: 0.6 of the clarity in the other mode.
    const auto at_threshold = bars_of({{7, MIN, 0.3}, {7, MIN, 0.3}, {7, MAJ, 0.2}, {7, MAJ, 0.2}});
    const auto iv_minor_only = bars_of({{7, MAJ, 0.9}, {0, MIN, 0.9}, {7, MAJ, 0.9}, {0, MIN, 0.9},
                                        {7, MAJ, 0.9}, {0, MIN, 0.9}, {7, MAJ, 0.9}, {0, MIN, 0.9}});
    // The lists are held by reference, so the named vectors have to outlive the table. The {}
    // entries bind to temporaries that brace initialisation keeps alive as long as the table
    // itself.
    struct Case {
        const char* name;
        const std::vector<BarObservation>& cleaned;
        const std::vector<BarObservation>& plain;
        int tonic;
        KeyMode mode;
        bool expected;
    };
    // A switch needs both the cleaned and the plain bars to favour the other mode, each with at
    // least four tonic bars and a share of at least 0.6. The two rows that mix lists show that one
    // source alone is not enough, whichever it is.
    const Case cases[] = {
        {"minor vamp read as major", minor_vamp, minor_vamp, 7, MAJ, true},
        {"minor vamp read as minor", minor_vamp, minor_vamp, 7, MIN, false},
        {"borrowed chords read as minor", borrowed, borrowed, 4, MIN, true},
        {"only the cleaned chroma hears minor", minor_vamp, iv_minor_only, 7, MAJ, false},
        {"only the plain chroma hears minor", iv_minor_only, minor_vamp, 7, MAJ, false},
        {"three tonic bars are too few", three_tonic_bars, three_tonic_bars, 7, MAJ, false},
        {"evenly split tonic bars", even, even, 7, MAJ, false},
        {"share at the threshold", at_threshold, at_threshold, 7, MAJ, true},
        {"minor subdominants leave a major tonic alone", iv_minor_only, iv_minor_only, 7, MAJ, false},
        {"no bars", {}, {}, 7, MAJ, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tonic_bars_favour_parallel(c.cleaned, c.plain, c.tonic, c.mode), c.expected) << c.name;
    }
}

TEST(KeyChords, ChordScoresPreferTheKeyOfTheProgression) {
    using enum KeyMode;
    auto bars = [](std::initializer_list<std::pair<int, KeyMode>> chords) {
        std::vector<BarObservation> out;
        for (auto [root, mode] : chords) out.push_back({root, mode, 1.0, one_hot(root)});
        return out;
    };
    // Every bar has clarity 1 and its bass on the root, so the progression itself decides. The
    // scores are normalised to a sum of 1, which lets the fusion mix them with other sources.
    const KeyScores c_major = weighted_chord_scores(bars({{0, Major}, {5, Major}, {7, Major}, {0, Major}}));
    EXPECT_EQ(argmax(c_major), 0);
    EXPECT_NEAR(std::accumulate(c_major.begin(), c_major.end(), 0.0), 1.0, 1e-12);
    // The E major chord is the raised dominant of A minor; it must not pull the result towards a
    // major key.
    const KeyScores a_minor = weighted_chord_scores(bars({{9, Minor}, {2, Minor}, {4, Major}, {9, Minor}}));
    EXPECT_EQ(argmax(a_minor), 19);
}

TEST(KeyFusion, AgreeingSourcesGiveFullSignalAgreement) {
    dsp::Matrix chroma(12, 200), bass(12, 200);
    set_frames(chroma, 0, 200, triad(0, KeyMode::Major));
    set_frames(bass, 0, 200, one_hot(0));
    KeyScores scores{};
    // A small floor under every key leaves C major as the clear profile winner without making the
    // other scores zero.
    scores.fill(0.01);
    scores[0] = 0.5;
    const RootFusion f = root_signal_fusion(scores, chroma, bass, every(4, 0, 196), 22050);
    EXPECT_EQ(f.bars, 13);
    EXPECT_EQ(f.winners, (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_NEAR(f.signal_agreement, 1.0, 1e-12);
    // These are the weights at full reliability. In the run without beats below, the bass weight
    // falls from 0.15 to 0.11.
    EXPECT_NEAR(f.weight_bass, 0.15, 1e-12);
    EXPECT_NEAR(f.weight_chord, 0.13, 1e-12);
    EXPECT_NEAR(f.weight_profile + f.weight_bass + f.weight_chord + f.weight_edge, 1.0, 1e-12);

    // No beats: bass from all beat vectors (none), chords uniform, reliability 0.2.
    const RootFusion thin = root_signal_fusion(scores, chroma, bass, {}, 22050);
    EXPECT_EQ(thin.bars, 0);
    EXPECT_NEAR(thin.weight_bass, 0.11, 1e-12);
    EXPECT_EQ(thin.winners[1], 0);  // uniform scores: lowest index
    EXPECT_EQ(thin.winners[2], 0);
}

TEST(KeyConfidence, FormulaClipCapsAndAmbiguity) {
    ConfidenceInputs best;
    best.number_margin = best.method_agreement = best.section_agreement = 1.0;
    best.root_signal_agreement = best.mode_agreement = best.mode_reliability = 1.0;
    best.mode_margin = best.harmonic_quality = 1.0;
    // The weights in the worked sum further down add up to 1, so perfect inputs would reach 1.0;
    // the ceiling of 0.72 is what this case sees.
    EXPECT_EQ(key_confidence(best), (Confidence{0.72, false}));

    EXPECT_EQ(key_confidence(ConfidenceInputs{}), (Confidence{0.18, true}));

    // Each call changes a fresh copy of the perfect inputs, so a lower result comes from that one
    // change and cases cannot build on each other.
    auto with = [&](auto change) {
        ConfidenceInputs in = best;
        change(in);
        return key_confidence(in);
    };
    // There are two caps. 0.49 comes with the ambiguous flag, while 0.68 is a milder limit that
    // leaves the key unambiguous. Either cap holds even when every other input is perfect.
    EXPECT_EQ(with([](auto& in) { in.conflict = true; }), (Confidence{0.49, true}));
    EXPECT_EQ(with([](auto& in) { in.parallel_switch = true; }), (Confidence{0.49, true}));
    EXPECT_EQ(with([](auto& in) { in.home_switch = true; }), (Confidence{0.68, false}));
    // This row and the next bracket the limit on the mode margin: 0.074 makes the key ambiguous,
    // while 0.1 merely lowers the ceiling. The two section agreement rows, 0.27 and 0.3, do the
    // same.
    EXPECT_EQ(with([](auto& in) { in.mode_margin = 0.074; }), (Confidence{0.49, true}));
    EXPECT_EQ(with([](auto& in) { in.mode_margin = 0.1; }), (Confidence{0.68, false}));
    EXPECT_EQ(with([](auto& in) { in.mode_agreement = 0.51; }), (Confidence{0.49, true}));
    EXPECT_EQ(with([](auto& in) { in.section_agreement = 0.27; }), (Confidence{0.49, true}));
    EXPECT_EQ(with([](auto& in) { in.section_agreement = 0.3; }), (Confidence{0.68, false}));
    EXPECT_EQ(with([](auto& in) { in.root_signal_agreement = 0.65; }), (Confidence{0.68, false}));
    // Weak root agreement alone is not ambiguous. At 0.6 it takes a small number margin as well:
    // 0.1 triggers the flag, 0.2 does not.
    EXPECT_EQ(with([](auto& in) { in.root_signal_agreement = 0.6; in.number_margin = 0.1; }), (Confidence{0.49, true}));
    EXPECT_EQ(with([](auto& in) { in.root_signal_agreement = 0.6; in.number_margin = 0.2; }), (Confidence{0.68, false}));

    // Neither clipped nor capped: 0.1 + 0.16 x 0.5 + 0.13 x 0.5 + 0.16 x 0.5 + 0.12 x 0.8
    // + 0.15 x 0.7 + 0.1 x 0.5 + 0.08 x 0.6 = 0.624.
    ConfidenceInputs mid;
    mid.number_margin = 0.2;
    mid.method_agreement = 0.5;
    mid.section_agreement = 0.5;
    mid.root_signal_agreement = 0.8;
    mid.mode_agreement = 0.7;
    mid.mode_reliability = 0.5;
    mid.harmonic_quality = 0.2;
    mid.mode_margin = 0.3;
    const Confidence c = key_confidence(mid);
    EXPECT_FALSE(c.ambiguous);
    EXPECT_NEAR(c.value, 0.624, 1e-12);
}

TEST(KeyConfidence, AgreementsMarginAndHarmonicQuality) {
    KeyCandidates k;
    // The decided number is 8, so 8A and 8B both count as agreeing and 9B does not; the mode is
    // ignored here. The candidate indexes 19, 14 and 0 fit twice the root, plus one for minor.
    k.number = 8;
    k.methods[0].votes[19] = 1.0;  // 8A
    k.methods[1].votes[14] = 1.0;  // 9B
    k.methods[2].votes[0] = 1.0;   // 8B
    k.methods[0].tops = {19, 14};
    k.methods[0].weights = {1.0, 1.0};
    k.methods[1].tops = {14};
    k.methods[1].weights = {2.0};
    k.methods[2].tops = {0};
    k.methods[2].weights = {1.0};
    // The three methods weigh 0.4, 0.15 and 0.45. The first and third vote for number 8, giving
    // 0.4 + 0.45 = 0.85.
    EXPECT_NEAR(method_agreement(k), 0.85, 1e-12);
    // Each section's weight is multiplied by the weight of its method. The sections on number 8
    // hold 0.85 of a total of 1.55, about 0.55.
    EXPECT_NEAR(section_agreement(k), (0.4 + 0.45) / (0.4 * 2 + 0.15 * 2 + 0.45), 1e-12);

    // The scores are stored from zero, so index 7 is Camelot number 8. The ranking must be rebuilt
    // after the scores are set, because the margin is taken between ranked numbers: (0.6 - 0.3) /
    // 0.6 = 0.5.
    k.number_scores[7] = 0.6;
    k.number_scores[8] = 0.3;
    k.number_ranking = rank_camelot_numbers(k.number_scores);
    EXPECT_NEAR(number_margin(k), 0.5, 1e-12);

    dsp::Matrix flat(12, 10, 0.3f);
    EXPECT_NEAR(harmonic_quality(flat), 0.0, 1e-7);
    dsp::Matrix single(12, 10);
    set_frames(single, 0, 10, one_hot(5));
    EXPECT_NEAR(harmonic_quality(single), 1.0, 1e-9);
    dsp::Matrix two(12, 10);
    set_frames(two, 0, 10, notes({{0, 1.0}, {7, 1.0}}));
    // The quality is one minus the entropy of the notes relative to its maximum, log2(12). Two
    // equal notes have an entropy of 1 bit, which gives 1 - 1 / 3.585, about 0.72; a flat chroma
    // gives 0 and a single note 1.
    EXPECT_NEAR(harmonic_quality(two), 1.0 - 1.0 / std::log2(12.0), 1e-9);
}

// ---- End to end -------------------------------------------------------------------------

KeyDecision decide(const std::vector<float>& y, double bpm, KeyDiagnostics* diagnostics = nullptr) {
    // The envelope has to come from the same samples as the call below and use the same rate of
    // 22050, or beats and chroma would not line up in time.
    const std::vector<float> env = tempo_envelope(y);
    return detect_key(y, 22050, bpm, env, diagnostics);
}

// Rules that hold for any decision, whatever the key: the confidence range, the lower ceiling for
// ambiguous keys, and a Camelot code that matches root and mode. A low confidence without the
// ambiguous flag is allowed.
void expect_valid(const KeyDecision& k) {
    EXPECT_GE(k.confidence, 0.18);
    EXPECT_LE(k.confidence, 0.72);
    if (k.ambiguous) {
        EXPECT_LE(k.confidence, 0.49);
    }
    EXPECT_EQ(k.camelot, to_camelot(k.root, k.mode));
}

TEST(DetectKey, SelfCheckSignalIsAMinor) {
    const KeyDecision k = decide(test::self_check_signal(), 120.0);
    EXPECT_EQ(k.camelot, "8A");
    EXPECT_EQ(k.root, "A");
    EXPECT_EQ(k.mode, KeyMode::Minor);
    expect_valid(k);
    // Without a tempo the tracker finds its own beats; the key stays.
    EXPECT_EQ(decide(test::self_check_signal(), 0.0).camelot, "8A");
}

TEST(DetectKey, DiagnosticsFillEveryKeyAndNeverChangeTheKey) {
    const std::vector<float> y = test::self_check_signal();
    const KeyDecision plain = decide(y, 120.0);
    KeyDiagnostics diagnostics;
    const KeyDecision with = decide(y, 120.0, &diagnostics);
    const nlohmann::ordered_json d = key_diagnostics_json(diagnostics);
    // Asking for diagnostics must leave the chosen key as it was; the rest of the decision is
    // checked for validity, not compared with the plain run.
    EXPECT_EQ(with.camelot, plain.camelot);
    expect_valid(with);

    const std::vector<std::string> keys = {
        "downbeat", "cadence", "section", "triad", "profile", "resolution_consensus",
        "resolution_consensus_active", "resolution_conflict", "phase", "bars", "agreement", "reliability",
        "root_fusion", "camelot_number", "minor_evidence", "major_evidence", "chosen_mode", "confidence",
        "ambiguous", "number_margin", "method_agreement", "section_agreement", "harmonic_quality", "rolling_30s",
        "rolling_master_agreement", "top_candidates"};
    std::vector<std::string> got;
    for (auto it = d.begin(); it != d.end(); ++it) got.push_back(it.key());
    // An ordered_json keeps insertion order, so this comparison fixes the order of the fields as
    // well as their names. Adding, renaming or moving a field means updating the list above.
    EXPECT_EQ(got, keys);
    EXPECT_EQ(d["camelot_number"], "8");
    EXPECT_EQ(d["chosen_mode"], "minor");
    EXPECT_EQ(d["confidence"].get<double>(), with.confidence);
    EXPECT_EQ(d["downbeat"].size(), 2u);
    EXPECT_EQ(d["top_candidates"].size(), 5u);
    EXPECT_EQ(d["top_candidates"][0]["camelot"], "8A");
    // ASSERT stops the test when the array is empty, before the lines below index its first
    // element.
    ASSERT_EQ(d["rolling_30s"].size(), 1u);  // 12 s: one window
    EXPECT_EQ(d["rolling_30s"][0]["start_seconds"].get<double>(), 0.0);
    EXPECT_EQ(d["rolling_30s"][0]["camelot"], "8A");
    EXPECT_EQ(d["rolling_master_agreement"].get<double>(), 1.0);
    for (const char* k : {"phase", "bars", "signal_agreement", "weights", "winners"}) {
        EXPECT_TRUE(d["root_fusion"].contains(k)) << k;
    }
}

struct KeyCase {
    const char* name;
    int tonic;
    bool minor;
    double bpm;
    const char* camelot;
};

// GoogleTest finds this overload by the argument's type and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class CadenceKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(CadenceKeys, ProgressionWithBassLandsOnItsKey) {
    const KeyCase& c = GetParam();
    test::ProgressionOptions options;
    // The same tempo renders the music and is handed to the detector, so the beat grid is known
    // and the case tests the key alone.
    options.bpm = c.bpm;
    options.repeats = 3;
    const auto chords = test::cadence_chords(c.tonic, c.minor);
    const std::vector<float> y = test::chord_progression(chords, options);
    const KeyDecision k = decide(y, c.bpm);
    const std::string expected = c.camelot;
    // The Camelot number must be right; the mode is the harder half and is checked too.
    EXPECT_EQ(k.camelot.substr(0, k.camelot.size() - 1), expected.substr(0, expected.size() - 1)) << c.name;
    EXPECT_EQ(k.camelot, expected) << c.name;
    expect_valid(k);
}

// The last argument turns the case name into the test name, which may contain only letters, digits
// and underscores; that is why the sharp is spelled out. Names must also be unique within the
// suite.
INSTANTIATE_TEST_SUITE_P(Keys, CadenceKeys,
                         ::testing::Values(KeyCase{"C_major", 0, false, 120.0, "8B"},
                                           KeyCase{"A_minor", 9, true, 120.0, "8A"},
                                           KeyCase{"G_major", 7, false, 124.0, "9B"},
                                           KeyCase{"E_minor", 4, true, 100.0, "9A"},
                                           KeyCase{"D_major", 2, false, 128.0, "10B"},
                                           KeyCase{"F_minor", 5, true, 90.0, "4A"},
                                           KeyCase{"Bb_major", 10, false, 110.0, "6B"},
                                           KeyCase{"F_sharp_minor", 6, true, 126.0, "11A"}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(DetectKey, TrackWithoutBeatsIsStillDecided) {
    // A held A minor chord with A in the bass, no onsets: no beats, the mean bass decides.
    const test::Note held[] = {{45, 0.0, 20.0, 0.25, 4}, {57, 0.0, 20.0, 0.1, 6}, {60, 0.0, 20.0, 0.08, 6},
                               {64, 0.0, 20.0, 0.08, 6}};
    const std::vector<float> y = test::render_notes(held, 20.0);
    // The envelope is all zeros but has the right number of frames for a hop of 256. Together with
    // a tempo of 0 it gives the tracker nothing to find a beat in.
    const std::vector<float> silent_envelope(dsp::frame_count(y.size(), 256), 0.0f);
    KeyDiagnostics d;
    const KeyDecision k = detect_key(y, 22050, 0.0, silent_envelope, &d);
    EXPECT_EQ(k.camelot, "8A");
    EXPECT_EQ(d.bars, 0);
    // The same fallback values as in the direct test without beats, here reached through the whole
    // chain from audio to decision.
    EXPECT_EQ(d.reliability, 0.25);
    EXPECT_EQ(d.cadence.minor, 0.5);
    expect_valid(k);
}

TEST(DetectKey, SameInputSameResult) {
    test::ProgressionOptions options;
    options.repeats = 2;
    const std::vector<float> y = test::chord_progression(test::cadence_chords(7, false), options);
    const KeyDecision a = decide(y, 120.0);
    const KeyDecision b = decide(y, 120.0);
    // Compares the whole decision, confidence included, and exactly, so state carried from one
    // call to the next or any random choice would show up here.
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace sorvana::core
