// The spectra arrive frame by frame and stay in a small ring for as long as the time medians need
// them (kernel_size frames around each). The time medians of all bins advance together (eight
// bins per vector), the frequency medians of eight frames at once; then each frame is masked and
// overlap-added straight into the output. Neither a whole spectrogram nor the complex STFT is
// ever held. The medians are exact order statistics and the mask arithmetic runs frame by frame
// in frame order, so the result does not depend on the blocking.
#include "dsp/hpss.h"

#include "dsp/cpu_features.h"
#include "dsp/fft.h"
#include "dsp/median_filter.h"
#include "dsp/stft.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace sorvana::dsp {

namespace {

constexpr int N_FFT = HarmonicStream::N_FFT;
constexpr int HOP = HarmonicStream::HOP;
constexpr std::size_t BINS = N_FFT / 2 + 1;
constexpr std::size_t LANES = LaneMedianWindow::LANES;
// Frames whose time medians are taken per round; the ring holds them plus a kernel's reach.
constexpr std::size_t BATCH = 32;
// Spectra and magnitudes sit STRIDE values apart: whole vectors per frame, every spectrum
// aligned for FFTW. Magnitude lanes beyond the last bin stay 0 and are never read back.
constexpr std::size_t GROUPS = (BINS + LANES - 1) / LANES;
constexpr std::size_t STRIDE = GROUPS * LANES;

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
// A wider copy of the same operations (no fused multiply-add): the same bits.
SORVANA_DSP_TARGET_AVX2 void mask_frame_avx2(const float* src, const float* mag, const float* hcol,
                                             const float* perc, std::size_t bins, float margin, float* scale,
                                             float* inv, float* dst)
{
    mask_frame(src, mag, hcol, perc, bins, margin, scale, inv, dst);
}
#endif

// x[i] /= d[i] wherever d[i] is at least the smallest normal float; elsewhere x[i] stays.
inline void divide_by_normal(float* x, const float* d, std::size_t n)
{
    const float tiny = std::numeric_limits<float>::min();
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = d[i] > tiny ? x[i] / d[i] : x[i];
    }
}

#ifdef SORVANA_DSP_X86_AVX2
SORVANA_DSP_TARGET_AVX2 void divide_by_normal_avx2(float* x, const float* d, std::size_t n)
{
    divide_by_normal(x, d, n);
}
#endif

void check_arguments(double margin, int kernel_size)
{
    if (!(margin >= 1.0) || !std::isfinite(margin)) {
        throw std::invalid_argument("harmonic: margin must be a finite value of at least 1");
    }
    if (kernel_size < 1 || kernel_size % 2 == 0) {
        throw std::invalid_argument("harmonic: kernel size must be odd and positive");
    }
}

}  // namespace

struct HarmonicStream::State {
    std::size_t n = 0;
    std::size_t k = 0;
    std::size_t half = 0;
    std::size_t frames = 0;
    std::size_t ring = 0;
    float margin = 0.0f;
    std::size_t committed = 0;  // frames [0, committed) have arrived
    std::size_t next_batch = 0;  // first frame whose medians are still to be taken
    AlignedBuffer<std::complex<float>> spectra;
    std::vector<float> mags;
    std::vector<LaneMedianWindow> along_time;
    LaneMedianWindow along_freq;
    std::vector<std::size_t> out_offsets;
    std::vector<std::size_t> in_offsets;
    std::vector<float> hmed;
    std::vector<float> ext;
    std::vector<float> pmed;
    std::vector<std::size_t> freq_first;
    std::vector<std::size_t> freq_out;
    std::vector<std::size_t> freq_in;
    std::vector<std::size_t> ext_source;
    std::vector<float> perc;
    std::vector<float> scale;
    std::vector<float> inv;
    AlignedBuffer<std::complex<float>> masked;
    AlignedBuffer<float> wave;
    std::vector<float> out;
    const RealFft fft{N_FFT};
    const std::vector<float>& window = window_values(Window::hann, N_FFT);

    explicit State(int kernel_size) : along_freq(kernel_size) {}

    // Frame f lives in slot f % ring while it is needed: a round of BATCH frames reads frames
    // from `half` before its first to `half` after its last (mirrored ones included).
    std::size_t slot(std::size_t f) const { return f % ring; }
    std::size_t source(std::ptrdiff_t e) const { return reflect_index(e, frames); }  // mirrored frame

    void start_time_medians();
    void run_batch(std::size_t t0);
    void mask_and_add(std::size_t t, const float* hcol, const float* perc);
};

