// Where a piece opens and ends: the opening bass root, the held final chord, and the keys they
// may name instead of the profiles' choice.
#include "core/analyzer/analyzer_key_decision.h"
#include "core/analyzer/analyzer_key_internal.h"

#include "dsp/db.h"
#include "dsp/mel.h"
#include "dsp/onset.h"
#include "support/signals.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sorvana::core {
namespace {

using namespace detail;
constexpr KeyMode MAJ = KeyMode::Major;
constexpr KeyMode MIN = KeyMode::Minor;

PitchVector one_hot(int pc) {
    PitchVector v{};
    v[pc] = 1.0;
    return v;
}

// `repeats` times the progression, one bar per chord, every bar at the given clarity.
std::vector<BarObservation> progression(std::initializer_list<std::pair<int, KeyMode>> chords, int repeats = 4,
                                        double clarity = 0.9) {
    std::vector<BarObservation> out;
    for (int r = 0; r < repeats; ++r) {
        for (auto [root, mode] : chords) out.push_back({root, mode, clarity, one_hot(root)});
    }
    return out;
}

int key(int root, KeyMode mode) { return candidate_index(root, mode); }

TEST(KeyHome, ChordFitCountsTheKeysOwnAndCommonBorrowedChords) {
    // C minor i - VII - VI - VII: every chord is also one of B-flat major's (ii, I, bVII).
    const auto vamp = progression({{0, MIN}, {10, MAJ}, {8, MAJ}, {10, MAJ}});
    EXPECT_DOUBLE_EQ(key_chord_fit(vamp, key(0, MIN)), 1.0);
    EXPECT_DOUBLE_EQ(key_chord_fit(vamp, key(10, MAJ)), 1.0);
    EXPECT_DOUBLE_EQ(key_chord_fit(vamp, key(3, MAJ)), 1.0);   // E-flat major: vi, V, IV
    EXPECT_DOUBLE_EQ(key_chord_fit(vamp, key(0, MAJ)), 0.5);   // C major: only its bVII bars
    // A dorian IV and a raised V belong to the minor key; a major II does not belong anywhere.
    EXPECT_TRUE(chord_belongs_to_key(MIN, 5, MAJ));
    EXPECT_TRUE(chord_belongs_to_key(MIN, 7, MAJ));
    EXPECT_FALSE(chord_belongs_to_key(MAJ, 2, MAJ));
    EXPECT_FALSE(chord_belongs_to_key(MIN, 2, MAJ));
    EXPECT_DOUBLE_EQ(key_chord_fit({}, key(0, MAJ)), 0.0);
}

TEST(KeyHome, TheOpeningRootNamesTheHomeOfAnEquallyFittingKey) {
    const auto minor_vamp = progression({{0, MIN}, {10, MAJ}, {8, MAJ}, {10, MAJ}});  // C minor
    const auto i_v_iv_v = progression({{9, MAJ}, {4, MAJ}, {2, MAJ}, {4, MAJ}});      // A major
    // G major vi - IV - I - V, ending on its V or on its tonic.
    auto relative_ending_on_v = progression({{4, MIN}, {0, MAJ}, {7, MAJ}, {2, MAJ}});
    auto relative_ending_home = relative_ending_on_v;
    relative_ending_home.push_back({7, MAJ, 0.9, one_hot(7)});
    auto relative_weak_ending = relative_ending_on_v;
    relative_weak_ending.push_back({7, MAJ, 0.3, one_hot(7)});
    // Mostly F-sharp major bars, which no key of C, G or A holds, around a G or an A bar; then a
    // single G bar among eleven, too rare to be home.
    const auto around_g = progression({{6, MAJ}, {6, MAJ}, {6, MAJ}, {7, MAJ}});
    const auto around_a = progression({{6, MAJ}, {6, MAJ}, {6, MAJ}, {9, MAJ}});
    auto rare_g = progression({{6, MAJ}}, 10);
    rare_g.push_back({7, MAJ, 0.9, one_hot(7)});
    struct Case {
        const char* name;
        const std::vector<BarObservation>& bars;
        int opening_root;
        int chosen;
        int expected;
    };
    const Case cases[] = {
        {"minor vamp read as its relative major's V", minor_vamp, 0, key(10, MAJ), key(0, MIN)},
        {"minor vamp read as its relative major", minor_vamp, 0, key(3, MAJ), key(0, MIN)},
        {"I-V-IV-V read on its V", i_v_iv_v, 9, key(4, MAJ), key(9, MAJ)},
        {"opening on the chosen tonic", i_v_iv_v, 4, key(4, MAJ), key(4, MAJ)},
        {"no opening root", i_v_iv_v, -1, key(4, MAJ), key(4, MAJ)},
        {"D major's chords fit I-V-IV-V worse (E is its II)", i_v_iv_v, 2, key(9, MAJ), key(9, MAJ)},
        {"F major's chords fit the vamp worse", minor_vamp, 5, key(3, MAJ), key(3, MAJ)},
        {"relative opening, the last bar holds the chosen tonic", relative_ending_home, 4, key(7, MAJ), key(7, MAJ)},
        {"relative opening, the last bar on V", relative_ending_on_v, 4, key(7, MAJ), key(4, MIN)},
        {"relative opening, an unclear last tonic bar", relative_weak_ending, 4, key(7, MAJ), key(4, MIN)},
        {"one step round the wheel", around_g, 7, key(0, MAJ), key(7, MAJ)},
        {"three steps round the wheel", around_a, 9, key(0, MAJ), key(0, MAJ)},
        {"no bars", {}, 0, key(3, MAJ), key(3, MAJ)},
        {"a root the bars hardly rest on", rare_g, 7, key(0, MAJ), key(0, MAJ)},
    };
    for (const Case& c : cases) EXPECT_EQ(opening_key(c.bars, c.opening_root, c.chosen), c.expected) << c.name;
}

TEST(KeyHome, AHeldFinalChordNamesTheHomeUnlessThePieceModulated) {
    const auto i_v_iv_v = progression({{9, MAJ}, {4, MAJ}, {2, MAJ}, {4, MAJ}});       // A major
    const auto relative = progression({{4, MIN}, {0, MAJ}, {7, MAJ}, {2, MAJ}});       // G major / E minor
    const auto parallel = progression({{0, MIN}, {8, MAJ}, {10, MAJ}, {0, MIN}});       // C minor chords
    const auto unrelated = progression({{6, MAJ}});
    auto final_of = [](int index, double clarity) { return std::optional<FinalChord>(FinalChord{index, clarity}); };
    struct Case {
        const char* name;
        const std::vector<BarObservation>& bars;
        std::optional<FinalChord> final;
        int opening_root;
        int current;
        int expected;
    };
    const Case cases[] = {
        {"ends on the tonic a fifth below", i_v_iv_v, final_of(key(9, MAJ), 0.8), 2, key(4, MAJ), key(9, MAJ)},
        {"ends on the chosen tonic", i_v_iv_v, final_of(key(4, MAJ), 0.8), 2, key(4, MAJ), key(4, MAJ)},
        {"no held final chord", i_v_iv_v, std::nullopt, 2, key(4, MAJ), key(4, MAJ)},
        {"final chord too unclear", i_v_iv_v, final_of(key(9, MAJ), 0.29), 2, key(4, MAJ), key(4, MAJ)},
        {"opened on the tonic, ends a fifth away: modulated", i_v_iv_v, final_of(key(9, MAJ), 1.0), 4, key(4, MAJ),
         key(4, MAJ)},
        {"opened on the relative, ends on the major tonic", relative, final_of(key(7, MAJ), 0.8), 4, key(4, MIN),
         key(7, MAJ)},
        {"opened on the tonic, ends on its relative", relative, final_of(key(4, MIN), 0.8), 7, key(7, MAJ),
         key(4, MIN)},
        {"parallel ending, clear", parallel, final_of(key(0, MAJ), 0.7), 0, key(0, MIN), key(0, MAJ)},
        {"parallel ending, not clear enough", parallel, final_of(key(0, MAJ), 0.69), 0, key(0, MIN), key(0, MIN)},
        {"final key three steps away", unrelated, final_of(key(9, MAJ), 1.0), -1, key(0, MAJ), key(0, MAJ)},
        {"final key whose chords fit worse", parallel, final_of(key(7, MIN), 1.0), -1, key(0, MIN), key(0, MIN)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(final_chord_key(c.bars, c.final, c.opening_root, c.current), c.expected) << c.name;
    }
}

// Key-grid frames (hop 2048 at 22 050 Hz) and onset frames (hop 256): 8 onset frames per key frame.
struct Edges {
    dsp::Matrix chroma{12, 100};
    std::vector<float> rms = std::vector<float>(100, 0.5f);
    std::vector<float> onsets = std::vector<float>(800, 0.0f);
};

TEST(KeyHome, OpeningBassAndHeldFinalChordAreFoundAtTheAudibleEdges) {
    // 120 BPM: a beat is 5.4 key frames or 43 onset frames.
    Edges e;
    for (std::size_t t = 0; t < 10; ++t) e.rms[t] = 0.0f;     // leading silence
    for (std::size_t t = 90; t < 100; ++t) e.rms[t] = 0.0f;   // trailing silence
    for (std::size_t t = 0; t < 100; ++t) e.chroma(t < 20 ? 9 : 2, t) = 1.0f;
    EXPECT_EQ(opening_bass_root(e.chroma, e.rms, 120.0, 22050), 9);
    EXPECT_EQ(opening_bass_root(e.chroma, std::vector<float>(100, 0.0f), 120.0, 22050), -1);

    // Onsets on every beat up to key frame 70, then a held C major chord to the end of the sound.
    auto onset_at = [&](std::size_t f) { std::fill_n(e.onsets.begin() + f, 12, 1.0f); };
    for (std::size_t f = 0; f <= 560; f += 43) onset_at(f);
    for (std::size_t t = 70; t < 100; ++t) {
        for (std::size_t pc = 0; pc < 12; ++pc) e.chroma(pc, t) = 0.0f;
        e.chroma(0, t) = 1.0f;
        e.chroma(4, t) = 0.8f;
        e.chroma(7, t) = 0.7f;
    }
    const auto held = final_chord(e.chroma, e.rms, e.onsets, 120.0, 22050);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->index, key(0, MAJ));
    EXPECT_GT(held->clarity, 0.5);

    // Onsets to the end: the music stops on a beat, with no held chord to go by.
    for (std::size_t f = 602; f < 780; f += 43) onset_at(f);
    EXPECT_FALSE(final_chord(e.chroma, e.rms, e.onsets, 120.0, 22050).has_value());
    EXPECT_FALSE(final_chord(e.chroma, e.rms, {}, 120.0, 22050).has_value());
}

std::vector<float> tempo_envelope(std::span<const float> y) {
    dsp::Matrix mel = dsp::melspectrogram(y, 22050, 2048, 256);
    dsp::power_to_db_inplace(mel);
    return dsp::onset_strength(mel, 256);
}

TEST(DetectKey, AModalVampIsHeardFromTheChordItOpensOn) {
    // A minor i - VII - VI - VII (A G F G): the notes of C major and G major alike, with A only on
    // every fourth bar. It opens, and keeps coming back, on A minor.
    const test::ChordSpec vamp[] = {{9, true}, {7, false}, {5, false}, {7, false}};
    test::ProgressionOptions options;
    options.bpm = 120.0;
    options.repeats = 4;
    const std::vector<float> y = test::chord_progression(vamp, options);
    const KeyDecision k = detect_key(y, 22050, 120.0, tempo_envelope(y), nullptr);
    EXPECT_EQ(k.camelot, "8A");
    EXPECT_LE(k.confidence, 0.68);
}

}  // namespace
}  // namespace sorvana::core
