// Streams the second pass: after the time medians are taken from the magnitude spectrogram,
// each frame's spectrum is recomputed, masked and overlap-added straight into the output, so
// the complex STFT and the percussive medians are never held for the whole signal.
#include "dsp/hpss.h"

#include "dsp/fft.h"
#include "dsp/median_filter.h"
#include "dsp/stft.h"

#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>

namespace sorvana::dsp {

namespace {

constexpr int N_FFT = 2048;
constexpr int HOP = 512;

inline float abs_of(std::complex<float> c)
{
    const double re = c.real();
    const double im = c.imag();
    return static_cast<float>(std::sqrt(re * re + im * im));
}

// Sum of the squared analysis windows of all frames overlapping padded sample p, frame order.
float window_square_sum(const std::vector<float>& w, std::size_t p, std::size_t frames)
{
    const std::size_t hop = HOP;
    const std::size_t n_fft = N_FFT;
    const std::size_t first = p + 1 >= n_fft ? (p + 1 - n_fft + hop - 1) / hop : 0;
    const std::size_t last = std::min(frames - 1, p / hop);
    float sum = 0.0f;
    for (std::size_t t = first; t <= last; ++t) {
        const float v = w[p - t * hop];
        sum += v * v;
    }
    return sum;
}

}  // namespace

std::vector<float> harmonic(std::span<const float> y, double margin, int kernel_size)
{
    if (!(margin >= 1.0) || !std::isfinite(margin)) {
        throw std::invalid_argument("harmonic: margin must be a finite value of at least 1");
    }
    if (kernel_size < 1 || kernel_size % 2 == 0) {
        throw std::invalid_argument("harmonic: kernel size must be odd and positive");
    }
    std::vector<float> out(y.size(), 0.0f);
    if (y.empty()) {
        return out;
    }

    // Harmonic reference: median along time of every bin, in place.
    // The largest array of the analysis: each thread keeps its storage for the next file.
    thread_local Matrix harm;
    stft_magnitude_into(y, N_FFT, HOP, harm);
    const std::size_t bins = harm.rows;
    const std::size_t frames = harm.cols;
    {
        MedianFilter along_time(kernel_size);
        for (std::size_t k = 0; k < bins; ++k) {
            along_time.apply(harm.row(k), harm.row(k), frames);
        }
    }

    const float margin_f = static_cast<float>(margin);
    const float tiny = std::numeric_limits<float>::min();
    const float inv_n = 1.0f / static_cast<float>(N_FFT);
    const std::vector<float>& w = window_values(Window::hann, N_FFT);
    const RealFft fft(N_FFT);
    MedianFilter along_freq(kernel_size);
    std::vector<float> mag(bins);
    std::vector<float> perc(bins);
    std::vector<float> hblock;
    std::vector<float> scale(bins);
    std::vector<float> inv(bins);
    AlignedBuffer<std::complex<float>> masked(bins);
    AlignedBuffer<float> frame(N_FFT);
    const std::size_t lead = N_FFT / 2;
    const std::size_t n = y.size();

    stft_blocks(y, N_FFT, HOP, [&](std::size_t first, std::size_t count, const std::complex<float>* spectra) {
        // This block's harmonic medians, frame-major.
        if (hblock.size() < count * bins) {
            hblock.resize(count * bins);
        }
        for (std::size_t k = 0; k < bins; ++k) {
            const float* row = harm.row(k) + first;
            for (std::size_t j = 0; j < count; ++j) {
                hblock[j * bins + k] = row[j];
            }
        }
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t t = first + j;
            const float* src = reinterpret_cast<const float*>(spectra + j * bins);
            const float* hcol = hblock.data() + j * bins;
            for (std::size_t k = 0; k < bins; ++k) {
                const double re = src[2 * k];
                const double im = src[2 * k + 1];
                mag[k] = static_cast<float>(std::sqrt(re * re + im * im));
            }
            along_freq.apply(mag.data(), perc.data(), bins);
            // Soft mask H^2 / (H^2 + P^2) on values scaled by max(H, P); written as two plain
            // loops that vectorise. Where max(H, P) is not a normal float the mask is 0. Adding
            // `tiny` to a denominator of at least 1 changes nothing but keeps 0/0 out.
            for (std::size_t k = 0; k < bins; ++k) {
                const float h = hcol[k];
                const float p = perc[k] * margin_f;
                const float z = std::max(std::max(h, p), tiny);
                const float a = h / z;
                const float b = p / z;
                const float a2 = a * a;
                scale[k] = a2 / ((a2 + b * b) + tiny);
            }
            for (std::size_t k = 0; k < bins; ++k) {
                const float keep = std::max(hcol[k], perc[k] * margin_f) < tiny ? 0.0f : 1.0f;
                const float s = mag[k];
                scale[k] = keep * (s * scale[k]);  // magnitude x mask
                inv[k] = s == 0.0f ? 1.0f : s;     // divisor of the unit phase
            }
            float* dst = reinterpret_cast<float*>(masked.data());
            for (std::size_t k = 0; k < bins; ++k) {
                // magnitude x mask x unit phase (a zero bin has phase 1)
                const float unit = mag[k] == 0.0f ? 1.0f : 0.0f;
                dst[2 * k] = scale[k] * (src[2 * k] / inv[k] + unit);
                dst[2 * k + 1] = scale[k] * (src[2 * k + 1] / inv[k]);
            }
            fft.inverse(masked.data(), frame.data());
            // Overlap-add at padded position t*HOP + i, i.e. output sample t*HOP + i - lead.
            const std::size_t start = t * HOP;
            const std::size_t i0 = start < lead ? lead - start : 0;
            const std::size_t i1 = std::min<std::size_t>(N_FFT, n + lead - start);
            float* o = out.data() + (start + i0 - lead);
            for (std::size_t i = i0; i < i1; ++i) {
                *o++ += w[i] * (frame[i] * inv_n);
            }
        }
    });

    for (std::size_t o = 0; o < n; ++o) {
        const float wss = window_square_sum(w, o + lead, frames);
        if (wss > tiny) {
            out[o] /= wss;
        }
    }
    return out;
}

}  // namespace sorvana::dsp