HarmonicStream::HarmonicStream(std::size_t n_samples, double margin, int kernel_size)
{
    check_arguments(margin, kernel_size);
    s_ = std::make_unique<State>(kernel_size);
    State& s = *s_;
    s.n = n_samples;
    s.k = static_cast<std::size_t>(kernel_size);
    s.half = s.k / 2;
    s.frames = n_samples == 0 ? 0 : frame_count(n_samples, HOP);
    s.ring = std::max<std::size_t>(1, std::min(s.frames, BATCH + 2 * s.half + 1));
    s.margin = static_cast<float>(margin);
    s.spectra.resize(s.ring * STRIDE);
    s.mags.assign(s.ring * STRIDE, 0.0f);
    s.out.assign(n_samples, 0.0f);
}

HarmonicStream::~HarmonicStream() = default;

std::size_t HarmonicStream::frames() const { return s_->frames; }

std::complex<float>* HarmonicStream::next_spectrum() { return s_->spectra.data() + s_->slot(s_->committed) * STRIDE; }

float* HarmonicStream::next_magnitudes() { return s_->mags.data() + s_->slot(s_->committed) * STRIDE; }

void HarmonicStream::commit()
{
    State& s = *s_;
    if (s.committed >= s.frames) {
        throw std::logic_error("harmonic: more frames than the signal has");
    }
    const std::size_t f = s.committed++;
    if (f == std::min(s.frames - 1, s.half)) {
        s.start_time_medians();
    }
    // A round needs its frames and `half` more (the last ones mirror back into the signal).
    while (s.next_batch < s.frames &&
           f >= std::min(s.frames - 1, s.next_batch + std::min(BATCH, s.frames - s.next_batch) + s.half)) {
        s.run_batch(s.next_batch);
        s.next_batch += BATCH;
    }
}

void HarmonicStream::State::start_time_medians()
{
    // Harmonic reference: median along time of every bin, one window per group of LANES bins.
    along_time.assign(GROUPS, LaneMedianWindow(static_cast<int>(k)));
    std::vector<std::size_t> first_window(k);
    for (std::size_t j = 0; j < k; ++j) {
        first_window[j] = slot(source(static_cast<std::ptrdiff_t>(j) - static_cast<std::ptrdiff_t>(half))) * STRIDE;
    }
    for (std::size_t g = 0; g < GROUPS; ++g) {
        along_time[g].fill(mags.data() + g * LANES, first_window.data());
    }
    out_offsets.resize(BATCH);
    in_offsets.resize(BATCH);
    hmed.resize(BATCH * STRIDE);

    // Percussive reference: median along frequency, LANES frames per pass over a mirrored,
    // lane-interleaved copy of their magnitudes.
    const std::size_t ext_len = BINS + k;  // the last slide reads one vector past the mirrored span
    ext.assign(ext_len * LANES, 0.0f);
    pmed.resize(BINS * LANES);
    freq_first.resize(k);
    freq_out.resize(BINS);
    freq_in.resize(BINS);
    for (std::size_t j = 0; j < k; ++j) {
        freq_first[j] = j * LANES;
    }
    for (std::size_t b = 0; b < BINS; ++b) {
        freq_out[b] = b * LANES;
        freq_in[b] = (b + k) * LANES;
    }
    ext_source.resize(ext_len - 1);
    for (std::size_t e = 0; e + 1 < ext_len; ++e) {
        ext_source[e] = reflect_index(static_cast<std::ptrdiff_t>(e) - static_cast<std::ptrdiff_t>(half), BINS);
    }
    perc.resize(BINS);
    scale.resize(BINS);
    inv.resize(BINS);
    masked.resize(BINS);
    wave.resize(N_FFT);
}

void HarmonicStream::State::run_batch(std::size_t t0)
{
    const std::size_t count = std::min(BATCH, frames - t0);
    for (std::size_t i = 0; i < count; ++i) {
        const auto t = static_cast<std::ptrdiff_t>(t0 + i);
        const auto h = static_cast<std::ptrdiff_t>(half);
        out_offsets[i] = slot(source(t - h)) * STRIDE;
        in_offsets[i] = slot(source(t + h + 1)) * STRIDE;
    }
    for (std::size_t g = 0; g < GROUPS; ++g) {
        along_time[g].run(mags.data() + g * LANES, out_offsets.data(), in_offsets.data(), count,
                          hmed.data() + g * LANES, STRIDE);
    }
    const std::size_t ext_len = BINS + k;
    for (std::size_t c0 = 0; c0 < count; c0 += LANES) {
        const std::size_t lanes = std::min(LANES, count - c0);
        // Unused lanes repeat the first frame; their medians are not read.
        for (std::size_t l = 0; l < LANES; ++l) {
            const float* m = mags.data() + slot(t0 + c0 + (l < lanes ? l : 0)) * STRIDE;
            for (std::size_t e = 0; e + 1 < ext_len; ++e) {
                ext[e * LANES + l] = m[ext_source[e]];
            }
        }
        along_freq.fill(ext.data(), freq_first.data());
        along_freq.run(ext.data(), freq_out.data(), freq_in.data(), BINS, pmed.data(), LANES);
        for (std::size_t l = 0; l < lanes; ++l) {
            for (std::size_t b = 0; b < BINS; ++b) {
                perc[b] = pmed[b * LANES + l];
            }
            mask_and_add(t0 + c0 + l, hmed.data() + (c0 + l) * STRIDE, perc.data());
        }
    }
}

