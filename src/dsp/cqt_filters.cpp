// Filter design in double precision, rounded to float where the reference facility stores
// complex64 (the stacked filters and the sparse basis), so that sparsification decisions and
// magnitudes match it closely.
#include "dsp/cqt_filters.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace sorvana::dsp {

std::vector<double> geometric_frequencies(int n_bins, double fmin, int bins_per_octave)
{
    std::vector<double> ratios(static_cast<std::size_t>(bins_per_octave));
    for (int j = 0; j < bins_per_octave; ++j) {
        ratios[static_cast<std::size_t>(j)] = std::pow(2.0, static_cast<double>(j) / bins_per_octave);
    }
    std::vector<double> freqs(static_cast<std::size_t>(std::max(n_bins, 0)));
    for (std::size_t k = 0; k < freqs.size(); ++k) {
        const auto octave = static_cast<int>(k / static_cast<std::size_t>(bins_per_octave));
        freqs[k] = std::ldexp(1.0, octave) * ratios[k % static_cast<std::size_t>(bins_per_octave)] * fmin;
    }
    return freqs;
}

std::vector<double> relative_bandwidth(std::span<const double> freqs)
{
    const std::size_t n = freqs.size();
    if (n < 2) {
        throw std::invalid_argument("constant-Q filters need at least two frequencies");
    }
    std::vector<double> logf(n);
    for (std::size_t i = 0; i < n; ++i) {
        logf[i] = std::log2(freqs[i]);
    }
    std::vector<double> alpha(n);
    for (std::size_t i = 0; i < n; ++i) {
        double bpo;
        if (i == 0) {
            bpo = 1.0 / (logf[1] - logf[0]);
        } else if (i == n - 1) {
            bpo = 1.0 / (logf[n - 1] - logf[n - 2]);
        } else {
            bpo = 2.0 / (logf[i + 1] - logf[i - 1]);
        }
        const double r = std::pow(2.0, 2.0 / bpo);
        alpha[i] = (r - 1.0) / (r + 1.0);
    }
    return alpha;
}

WaveletLengths wavelet_lengths(std::span<const double> freqs, std::span<const double> alpha, double sr)
{
    WaveletLengths out;
    out.lengths.resize(freqs.size());
    out.cutoff = 0.0;
    for (std::size_t i = 0; i < freqs.size(); ++i) {
        const double q = 1.0 / alpha[i];
        out.cutoff = std::max(out.cutoff, freqs[i] * (1.0 + 0.5 * HANN_BANDWIDTH / q));
        out.lengths[i] = q * sr / freqs[i];
    }
    return out;
}

void fft_pow2(std::vector<std::complex<double>>& x)
{
    const std::size_t n = x.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(x[i], x[j]);
        }
    }
    std::vector<std::complex<double>> twiddle(n / 2);
    for (std::size_t len = 2; len <= n; len <<= 1) {
        // The stage's twiddles once, not once per butterfly group (the same values).
        const double ang = -2.0 * std::numbers::pi / static_cast<double>(len);
        for (std::size_t j = 0; j < len / 2; ++j) {
            twiddle[j] = std::complex<double>(std::cos(ang * static_cast<double>(j)), std::sin(ang * static_cast<double>(j)));
        }
        for (std::size_t i = 0; i < n; i += len) {
            for (std::size_t j = 0; j < len / 2; ++j) {
                const std::complex<double> w = twiddle[j];
                const std::complex<double> u = x[i + j];
                const std::complex<double> v = x[i + j + len / 2] * w;
                x[i + j] = u + v;
                x[i + j + len / 2] = u - v;
            }
        }
    }
}

SparseBasis design_octave_basis(std::span<const double> freqs, std::span<const double> alpha, double sr,
                                double sparsity)
{
    const WaveletLengths wl = wavelet_lengths(freqs, alpha, sr);
    const double max_len = *std::max_element(wl.lengths.begin(), wl.lengths.end());
    SparseBasis basis;
    basis.n_fft = static_cast<int>(std::ldexp(1.0, static_cast<int>(std::ceil(std::log2(max_len)))));
    const auto n_fft = static_cast<std::size_t>(basis.n_fft);
    const std::size_t bins = n_fft / 2 + 1;
    basis.row_start.push_back(0);

    std::vector<std::complex<double>> buf(n_fft);
    std::vector<double> mags(bins);
    std::vector<double> sorted(bins);
    for (std::size_t r = 0; r < freqs.size(); ++r) {
        const double len = wl.lengths[r];
        const double start = std::floor(-len / 2.0);
        const double stop = std::floor(len / 2.0);
        const auto count = static_cast<std::size_t>(stop - start);
        // Windowed complex exponential, unit L1 norm.
        std::vector<std::complex<double>> sig(count);
        double l1 = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            const double t = start + static_cast<double>(i);
            const double phase = t * 2.0 * std::numbers::pi * freqs[r] / sr;
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(count));
            sig[i] = std::complex<double>(std::cos(phase), std::sin(phase)) * w;
            l1 += std::abs(sig[i]);
        }
        // Centre in n_fft (stored as complex64), scale by length / n_fft, transform.
        std::fill(buf.begin(), buf.end(), std::complex<double>(0.0, 0.0));
        const std::size_t lpad = (n_fft - count) / 2;
        const double scale = len / static_cast<double>(n_fft);
        for (std::size_t i = 0; i < count; ++i) {
            const std::complex<double> v = l1 > 0.0 ? sig[i] / l1 : sig[i];
            const std::complex<float> stored(static_cast<float>(v.real()), static_cast<float>(v.imag()));
            const std::complex<double> scaled = std::complex<double>(stored.real(), stored.imag()) * scale;
            buf[lpad + i] = std::complex<double>(static_cast<float>(scaled.real()), static_cast<float>(scaled.imag()));
        }
        fft_pow2(buf);
        // Sparsify: keep every bin at least as strong as the one where the ascending running
        // share of the row's total magnitude first reaches `sparsity`.
        double total = 0.0;
        for (std::size_t k = 0; k < bins; ++k) {
            mags[k] = std::abs(buf[k]);
            total += mags[k];
        }
        sorted = mags;
        std::sort(sorted.begin(), sorted.end());
        std::size_t idx = 0;
        double cum = 0.0;
        for (std::size_t k = 0; k < bins; ++k) {
            cum += sorted[k] / total;
            if (!(cum < sparsity)) {
                idx = k;
                break;
            }
        }
        const double keep = sorted[idx];
        for (std::size_t k = 0; k < bins; ++k) {
            if (mags[k] >= keep) {
                basis.col.push_back(static_cast<std::uint32_t>(k));
                basis.re.push_back(static_cast<float>(buf[k].real()));
                basis.im.push_back(static_cast<float>(buf[k].imag()));
            }
        }
        basis.row_start.push_back(static_cast<std::uint32_t>(basis.col.size()));
    }
    return basis;
}

}  // namespace sorvana::dsp
