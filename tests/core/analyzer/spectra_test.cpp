// The shared STFT pass gives exactly what the tempo envelopes, the energy measurements and the
// harmonic separation give when each computes its own STFT.
#include "core/analyzer/analyzer_energy_internal.h"
#include "core/analyzer/analyzer_key_candidates_internal.h"
#include "core/analyzer/analyzer_spectra_internal.h"
#include "core/analyzer/analyzer_tempo_internal.h"
#include "dsp/hpss.h"
#include "support/signals.h"

#include <gtest/gtest.h>

#include <vector>

namespace sorvana::core {
namespace {

using namespace detail;

TEST(SharedSpectra, EqualsTheSeparateComputationsBitForBit) {
    // Chords, bass and drums: tones for the time medians, hits for the frequency medians.
    const std::vector<float> music = test::chord_progression(test::cadence_chords(9, true));
    ASSERT_GT(music.size(), std::size_t{3 * 22050});
    // Lengths that end on, just past and between frame boundaries, down to less than one frame.
    for (std::size_t n : {std::size_t{3 * 22050}, std::size_t{22050 + 511}, std::size_t{22050 + 512}, std::size_t{3000},
                          std::size_t{300}}) {
        const std::vector<float> y(music.begin(), music.begin() + static_cast<std::ptrdiff_t>(n));
        const SharedSpectra shared = shared_spectra(y, 22050);
        EXPECT_EQ(shared.envelopes, onset_envelopes(y, 22050)) << n;
        EXPECT_EQ(shared.harmonic, dsp::harmonic(y, HPSS_MARGIN)) << n;
        const EnergyFrames alone = energy_frames(y, 22050);
        EXPECT_EQ(shared.energy.rms, alone.rms) << n;
        EXPECT_EQ(shared.energy.centroid, alone.centroid) << n;
        EXPECT_EQ(shared.energy.flatness, alone.flatness) << n;
        EXPECT_EQ(shared.energy.power_total, alone.power_total) << n;
        EXPECT_EQ(shared.energy.power_low, alone.power_low) << n;
        EXPECT_EQ(shared.energy.power_high, alone.power_high) << n;
        EXPECT_EQ(shared.energy.flux, alone.flux) << n;
    }
}

}  // namespace
}  // namespace sorvana::core
