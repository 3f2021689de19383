// Harmonic part of a signal by harmonic/percussive separation: median filtering of the STFT
// magnitude along time and along frequency, a soft mask with a margin, and the inverse STFT.
// Pure function; any thread.
#pragma once

#include <span>
#include <vector>

namespace sorvana::dsp {

// STFT 2048/512 (periodic Hann, centred), harmonic = median over kernel_size frames per bin,
// percussive = median over kernel_size bins per frame (mirrored edges), mask
// H^2 / (H^2 + (margin P)^2) (0 where both vanish), inverse STFT to exactly y.size() samples.
// margin >= 1 and an odd kernel_size >= 1, else std::invalid_argument. Empty in, empty out.
std::vector<float> harmonic(std::span<const float> y, double margin = 3.0, int kernel_size = 31);

}  // namespace sorvana::dsp
