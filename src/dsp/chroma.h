// Chroma features for the key analysis: CQT chroma, STFT chroma from a power spectrum, and the
// CENS operation on a chroma. Rows are pitch classes, row 0 = C (so row 9 = A); columns are
// frames. Filter banks are cached under a lock; any thread may call these at once.
#pragma once

#include "dsp/cqt.h"
#include "dsp/matrix.h"

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace sorvana::dsp {

// Chroma row of each of n_input CQT bins starting at fmin (bins_per_octave a multiple of
// n_chroma): bins around each pitch class fold onto it (for 36 bpo: bins 3c-1, 3c, 3c+1).
std::vector<int> cq_to_chroma_map(int n_input, int bins_per_octave, int n_chroma = 12,
                                  double fmin = NOTE_C1_HZ);

// CQT of 7 octaves from C1 (hop, bins_per_octave), folded to n_chroma classes, each frame
// divided by its maximum (frames whose maximum is below float's smallest normal stay as they
// are). Without a tuning, it is estimated from y with bins_per_octave resolution.
Matrix chroma_cqt(std::span<const float> y, int sr, int hop = 2048, int bins_per_octave = 36,
                  int n_chroma = 12, std::optional<double> tuning = std::nullopt);

// The same folding and per-frame maximum normalisation applied to a CQT magnitude the caller
// computed (7 octaves from C1 at bins_per_octave), e.g. one it cleaned first.
Matrix chroma_from_cqt(const Matrix& C, int bins_per_octave = 36, int n_chroma = 12);
// Chroma filter bank, n_chroma x (1 + n_fft/2): Gaussian bumps per FFT bin around each pitch
// class (unit L2 norm per bin), weighted by a Gaussian over octaves centred at 880 Hz
// (ctroct 5, octwidth 2), row 0 = C. Shared from a small cache; any thread.
std::shared_ptr<const Matrix> chroma_filter_bank(int sr, int n_fft, double tuning = 0.0, int n_chroma = 12);

// Filter bank x power spectrum (rows = 1 + n_fft/2), each frame divided by its maximum. Without
// a tuning, it is estimated from S itself at n_chroma bins per octave.
Matrix chroma_stft_from_power(const Matrix& S_power, int sr, std::optional<double> tuning = std::nullopt,
                              int n_chroma = 12);

// Chroma energy normalised statistics of a chroma, row for row (identity folding): negative
// values to 0, each frame to unit L1 norm, quantised to 0, .25, .5, .75, 1 at the thresholds
// .05, .1, .2, .4, smoothed along time by a Hann window of win_len_smooth + 2 points (sum 1,
// zeros beyond the ends), each frame to unit L2 norm. win_len_smooth >= 1.
Matrix chroma_cens_from_chroma(const Matrix& chroma, int win_len_smooth = 41);

}  // namespace sorvana::dsp
