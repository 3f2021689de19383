// Filter design of the constant-Q transform: centre frequencies, relative bandwidths, filter
// lengths and the sparse frequency-domain basis of one octave. Internal to the DSP module
// (cqt.cpp and the tests); pure functions, any thread.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace sorvana::dsp {

// Equivalent-noise bandwidth of the Hann window, in FFT bins (the reference facility's table).
inline constexpr double HANN_BANDWIDTH = 1.50018310546875;

// Geometrically spaced centre frequencies, bins_per_octave per octave, from fmin (already tuned).
std::vector<double> geometric_frequencies(int n_bins, double fmin, int bins_per_octave);

// Relative bandwidth of each bin from the local log-frequency spacing (centred differences,
// one-sided at both ends): (2^(2/bpo) - 1) / (2^(2/bpo) + 1). Needs at least two frequencies.
std::vector<double> relative_bandwidth(std::span<const double> freqs);

struct WaveletLengths {
    std::vector<double> lengths;  // filter length in samples (real), Q * sr / f
    double cutoff = 0;            // highest frequency any filter reaches
};
WaveletLengths wavelet_lengths(std::span<const double> freqs, std::span<const double> alpha, double sr);

// One octave's filters as a sparse matrix over the bins 0 .. n_fft/2 of an n_fft-point FFT.
struct SparseBasis {
    int n_fft = 0;
    std::vector<std::uint32_t> row_start;  // rows + 1 offsets into col/re/im
    std::vector<std::uint32_t> col;
    std::vector<float> re;
    std::vector<float> im;
    std::size_t rows() const { return row_start.empty() ? 0 : row_start.size() - 1; }
};

// Hann-windowed complex exponentials of the given lengths at rate sr, unit L1 norm, centred in
// n_fft = the next power of two >= the longest, scaled by length / n_fft, transformed, and
// sparsified per row (the smallest magnitudes summing to under `sparsity` of the row dropped).
SparseBasis design_octave_basis(std::span<const double> freqs, std::span<const double> alpha,
                                double sr, double sparsity = 0.01);

// Forgets the filter sets this process holds (the kept files stay), so that the next transform
// reads them from the design cache folder or designs them anew.
void forget_cqt_plans();

// In-place radix-2 complex FFT (e^{-i...}) of a power-of-two length, in double precision.
void fft_pow2(std::vector<std::complex<double>>& x);

}  // namespace sorvana::dsp
