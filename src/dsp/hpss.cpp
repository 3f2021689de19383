// One pass over the signal: each frame's spectrum is computed once and kept in a small ring for
// as long as the time medians need it (kernel_size frames around it). The time medians of all
// bins advance together (eight bins per vector), the frequency medians of eight frames at once;
// then each frame is masked and overlap-added straight into the output. Neither a whole
// spectrogram nor the complex STFT is ever held. The medians are exact order statistics and the
// mask arithmetic runs frame by frame in frame order, so the result does not depend on the
// blocking.
#include "dsp/hpss.h"

#include "dsp/cpu_features.h"
#include "dsp/fft.h"
#include "dsp/median_filter.h"
#include "dsp/stft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>

namespace sorvana::dsp {

namespace {

constexpr int N_FFT = 2048;
constexpr int HOP = 512;
constexpr std::size_t LANES = LaneMedianWindow::LANES;
// Frames whose time medians are taken per round; the ring holds them plus a kernel's reach.
constexpr std::size_t BATCH = 32;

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

// The harmonic part of one spectrum: src (interleaved complex), its magnitudes, the time and
// frequency medians; written to dst (interleaved complex).
inline void mask_frame(const float* src, const float* mag, const float* hcol, const float* perc, std::size_t bins,
                       float margin, float* scale, float* inv, float* dst)
{
    const float tiny = std::numeric_limits<float>::min();
    // Soft mask H^2 / (H^2 + P^2) on values scaled by max(H, P); written as plain loops that
    // vectorise. Where max(H, P) is not a normal float the mask is 0. Adding `tiny` to a
    // denominator of at least 1 changes nothing but keeps 0/0 out.
    for (std::size_t b = 0; b < bins; ++b) {
        const float h = hcol[b];
        const float p = perc[b] * margin;
        const float z = std::max(std::max(h, p), tiny);
        const float a = h / z;
        const float q = p / z;
        const float a2 = a * a;
        scale[b] = a2 / ((a2 + q * q) + tiny);
    }
    for (std::size_t b = 0; b < bins; ++b) {
        const float keep = std::max(hcol[b], perc[b] * margin) < tiny ? 0.0f : 1.0f;
        const float s = mag[b];
        scale[b] = keep * (s * scale[b]);  // magnitude x mask
        inv[b] = s == 0.0f ? 1.0f : s;     // divisor of the unit phase
    }
    for (std::size_t b = 0; b < bins; ++b) {
        // magnitude x mask x unit phase (a zero bin has phase 1)
        const float unit = mag[b] == 0.0f ? 1.0f : 0.0f;
        dst[2 * b] = scale[b] * (src[2 * b] / inv[b] + unit);
        dst[2 * b + 1] = scale[b] * (src[2 * b + 1] / inv[b]);
    }
}

#ifdef SORVANA_DSP_X86_AVX2
// Wider copies of the same operations (no fused multiply-add): the same bits.
SORVANA_DSP_TARGET_AVX2 void mask_frame_avx2(const float* src, const float* mag, const float* hcol,
                                             const float* perc, std::size_t bins, float margin, float* scale,
                                             float* inv, float* dst)
{
    mask_frame(src, mag, hcol, perc, bins, margin, scale, inv, dst);
}
#endif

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

    const std::size_t n = y.size();
    const auto k = static_cast<std::size_t>(kernel_size);
    const std::size_t half = k / 2;
    const std::size_t frames = frame_count(n, HOP);
    const std::size_t bins = N_FFT / 2 + 1;
    const std::size_t groups = (bins + LANES - 1) / LANES;
    // Spectra and magnitudes sit `stride` values apart: whole vectors per frame, every spectrum
    // aligned for FFTW. Magnitude lanes beyond the last bin stay 0 and are never read back.
    const std::size_t stride = groups * LANES;
    // Frame f lives in slot f % ring while it is needed: a round of BATCH frames reads frames
    // from `half` before its first to `half` after its last (mirrored ones included).
    const std::size_t ring = std::min(frames, BATCH + 2 * half + 1);
    auto slot = [&](std::size_t f) { return f % ring; };
    auto source = [&](std::ptrdiff_t e) { return reflect_index(e, frames); };  // mirrored frame index

    const std::vector<float>& w = window_values(Window::hann, N_FFT);
    const RealFft fft(N_FFT);
#ifdef SORVANA_DSP_X86_AVX2
    const bool avx2 = cpu_has_avx2();
#endif
    AlignedBuffer<float> frame(N_FFT);
    AlignedBuffer<std::complex<float>> spectra(ring * stride);
    std::vector<float> mags(ring * stride, 0.0f);
    std::size_t computed = 0;  // frames [0, computed) have been transformed
    auto compute_until = [&](std::size_t last) {
        for (; computed <= last; ++computed) {
            const std::size_t s = slot(computed);
            windowed_frame(y, computed, HOP, w, frame.data());
            std::complex<float>* X = spectra.data() + s * stride;
            fft.forward(frame.data(), X);
            magnitudes(X, bins, mags.data() + s * stride);
        }
    };

    // Harmonic reference: median along time of every bin, one window per group of LANES bins.
    std::vector<LaneMedianWindow> along_time(groups, LaneMedianWindow(kernel_size));
    std::vector<std::size_t> out_offsets(BATCH);
    std::vector<std::size_t> in_offsets(BATCH);
    std::vector<float> hmed(BATCH * stride);
    compute_until(std::min(frames - 1, half));
    {
        std::vector<std::size_t> first_window(k);
        for (std::size_t j = 0; j < k; ++j) {
            first_window[j] = slot(source(static_cast<std::ptrdiff_t>(j) - static_cast<std::ptrdiff_t>(half))) * stride;
        }
        for (std::size_t g = 0; g < groups; ++g) {
            along_time[g].fill(mags.data() + g * LANES, first_window.data());
        }
    }

