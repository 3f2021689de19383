// Frame features of the energy and key analyses: RMS, spectral centroid, spectral flatness.
// Pure functions; any thread.
#pragma once

#include "dsp/matrix.h"

#include <span>
#include <vector>

namespace sorvana::dsp {

// sqrt(mean of squares) over centred, zero-padded frames (no window); 1 + N/hop values.
std::vector<float> rms(std::span<const float> y, int frame_length = 2048, int hop = 512);

// Per frame sum_k f_k S[k] / sum_k S[k] of a magnitude spectrogram (n_fft = 2 (rows - 1));
// 0 for a frame whose sum is below the float32 smallest normal.
std::vector<float> spectral_centroid(const Matrix& S_mag, int sr);

// Per frame geometric over arithmetic mean of max(amin, S^power).
std::vector<float> spectral_flatness(const Matrix& S_mag, double amin = 1e-10, double power = 2.0);

}  // namespace sorvana::dsp
