// Harmonic part of a signal by harmonic/percussive separation: median filtering of the STFT
// magnitude along time and along frequency, a soft mask with a margin, and the inverse STFT.
// Pure functions; any thread (a HarmonicStream object belongs to one thread).
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace sorvana::dsp {

// STFT 2048/512 (periodic Hann, centred), harmonic = median over kernel_size frames per bin,
// percussive = median over kernel_size bins per frame (mirrored edges), mask
// H^2 / (H^2 + (margin P)^2) (0 where both vanish), inverse STFT to exactly y.size() samples.
// margin >= 1 and an odd kernel_size >= 1, else std::invalid_argument. Empty in, empty out.
std::vector<float> harmonic(std::span<const float> y, double margin = 3.0, int kernel_size = 31);

// The same computation fed with the signal's STFT frame by frame, for a caller that computes
// those spectra anyway: frame t is windowed_frame(y, t, HOP, Hann of N_FFT) transformed. For
// each frame in order, write its spectrum (N_FFT/2 + 1 bins) to next_spectrum(), its magnitudes
// (as magnitudes() gives them) to next_magnitudes(), then call commit(); finish() then returns
// exactly what harmonic() returns for the signal. Only a few dozen frames are held at a time.
class HarmonicStream {
public:
    static constexpr int N_FFT = 2048;
    static constexpr int HOP = 512;

    // Arguments as for harmonic(), with the signal's length.
    explicit HarmonicStream(std::size_t n_samples, double margin = 3.0, int kernel_size = 31);
    ~HarmonicStream();
    HarmonicStream(const HarmonicStream&) = delete;
    HarmonicStream& operator=(const HarmonicStream&) = delete;

    // Number of frames the signal has (0 for an empty one).
    std::size_t frames() const;
    // Storage for the next frame, aligned for FFTW; valid until commit().
    std::complex<float>* next_spectrum();
    float* next_magnitudes();
    // Takes the frame written to the storage above (std::logic_error past the last frame).
    void commit();
    // The harmonic signal, once every frame is committed (std::logic_error before).
    std::vector<float> finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace sorvana::dsp
