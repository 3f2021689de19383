// Constant-Q transform magnitude by the multi-rate method: one octave of filters at a time,
// from the top, halving the sample rate between octaves. Filter banks are built once per
// parameter set and shared; any thread may call these functions at once.
#pragma once

#include "dsp/matrix.h"

#include <span>
#include <vector>

namespace sorvana::dsp {

// C1 = 440 * 2^(-45/12) Hz, the default lowest frequency of the CQT and its chroma.
inline constexpr double NOTE_C1_HZ = 32.70319566257483;

// Centre frequency of every CQT bin: fmin * 2^(tuning / bpo) * 2^(k / bpo), k = 0 .. n_bins-1.
std::vector<double> cqt_frequencies(int n_bins, double fmin, int bins_per_octave, double tuning);

// |CQT| with Hann-windowed filters of unit L1 norm (Q = 1 / relative bandwidth), sparsity 0.01,
// centred frames (1 + N / hop of them), each bin divided by the square root of its filter length
// at sr. Rows = bins (lowest first), columns = frames. Invalid arguments (non-positive sr, hop,
// fmin, bins or bins per octave; fewer than two bins; filters reaching past Nyquist) throw
// std::invalid_argument.
Matrix cqt_magnitude(std::span<const float> y, int sr, int hop, double fmin, int n_bins,
                     int bins_per_octave, double tuning);

}  // namespace sorvana::dsp
