// Onset strength (spectral flux with the median across bands) and peak-picking onset detection.
// Pure functions; any thread.
#pragma once

#include "dsp/matrix.h"

#include <span>
#include <vector>

namespace sorvana::dsp {

// Envelope of a (dB) spectrogram: env[t] = median_b max(0, S[b, t-P+1] - S[b, t-P]) for t >= P
// and 0 before, P = lag + n_fft / (2 hop); as many frames as S has columns.
std::vector<float> onset_strength(const Matrix& S_db, int hop, int n_fft = 2048, int lag = 1);

// The same on the columns 0, step, 2 step, ... of S, whose hop is then `hop` (e.g. every second
// column of a hop-256 spectrogram with hop 512). Frames: ceil(cols / step).
std::vector<float> onset_strength_columns(const Matrix& S_db, int column_step, int hop, int n_fft = 2048,
                                          int lag = 1);

// Peak frames of an onset envelope (normalised to 0..1 first); no backtracking.
std::vector<int> onset_detect(std::span<const float> envelope, int sr, int hop);

// The peak picker itself, on values as given (wait >= 0, windows >= 0).
std::vector<int> peak_pick(std::span<const float> x, int pre_max, int post_max, int pre_avg, int post_avg,
                           double delta, int wait);

}  // namespace sorvana::dsp
