// Frames are transformed in small blocks: each block's spectra sit frame-major in aligned
// scratch, so the callers that fill bin-major matrices write whole cache lines per row.
#include "dsp/stft.h"

#include "dsp/cpu_features.h"
#include "dsp/fft.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <string>

namespace sorvana::dsp {
namespace {

constexpr std::size_t BLOCK_FRAMES = 64;

void check_args(const char* op, int n_fft, int hop) {
    if (n_fft < 2) throw std::invalid_argument(std::string(op) + ": n_fft must be at least 2");
    if (hop < 1) throw std::invalid_argument(std::string(op) + ": hop must be at least 1");
}

// Row stride for frame-major scratch blocks read column-wise: the spectrum sizes (n/2 + 1)
// put consecutive frames ~4 KiB apart, which maps them to the same L1 cache set.
std::size_t padded_stride(std::size_t bins) { return bins + 16; }

std::size_t centred_frames(std::size_t n, int n_fft, int hop) {
    const std::size_t pad = static_cast<std::size_t>(n_fft / 2);
    return (n + 2 * pad - static_cast<std::size_t>(n_fft)) / static_cast<std::size_t>(hop) + 1;
}

}  // namespace

std::size_t frame_count(std::size_t n_samples, int hop) {
    if (hop < 1) throw std::invalid_argument("frame_count: hop must be at least 1");
    return 1 + n_samples / static_cast<std::size_t>(hop);
}

const std::vector<float>& window_values(Window window, int n) {
    if (n < 1) throw std::invalid_argument("window_values: length must be at least 1");
    static std::mutex mutex;
    static std::map<std::pair<Window, int>, std::unique_ptr<const std::vector<float>>> cache;
    std::lock_guard lock(mutex);
    auto& slot = cache[{window, n}];
    if (!slot) {
        std::vector<float> w(static_cast<std::size_t>(n), 1.0f);
        if (window == Window::hann) {
            // scipy's periodic Hann: 0.5 - 0.5 cos(2 pi k / n), in double, stored as float32.
            for (int k = 0; k < n; ++k)
                w[static_cast<std::size_t>(k)] =
                    static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * k / n));
        }
        slot = std::make_unique<const std::vector<float>>(std::move(w));
    }
    return *slot;
}

void stft_blocks(std::span<const float> y, int n_fft, int hop, const StftBlockFn& fn, Window window) {
    check_args("stft", n_fft, hop);
    const RealFft fft(n_fft);
    const std::vector<float>& w = window_values(window, n_fft);
    const std::size_t nf = static_cast<std::size_t>(n_fft);
    const std::size_t bins = nf / 2 + 1;
    const std::size_t frames = centred_frames(y.size(), n_fft, hop);

    // Whole cache lines per spectrum: every one starts aligned.
    const std::size_t stride = (bins + 7) / 8 * 8;
    AlignedBuffer<float> frame(nf);
    AlignedBuffer<std::complex<float>> spectra(BLOCK_FRAMES * stride);
    for (std::size_t first = 0; first < frames; first += BLOCK_FRAMES) {
        const std::size_t count = std::min(BLOCK_FRAMES, frames - first);
        for (std::size_t j = 0; j < count; ++j) {
            windowed_frame(y, first + j, hop, w, frame.data());
            fft.forward(frame.data(), spectra.data() + j * stride);
        }
        fn(first, count, spectra.data(), stride);
    }
}

namespace {

inline void multiply(const float* w, const float* src, std::size_t n, float* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = w[i] * src[i];
}

#ifdef SORVANA_DSP_X86_AVX2
SORVANA_DSP_TARGET_AVX2 void multiply_avx2(const float* w, const float* src, std::size_t n, float* out) {
    multiply(w, src, n, out);
}
#endif

}  // namespace

void windowed_frame(std::span<const float> y, std::size_t t, int hop, std::span<const float> w, float* frame) {
    const std::size_t nf = w.size();
    const std::ptrdiff_t n_fft = static_cast<std::ptrdiff_t>(nf);
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(y.size());
    const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(t * static_cast<std::size_t>(hop)) - n_fft / 2;
    if (start >= 0 && start + n_fft <= n) {
        const float* src = y.data() + start;
#ifdef SORVANA_DSP_X86_AVX2
        if (cpu_has_avx2()) return multiply_avx2(w.data(), src, nf, frame);
#endif
        multiply(w.data(), src, nf, frame);
    } else {
        for (std::size_t i = 0; i < nf; ++i) {
            const std::ptrdiff_t idx = start + static_cast<std::ptrdiff_t>(i);
            frame[i] = (idx >= 0 && idx < n) ? w[i] * y[static_cast<std::size_t>(idx)] : 0.0f;
        }
    }
}

