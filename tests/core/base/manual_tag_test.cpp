/*
 * Checks the two ways a user corrects a track: typing BPM, code and energy through
 * apply_manual_tag, or scaling the BPM through apply_bpm_factor. Both mark the record as edited,
 * and a new BPM becomes manual and drops the measured grid confidence. Both throw UserError for a
 * BPM outside 40-260 and leave the record as it was. A typed value that matches what the user was
 * shown is not treated as a change, so the finer analysed value survives.
 */
#include "core/models/manual_tag.h"

#include "core/models/user_error.h"

#include <gtest/gtest.h>

namespace sorvana::core {
namespace {

TEST(ManualTag, NormalisesTheCodeAndClearsTempoDetails) {
    // Typed codes may carry a leading zero, outer spaces or a small letter; the record stores the
    // tidy form and a key name derived from it.
    const struct {
        const char* typed;
        const char* code;
        const char* key;
    } cases[] = {{"08a", "8A", "A Minor"}, {" 8b ", "8B", "C Major"}, {"12A", "12A", "C# Minor"}, {"1b", "1B", "B Major"}};
    for (const auto& c : cases) {
        TrackResult r("/music/x.mp3");
        // The fields set from here on are those a manual BPM has to clear, plus confidence and the
        // ambiguity mark, which it must not touch.
        r.bpm_transition_at = 30.0;
        r.grid_confidence = 0.8;
        r.time_signature = Meter::FourFour;
        r.confidence = 0.66;
        r.key_ambiguous = true;
        r.error = "old error";
        apply_manual_tag(r, 124.5, c.typed, 6);
        EXPECT_EQ(r.camelot, c.code);
        EXPECT_EQ(r.musical_key, c.key);
        EXPECT_EQ(r.bpm, 124.5);
        // One typed BPM means no range, so the minimum and maximum collapse onto it.
        EXPECT_EQ(r.bpm_min, 124.5);
        EXPECT_EQ(r.bpm_max, 124.5);
        EXPECT_EQ(r.bpm_type, BpmType::Manual);
        EXPECT_EQ(r.bpm_transition_at, std::nullopt);
        EXPECT_EQ(r.grid_confidence, std::nullopt);
        EXPECT_EQ(r.time_signature, Meter::None);
        EXPECT_EQ(r.bpm_note, "BPM đã được người dùng sửa thủ công; Grid Confidence không còn áp dụng.");
        EXPECT_EQ(r.energy, 6);
        EXPECT_EQ(r.status, TrackStatus::TagsEdited);
        EXPECT_EQ(state_text(r.status), "Đã sửa Tag");
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.confidence, 0.66);  // kept
        EXPECT_TRUE(r.key_ambiguous);
    }
}

TEST(ManualTag, RefusesOutOfRangeValuesAndKeepsTheRecord) {
    const struct {
        double bpm;
        const char* code;
        int energy;
        const char* message;
    } cases[] = {
        {39.99, "8A", 5, "BPM phải nằm trong khoảng 40–260."},
        {260.01, "8A", 5, "BPM phải nằm trong khoảng 40–260."},
        {120, "8A", 0, "Energy phải nằm trong khoảng 1–10."},
        {120, "8A", 11, "Energy phải nằm trong khoảng 1–10."},
        {120, "13A", 5, "Ma Camelot khong hop le: 13A"},
        {120, "", 5, "Ma Camelot khong hop le: "},
    };
    for (const auto& c : cases) {
        TrackResult r("/music/x.mp3");
        const TrackResult before = r;
        try {
            apply_manual_tag(r, c.bpm, c.code, c.energy);
            ADD_FAILURE() << "accepted " << c.bpm << " " << c.code << " " << c.energy;
        } catch (const UserError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // Whole-record equality catches a partial write, for example a BPM stored before the code
        // 13A was rejected.
        EXPECT_EQ(r, before);
    }
    TrackResult edge("/music/x.mp3");
    // The limits themselves are valid, so neither call may throw.
    apply_manual_tag(edge, 40, "1A", 1);
    apply_manual_tag(edge, 260, "12B", 10);
    EXPECT_EQ(edge.camelot, "12B");
}

TEST(ManualTag, ValuesEqualToTheShownOnesKeepTheAnalysis) {
    TrackResult analysed("/music/x.mp3");
    analysed.bpm = 97.4812;
    analysed.bpm_type = BpmType::Straight;
    analysed.bpm_min = 96.0;
    analysed.bpm_max = 99.0;
    analysed.grid_confidence = 0.812;
    analysed.time_signature = Meter::FourFour;
    analysed.bpm_note = "note";
    analysed.camelot = "8A";
    analysed.musical_key = "A Minor";
    analysed.energy = 6;

    TrackResult same = analysed;
    // 97.4812 shown with two decimals is 97.48, and 08a is 8A, so nothing counts as changed apart
    // from the status.
    apply_manual_tag(same, 97.48, "08a", 6);  // what a two-decimal spin box shows
    TrackResult expected = analysed;
    expected.status = TrackStatus::TagsEdited;
    EXPECT_EQ(same, expected);

    TrackResult energy_only = analysed;
    apply_manual_tag(energy_only, 97.48, "8A", 9);
    // The BPM keeps all its decimals when only the energy changes; storing the typed 97.48 would
    // lose precision and the grid confidence.
    EXPECT_EQ(energy_only.bpm, 97.4812);
    EXPECT_EQ(energy_only.grid_confidence, 0.812);
    EXPECT_EQ(energy_only.energy, 9);

    TrackResult retimed = analysed;
    // 97.5 differs from the shown 97.48, so this is a real correction: the BPM turns manual and 9A
    // brings its own key name.
    apply_manual_tag(retimed, 97.5, "9A", 6);
    EXPECT_EQ(retimed.bpm, 97.5);
    EXPECT_EQ(retimed.bpm_type, BpmType::Manual);
    EXPECT_EQ(retimed.grid_confidence, std::nullopt);
    EXPECT_EQ(retimed.musical_key, "E Minor");
}

}  // namespace
}  // namespace sorvana::core

