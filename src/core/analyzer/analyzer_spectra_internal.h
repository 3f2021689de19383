// Not part of the analyzer's API: the one STFT pass over the decoded signal that the tempo
// envelopes, the energy measurements and the key's harmonic separation share. Pure; any thread.
#pragma once

#include "core/analyzer/analyzer_energy_internal.h"
#include "core/analyzer/analyzer_tempo_internal.h"

#include <span>
#include <vector>

namespace sorvana::core::detail {

struct SharedSpectra {
    OnsetEnvelopes envelopes;    // as onset_envelopes(y, sr)
    EnergyFrames energy;         // as energy_frames(y, sr)
    std::vector<float> harmonic;  // as dsp::harmonic(y, HPSS_MARGIN), what the key's chroma reads
};

// The n_fft 2048, hop 256 STFT of y, each frame transformed once: all frames feed the mel
// spectrogram, the even ones (exactly the hop-512 frames) the energy measurements and the
// harmonic separation. The results are those of the three separate computations, bit for bit.
SharedSpectra shared_spectra(std::span<const float> y, int sr);

}  // namespace sorvana::core::detail