    // Percussive reference: median along frequency, LANES frames per pass over a mirrored,
    // lane-interleaved copy of their magnitudes.
    LaneMedianWindow along_freq(kernel_size);
    const std::size_t ext_len = bins + k;  // the last slide reads one vector past the mirrored span
    std::vector<float> ext(ext_len * LANES, 0.0f);
    std::vector<float> pmed(bins * LANES);
    std::vector<std::size_t> freq_first(k);
    std::vector<std::size_t> freq_out(bins);
    std::vector<std::size_t> freq_in(bins);
    for (std::size_t j = 0; j < k; ++j) {
        freq_first[j] = j * LANES;
    }
    for (std::size_t b = 0; b < bins; ++b) {
        freq_out[b] = b * LANES;
        freq_in[b] = (b + k) * LANES;
    }
    std::vector<std::size_t> ext_source(ext_len - 1);
    for (std::size_t e = 0; e + 1 < ext_len; ++e) {
        ext_source[e] = reflect_index(static_cast<std::ptrdiff_t>(e) - static_cast<std::ptrdiff_t>(half), bins);
    }

    const float margin_f = static_cast<float>(margin);
    const float tiny = std::numeric_limits<float>::min();
    const float inv_n = 1.0f / static_cast<float>(N_FFT);
    std::vector<float> perc(bins);
    std::vector<float> scale(bins);
    std::vector<float> inv(bins);
    AlignedBuffer<std::complex<float>> masked(bins);
    AlignedBuffer<float> wave(N_FFT);
    const std::size_t lead = N_FFT / 2;

    for (std::size_t t0 = 0; t0 < frames; t0 += BATCH) {
        const std::size_t count = std::min(BATCH, frames - t0);
        compute_until(std::min(frames - 1, t0 + count + half));
        for (std::size_t i = 0; i < count; ++i) {
            const auto t = static_cast<std::ptrdiff_t>(t0 + i);
            const auto h = static_cast<std::ptrdiff_t>(half);
            out_offsets[i] = slot(source(t - h)) * stride;
            in_offsets[i] = slot(source(t + h + 1)) * stride;
        }
        for (std::size_t g = 0; g < groups; ++g) {
            along_time[g].run(mags.data() + g * LANES, out_offsets.data(), in_offsets.data(), count,
                              hmed.data() + g * LANES, stride);
        }

        for (std::size_t c0 = 0; c0 < count; c0 += LANES) {
            const std::size_t lanes = std::min(LANES, count - c0);
            // Unused lanes repeat the first frame; their medians are not read.
            for (std::size_t l = 0; l < LANES; ++l) {
                const float* m = mags.data() + slot(t0 + c0 + (l < lanes ? l : 0)) * stride;
                for (std::size_t e = 0; e + 1 < ext_len; ++e) {
                    ext[e * LANES + l] = m[ext_source[e]];
                }
            }
            along_freq.fill(ext.data(), freq_first.data());
            along_freq.run(ext.data(), freq_out.data(), freq_in.data(), bins, pmed.data(), LANES);

            for (std::size_t l = 0; l < lanes; ++l) {
                const std::size_t t = t0 + c0 + l;
                const std::size_t s = slot(t);
                const float* src = reinterpret_cast<const float*>(spectra.data() + s * stride);
                const float* mag = mags.data() + s * stride;
                const float* hcol = hmed.data() + (c0 + l) * stride;
                for (std::size_t b = 0; b < bins; ++b) {
                    perc[b] = pmed[b * LANES + l];
                }
                float* dst = reinterpret_cast<float*>(masked.data());
#ifdef SORVANA_DSP_X86_AVX2
                if (avx2) {
                    mask_frame_avx2(src, mag, hcol, perc.data(), bins, margin_f, scale.data(), inv.data(), dst);
                } else {
                    mask_frame(src, mag, hcol, perc.data(), bins, margin_f, scale.data(), inv.data(), dst);
                }
#else
                mask_frame(src, mag, hcol, perc.data(), bins, margin_f, scale.data(), inv.data(), dst);
#endif
                fft.inverse(masked.data(), wave.data());
                // Overlap-add at padded position t*HOP + i, i.e. output sample t*HOP + i - lead.
                const std::size_t start = t * HOP;
                const std::size_t i0 = start < lead ? lead - start : 0;
                const std::size_t i1 = std::min<std::size_t>(N_FFT, n + lead - start);
                float* o = out.data() + (start + i0 - lead);
                for (std::size_t i = i0; i < i1; ++i) {
                    *o++ += w[i] * (wave[i] * inv_n);
                }
            }
        }
    }

    // Away from both ends every sample is overlapped by the same frames' window positions, so
    // its squared-window sum depends only on its place within a hop: computed once per place.
    const std::size_t overlap = N_FFT / HOP;
    float periodic[HOP];
    for (std::size_t r = 0; r < HOP; ++r) {
        periodic[r] = window_square_sum(w, (overlap - 1) * HOP + r, std::numeric_limits<std::size_t>::max());
    }
    for (std::size_t o = 0; o < n; ++o) {
        const std::size_t p = o + lead;
        const bool interior = p + 1 >= N_FFT && p / HOP < frames;
        const float wss = interior ? periodic[p % HOP] : window_square_sum(w, p, frames);
        if (wss > tiny) {
            out[o] /= wss;
        }
    }
    return out;
}

}  // namespace sorvana::dsp