ComplexMatrix stft(std::span<const float> y, int n_fft, int hop, Window window) {
    check_args("stft", n_fft, hop);
    const std::size_t bins = static_cast<std::size_t>(n_fft / 2 + 1);
    ComplexMatrix X(bins, centred_frames(y.size(), n_fft, hop));
    const std::size_t stride = padded_stride(bins);
    std::vector<std::complex<float>> block(BLOCK_FRAMES * stride);
    stft_blocks(
        y, n_fft, hop,
        [&](std::size_t first, std::size_t count, const std::complex<float>* s, std::size_t s_stride) {
            for (std::size_t j = 0; j < count; ++j) std::copy_n(s + j * s_stride, bins, block.data() + j * stride);
            for (std::size_t k = 0; k < bins; ++k) {
                std::complex<float>* row = X.row(k) + first;
                for (std::size_t j = 0; j < count; ++j) row[j] = block[j * stride + k];
            }
        },
        window);
    return X;
}

namespace {

inline void magnitudes_of(const float* ri, std::size_t n, float* out) {
    for (std::size_t k = 0; k < n; ++k) {
        const double re = ri[2 * k], im = ri[2 * k + 1];
        out[k] = static_cast<float>(std::sqrt(re * re + im * im));
    }
}

inline void powers_of(const float* ri, std::size_t n, float* out) {
    for (std::size_t k = 0; k < n; ++k) {
        const double re = ri[2 * k], im = ri[2 * k + 1];
        out[k] = static_cast<float>(re * re + im * im);
    }
}

inline void powers_and_magnitudes_of(const float* ri, std::size_t n, float* power, float* magnitude) {
    for (std::size_t k = 0; k < n; ++k) {
        const double re = ri[2 * k], im = ri[2 * k + 1];
        const double p = re * re + im * im;
        power[k] = static_cast<float>(p);
        magnitude[k] = static_cast<float>(std::sqrt(p));
    }
}

#ifdef SORVANA_DSP_X86_AVX2
// Wider copies of the same operations (no fused multiply-add): the same bits.
SORVANA_DSP_TARGET_AVX2 void powers_and_magnitudes_avx2(const float* ri, std::size_t n, float* power,
                                                        float* magnitude) {
    powers_and_magnitudes_of(ri, n, power, magnitude);
}
SORVANA_DSP_TARGET_AVX2 void magnitudes_avx2(const float* ri, std::size_t n, float* out) { magnitudes_of(ri, n, out); }
SORVANA_DSP_TARGET_AVX2 void powers_avx2(const float* ri, std::size_t n, float* out) { powers_of(ri, n, out); }
#endif

}  // namespace

void magnitudes(const std::complex<float>* x, std::size_t n, float* out) {
    const float* ri = reinterpret_cast<const float*>(x);
#ifdef SORVANA_DSP_X86_AVX2
    if (cpu_has_avx2()) return magnitudes_avx2(ri, n, out);
#endif
    magnitudes_of(ri, n, out);
}

void powers_and_magnitudes(const std::complex<float>* x, std::size_t n, float* power, float* magnitude) {
    const float* ri = reinterpret_cast<const float*>(x);
#ifdef SORVANA_DSP_X86_AVX2
    if (cpu_has_avx2()) return powers_and_magnitudes_avx2(ri, n, power, magnitude);
#endif
    powers_and_magnitudes_of(ri, n, power, magnitude);
}

void powers(const std::complex<float>* x, std::size_t n, float* out) {
    const float* ri = reinterpret_cast<const float*>(x);
#ifdef SORVANA_DSP_X86_AVX2
    if (cpu_has_avx2()) return powers_avx2(ri, n, out);
#endif
    powers_of(ri, n, out);
}