void HarmonicStream::State::mask_and_add(std::size_t t, const float* hcol, const float* p)
{
    const std::size_t s = slot(t);
    const float* src = reinterpret_cast<const float*>(spectra.data() + s * STRIDE);
    const float* mag = mags.data() + s * STRIDE;
    float* dst = reinterpret_cast<float*>(masked.data());
#ifdef SORVANA_DSP_X86_AVX2
    if (cpu_has_avx2()) {
        mask_frame_avx2(src, mag, hcol, p, BINS, margin, scale.data(), inv.data(), dst);
    } else {
        mask_frame(src, mag, hcol, p, BINS, margin, scale.data(), inv.data(), dst);
    }
#else
    mask_frame(src, mag, hcol, p, BINS, margin, scale.data(), inv.data(), dst);
#endif
    fft.inverse_consuming(masked.data(), wave.data());
    // Overlap-add at padded position t*HOP + i, i.e. output sample t*HOP + i - lead.
    const std::vector<float>& w = window;
    const float inv_n = 1.0f / static_cast<float>(N_FFT);
    const std::size_t lead = N_FFT / 2;
    const std::size_t start = t * HOP;
    const std::size_t i0 = start < lead ? lead - start : 0;
    const std::size_t i1 = std::min<std::size_t>(N_FFT, n + lead - start);
    float* o = out.data() + (start + i0 - lead);
    for (std::size_t i = i0; i < i1; ++i) {
        *o++ += w[i] * (wave[i] * inv_n);
    }
}

std::vector<float> HarmonicStream::finish()
{
    State& s = *s_;
    if (s.committed != s.frames) {
        throw std::logic_error("harmonic: the signal's frames are not all there");
    }
    std::vector<float> out = std::move(s.out);
    if (s.frames == 0) {
        return out;
    }
    // Away from both ends every sample is overlapped by the same frames' window positions, so
    // its squared-window sum depends only on its place within a hop: computed once per place.
    const std::vector<float>& w = window_values(Window::hann, N_FFT);
    const float tiny = std::numeric_limits<float>::min();
    const std::size_t lead = N_FFT / 2;
    const std::size_t overlap = N_FFT / HOP;
    float periodic[HOP];
    for (std::size_t r = 0; r < HOP; ++r) {
        periodic[r] = window_square_sum(w, (overlap - 1) * HOP + r, std::numeric_limits<std::size_t>::max());
    }
    // Interior samples: o + lead + 1 >= N_FFT and (o + lead) / HOP < frames.
    const std::size_t lo = std::min(s.n, static_cast<std::size_t>(N_FFT) - 1 - lead);
    const std::size_t hi = std::clamp(s.frames * HOP > lead ? s.frames * HOP - lead : 0, lo, s.n);
    auto edge = [&](std::size_t o) {
        const float wss = window_square_sum(w, o + lead, s.frames);
        if (wss > tiny) {
            out[o] /= wss;
        }
    };
    for (std::size_t o = 0; o < lo; ++o) {
        edge(o);
    }
    for (std::size_t o = lo; o < hi;) {
        const std::size_t r = (o + lead) % HOP;
        const std::size_t run = std::min(HOP - r, hi - o);
#ifdef SORVANA_DSP_X86_AVX2
        if (cpu_has_avx2()) {
            divide_by_normal_avx2(out.data() + o, periodic + r, run);
        } else {
            divide_by_normal(out.data() + o, periodic + r, run);
        }
#else
        divide_by_normal(out.data() + o, periodic + r, run);
#endif
        o += run;
    }
    for (std::size_t o = hi; o < s.n; ++o) {
        edge(o);
    }
    return out;
}

std::vector<float> harmonic(std::span<const float> y, double margin, int kernel_size)
{
    check_arguments(margin, kernel_size);
    if (y.empty()) {
        return {};
    }
    HarmonicStream stream(y.size(), margin, kernel_size);
    const std::vector<float>& w = window_values(Window::hann, N_FFT);
    const RealFft fft(N_FFT);
    AlignedBuffer<float> frame(N_FFT);
    for (std::size_t t = 0; t < stream.frames(); ++t) {
        windowed_frame(y, t, HOP, w, frame.data());
        std::complex<float>* X = stream.next_spectrum();
        fft.forward(frame.data(), X);
        magnitudes(X, BINS, stream.next_magnitudes());
        stream.commit();
    }
    return stream.finish();
}

}  // namespace sorvana::dsp