namespace sorvana::core {
namespace {

TEST(ManualTag, ABpmFactorMakesAManualBpmAndKeepsKeyAndEnergy) {
    struct Case {
        BpmFactor factor;
        double from;
        double expected;
    };
    // The result is rounded to two decimals: 100 times two thirds is 66.666..., stored as 66.67,
    // and half of 174.02 is 87.01.
    const Case cases[] = {{BpmFactor::Double, 87.0, 174.0},
                          {BpmFactor::Half, 174.02, 87.01},
                          {BpmFactor::ThreeHalves, 94.5, 141.75},
                          {BpmFactor::TwoThirds, 126.0, 84.0},
                          {BpmFactor::TwoThirds, 100.0, 66.67}};
    for (const Case& c : cases) {
        TrackResult r("/music/x.mp3");
        r.bpm = c.from;
        r.grid_confidence = 0.9;
        r.camelot = "8A";
        r.musical_key = "A Minor";
        r.energy = 7;
        apply_bpm_factor(r, c.factor);
        EXPECT_EQ(r.bpm, c.expected) << state_text(c.factor);
        EXPECT_EQ(r.bpm_min, c.expected);
        EXPECT_EQ(r.bpm_type, BpmType::Manual);
        EXPECT_EQ(r.grid_confidence, std::nullopt);
        EXPECT_EQ(r.status, TrackStatus::TagsEdited);
        EXPECT_EQ(r.camelot, "8A");
        EXPECT_EQ(r.energy, 7);
    }
    // Outside 40-260, or no BPM at all: refused, the record unchanged.
    TrackResult fast("/music/y.mp3");
    // Doubling 174 gives 348, above the limit of 260.
    fast.bpm = 174.0;
    const TrackResult before = fast;
    EXPECT_THROW(apply_bpm_factor(fast, BpmFactor::Double), UserError);
    EXPECT_EQ(fast, before);
    TrackResult none("/music/z.mp3");
    EXPECT_THROW(apply_bpm_factor(none, BpmFactor::Half), UserError);
    EXPECT_EQ(none.bpm, std::nullopt);
}

}  // namespace
}  // namespace sorvana::core