namespace {

// Converts each block to real values contiguously (vectorised), then transposes the small
// block into the bin-major matrix.
void spectrogram(std::span<const float> y, int n_fft, int hop, Window window,
                 void (*convert)(const std::complex<float>*, std::size_t, float*), Matrix& S) {
    check_args("stft", n_fft, hop);
    const std::size_t bins = static_cast<std::size_t>(n_fft / 2 + 1);
    // Every element is written below: storage the caller reuses is neither freed nor cleared.
    S.rows = bins;
    S.cols = centred_frames(y.size(), n_fft, hop);
    S.data.resize(S.rows * S.cols);
    const std::size_t stride = padded_stride(bins);
    std::vector<float> block(BLOCK_FRAMES * stride);
    stft_blocks(
        y, n_fft, hop,
        [&](std::size_t first, std::size_t count, const std::complex<float>* s, std::size_t s_stride) {
            for (std::size_t j = 0; j < count; ++j) convert(s + j * s_stride, bins, block.data() + j * stride);
            for (std::size_t k = 0; k < bins; ++k) {
                float* row = S.row(k) + first;
                for (std::size_t j = 0; j < count; ++j) row[j] = block[j * stride + k];
            }
        },
        window);
}

}  // namespace

Matrix stft_magnitude(std::span<const float> y, int n_fft, int hop, Window window) {
    Matrix S;
    spectrogram(y, n_fft, hop, window, magnitudes, S);
    return S;
}

Matrix stft_power(std::span<const float> y, int n_fft, int hop, Window window) {
    Matrix S;
    spectrogram(y, n_fft, hop, window, powers, S);
    return S;
}

void stft_magnitude_into(std::span<const float> y, int n_fft, int hop, Matrix& out, Window window) {
    spectrogram(y, n_fft, hop, window, magnitudes, out);
}

void stft_power_into(std::span<const float> y, int n_fft, int hop, Matrix& out, Window window) {
    spectrogram(y, n_fft, hop, window, powers, out);
}

Matrix magnitude(const ComplexMatrix& X) {
    Matrix M(X.rows, X.cols);
    magnitudes(X.data.data(), X.data.size(), M.data.data());
    return M;
}

Matrix power(const ComplexMatrix& X) {
    Matrix M(X.rows, X.cols);
    powers(X.data.data(), X.data.size(), M.data.data());
    return M;
}

std::vector<float> istft(const ComplexMatrix& X, int n_fft, int hop, std::size_t length, Window window) {
    check_args("istft", n_fft, hop);
    const std::size_t nf = static_cast<std::size_t>(n_fft);
    const std::size_t bins = nf / 2 + 1;
    if (X.rows != bins)
        throw std::invalid_argument("istft: expected " + std::to_string(bins) + " rows for n_fft " +
                                    std::to_string(n_fft) + ", got " + std::to_string(X.rows));
    const std::size_t pad = nf / 2;
    const std::size_t h = static_cast<std::size_t>(hop);
    // Only frames that reach the kept span matter (the padded signal is length + 2 pad long).
    const std::size_t needed = (length + 2 * pad + h - 1) / h;
    const std::size_t frames = std::min(X.cols, needed);

    std::vector<float> out(length, 0.0f);
    std::vector<float> wsum(length, 0.0f);
    if (frames == 0 || length == 0) return out;

    const RealFft fft(n_fft);
    const std::vector<float>& w = window_values(window, n_fft);
    const float scale = 1.0f / static_cast<float>(n_fft);
    AlignedBuffer<std::complex<float>> col(bins);
    AlignedBuffer<float> frame(nf);
    for (std::size_t t = 0; t < frames; ++t) {
        for (std::size_t k = 0; k < bins; ++k) col[k] = X(k, t);
        fft.inverse(col.data(), frame.data());
        // Sample i of frame t lands at t*hop + i in the padded signal, i.e. t*hop + i - pad here.
        const std::ptrdiff_t base = static_cast<std::ptrdiff_t>(t * h) - static_cast<std::ptrdiff_t>(pad);
        const std::size_t i0 = base < 0 ? static_cast<std::size_t>(-base) : 0;
        for (std::size_t i = i0; i < nf; ++i) {
            const std::size_t pos = static_cast<std::size_t>(base + static_cast<std::ptrdiff_t>(i));
            if (pos >= length) break;
            out[pos] += w[i] * (frame[i] * scale);
            wsum[pos] += w[i] * w[i];
        }
    }
    constexpr float tiny = std::numeric_limits<float>::min();
    for (std::size_t i = 0; i < length; ++i)
        if (wsum[i] > tiny) out[i] /= wsum[i];
    return out;
}

}  // namespace sorvana::dsp
