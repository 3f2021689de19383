// Tuning estimation: spectral peak picking with parabolic interpolation (piptrack) and the
// histogram of the peaks' deviations from the equal-tempered grid at A440. Used by the chroma
// features, each of which estimates its own tuning. Pure functions; any thread.
#pragma once

#include "dsp/matrix.h"

#include <span>

namespace sorvana::dsp {

struct PitchTrack {
    Matrix pitches;     // Hz at detected peaks, 0 elsewhere (same shape as the spectrum)
    Matrix magnitudes;  // interpolated peak height at detected peaks, 0 elsewhere
};

// Peaks of each frame (column) of a magnitude or power spectrum with n_fft = 2 (rows - 1): bins
// in [fmin, fmax) Hz that are local maxima of S where S > threshold x the frame's maximum.
PitchTrack piptrack(const Matrix& S, int sr, double fmin = 150.0, double fmax = 4000.0,
                    double threshold = 0.1);

// Deviation from A440 in fractions of a bin (bins_per_octave per octave): the left edge of the
// fullest of ceil(1/resolution) histogram bins over [-0.5, 0.5). 0.0 without a positive frequency.
double pitch_tuning(std::span<const float> frequencies, double resolution = 0.01,
                    int bins_per_octave = 12);

// Tuning of a spectrum given as a matrix (rows = n_fft/2 + 1 bins, as is: magnitude or power):
// piptrack, keep peaks at least as strong as their median, pitch_tuning.
double estimate_tuning_from_spectrum(const Matrix& S, int sr, int n_fft, int bins_per_octave = 12);

// The same on the magnitude STFT of a signal (periodic Hann, centred, n_fft 2048, hop 512).
double estimate_tuning(std::span<const float> y, int sr, int bins_per_octave = 12);

}  // namespace sorvana::dsp
