// Analysis values typed by hand: the range and code checks with their messages, and what
// the record keeps.
#include "core/models/manual_analysis.h"
#include "core/models/user_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sorvana::core {
namespace {

TEST(ManualAnalysis, RefusesOutOfRangeValuesAndLeavesTheRecord) {
    struct Case {
        double bpm;
        std::string camelot;
        int energy;
        std::string message;
    };
    // NaN compares false with every limit, so a check that only asks whether the BPM is below 40
    // or above 260 would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {0.0, "8A", 5, "BPM phải nằm trong khoảng 40–260."},
        {1e9, "8A", 5, "BPM phải nằm trong khoảng 40–260."},
        {39.99, "8A", 5, "BPM phải nằm trong khoảng 40–260."},
        {nan, "8A", 5, "BPM phải nằm trong khoảng 40–260."},
        {128.0, "8A", 0, "Energy phải nằm trong khoảng 1–10."},
        {128.0, "8A", 11, "Energy phải nằm trong khoảng 1–10."},
        {128.0, "13A", 5, "Ma Camelot khong hop le: 13A"},
        {128.0, "", 5, "Ma Camelot khong hop le: "},
    };
    for (const auto& c : cases) {
        TrackResult track("/music/a.mp3");
        // A BPM is already set, so a call that stored 128 before finding the bad energy or code
        // would show up as a difference from the copy.
        track.bpm = 100.0;
        const TrackResult before = track;
        try {
            apply_manual_analysis(track, c.bpm, c.camelot, c.energy);
            // Reached only when nothing was thrown; the failure is recorded and the loop goes on
            // to the next case.
            ADD_FAILURE() << "accepted " << c.bpm << " " << c.camelot << " " << c.energy;
        } catch (const UserError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(track, before);
    }
}

TEST(ManualAnalysis, StoresTheValuesAsAManualCorrection) {
    TrackResult track("/music/a.mp3");
    track.bpm_type = "Detected";
    track.bpm_transition_at = 30.0;
    track.grid_confidence = 0.8;
    track.time_signature = "4/4";
    track.confidence = 0.61;
    track.key_ambiguous = true;
    track.error = "old";
    // The first two pairs sit on the limits, so 40 and 260 BPM and energy 1 and 10 are accepted.
    // The record is reused, so the checks after the loop see what the third call left.
    for (const auto& [bpm, energy] : {std::pair{40.0, 1}, std::pair{260.0, 10}, std::pair{124.5, 7}}) {
        apply_manual_analysis(track, bpm, " 08a ", energy);
        EXPECT_EQ(track.bpm, bpm);
        EXPECT_EQ(track.bpm_min, bpm);
        EXPECT_EQ(track.bpm_max, bpm);
        EXPECT_EQ(track.energy, energy);
    }
    EXPECT_EQ(track.bpm_type, "Manual");
    // These values described the detected tempo. Left in place, they would claim a measured grid
    // for a BPM that was typed.
    EXPECT_FALSE(track.bpm_transition_at.has_value());
    EXPECT_FALSE(track.grid_confidence.has_value());
    EXPECT_EQ(track.time_signature, "");
    EXPECT_EQ(track.bpm_note, "BPM đã được người dùng sửa thủ công; Grid Confidence không còn áp dụng.");
    EXPECT_EQ(track.camelot, "8A");
    EXPECT_EQ(track.musical_key, "A Minor");
    EXPECT_EQ(track.status, "Đã sửa Tag");
    EXPECT_EQ(track.error, "");
    // Confidence and the ambiguity mark stay as they were, although the key itself was replaced.
    EXPECT_EQ(track.confidence, 0.61);
    EXPECT_TRUE(track.key_ambiguous);
}

}  // namespace
}  // namespace sorvana::core
