// Short-time Fourier transform with centred, zero-padded frames (frame t is centred on sample
// t*hop; 1 + N/hop frames), its inverse, and spectrogram helpers that skip the complex matrix.
// Pure functions; any thread.
#pragma once

#include "dsp/matrix.h"

#include <complex>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace sorvana::dsp {

enum class Window {
    hann,         // periodic Hann: 0.5 - 0.5 cos(2 pi n / N)
    rectangular,  // all ones
};

// Number of centred frames for n samples: 1 + n / hop.
std::size_t frame_count(std::size_t n_samples, int hop);

// The window of length n, shared from a cache (never freed); any thread.
const std::vector<float>& window_values(Window window, int n);

// Frame t of y as the STFT takes it: samples t*hop - n/2 .. t*hop + n/2 - 1 (n = w.size()), zero
// outside y, multiplied by the window w; written to frame[0 .. n-1].
void windowed_frame(std::span<const float> y, std::size_t t, int hop, std::span<const float> w, float* frame);

// Complex STFT, rows = n_fft/2 + 1 bins, cols = frames. No scaling.
ComplexMatrix stft(std::span<const float> y, int n_fft = 2048, int hop = 512, Window window = Window::hann);

// Inverse of stft with the same window/n_fft/hop: windowed overlap-add divided by the summed
// squared window, the n_fft/2 lead removed, cut or zero-padded to `length`.
std::vector<float> istft(const ComplexMatrix& X, int n_fft, int hop, std::size_t length,
                         Window window = Window::hann);

// |x| and |x|^2 of n complex values, each in double and rounded once to float (|x| is then what
// the C library's hypotf gives for finite values).
void magnitudes(const std::complex<float>* x, std::size_t n, float* out);
void powers(const std::complex<float>* x, std::size_t n, float* out);
// Both at once, each exactly as above (the magnitude is the square root of the same sum).
void powers_and_magnitudes(const std::complex<float>* x, std::size_t n, float* power, float* magnitude);

Matrix magnitude(const ComplexMatrix& X);
Matrix power(const ComplexMatrix& X);

// |STFT| and |STFT|^2 computed frame block by frame block, never holding the complex matrix.
Matrix stft_magnitude(std::span<const float> y, int n_fft = 2048, int hop = 512, Window window = Window::hann);
Matrix stft_power(std::span<const float> y, int n_fft = 2048, int hop = 512, Window window = Window::hann);
// The same into `out`, whose storage is reused (a caller's workspace for the largest arrays).
void stft_magnitude_into(std::span<const float> y, int n_fft, int hop, Matrix& out, Window window = Window::hann);
void stft_power_into(std::span<const float> y, int n_fft, int hop, Matrix& out, Window window = Window::hann);

// Streams the STFT: calls fn(first_frame, count, spectra, stride) for consecutive blocks of frames,
// where spectra holds `count` spectra of n_fft/2 + 1 bins each, frame after frame (frame-major),
// `stride` values apart (every spectrum aligned, so the FFT writes it in place). The pointer is
// valid only during the call.
using StftBlockFn = std::function<void(std::size_t first_frame, std::size_t count, const std::complex<float>* spectra,
                                       std::size_t stride)>;
void stft_blocks(std::span<const float> y, int n_fft, int hop, const StftBlockFn& fn, Window window = Window::hann);

}  // namespace sorvana::dsp
