// The per-octave work is an STFT with a rectangular window of the basis' FFT size followed by a
// sparse product; between octaves the signal is halved by high-quality resampling (amplitude
// x sqrt 2). Filter sets live in a small process-wide cache keyed by every design parameter, and
// in the design cache folder for later processes (designing one costs more than analysing a
// short file).
#include "dsp/cqt.h"

#include "dsp/audio_io.h"
#include "dsp/cpu_features.h"
#include "dsp/cqt_filters.h"
#include "dsp/design_cache.h"
#include "dsp/stft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#ifdef SORVANA_DSP_X86_AVX2
#include <immintrin.h>
#endif

namespace sorvana::dsp {

namespace {

constexpr std::size_t MAX_CACHED_PLANS = 64;
constexpr std::size_t LANES = 8;  // frames per vector in the basis product

struct OctavePlan {
    std::size_t first_bin = 0;  // rows first_bin .. first_bin + basis.rows() - 1 of the output
    SparseBasis basis;          // includes the sqrt(sr / octave rate) factor
    // Derived, not kept: the FFT bins the basis reads, ascending, and for each basis entry the
    // place of its bin in that list.
    std::vector<std::uint32_t> used_bins;
    std::vector<std::uint32_t> slot;
};

void index_used_bins(OctavePlan& oct)
{
    oct.used_bins = oct.basis.col;
    std::sort(oct.used_bins.begin(), oct.used_bins.end());
    oct.used_bins.erase(std::unique(oct.used_bins.begin(), oct.used_bins.end()), oct.used_bins.end());
    oct.slot.resize(oct.basis.col.size());
    for (std::size_t e = 0; e < oct.slot.size(); ++e) {
        oct.slot[e] = static_cast<std::uint32_t>(
            std::lower_bound(oct.used_bins.begin(), oct.used_bins.end(), oct.basis.col[e]) - oct.used_bins.begin());
    }
}

struct CqtPlan {
    int early_factor = 1;     // 2^(early downsampling count)
    int hop = 0;              // hop after early downsampling
    std::vector<int> hops;    // hop of each octave
    std::vector<OctavePlan> octaves;
    std::vector<double> sqrt_lengths;  // per bin, at the (early-downsampled) rate
};

using PlanKey = std::tuple<int, int, double, int, int>;

int two_factors(int x)
{
    int n = 0;
    while (x > 0 && x % 2 == 0) {
        x /= 2;
        ++n;
    }
    return n;
}

std::shared_ptr<const CqtPlan> build_plan(int sr, int hop, double fmin_tuned, int n_bins, int bpo)
{
    const std::vector<double> freqs = geometric_frequencies(n_bins, fmin_tuned, bpo);
    const std::vector<double> alpha = relative_bandwidth(freqs);
    const WaveletLengths wl = wavelet_lengths(freqs, alpha, sr);
    const double nyquist = sr / 2.0;
    if (wl.cutoff > nyquist) {
        throw std::invalid_argument("cqt: the highest filter reaches past the Nyquist frequency");
    }
    const int n_octaves = (n_bins + bpo - 1) / bpo;
    const int n_filters = std::min(bpo, n_bins);

    auto plan = std::make_shared<CqtPlan>();
    const int count1 = std::max(0, static_cast<int>(std::ceil(std::log2(nyquist / wl.cutoff))) - 1 - 1);
    const int count2 = std::max(0, two_factors(hop) - n_octaves + 1);
    const int early = std::min(count1, count2);
    plan->early_factor = 1 << early;
    plan->hop = hop / plan->early_factor;
    const double rate = static_cast<double>(sr) / plan->early_factor;

    double my_sr = rate;
    int my_hop = plan->hop;
    for (int i = 0; i < n_octaves; ++i) {
        const int hi = n_bins - n_filters * i;
        const int lo = std::max(0, n_bins - n_filters * (i + 1));
        const auto first = static_cast<std::size_t>(lo);
        const auto count = static_cast<std::size_t>(hi - lo);
        OctavePlan oct;
        oct.first_bin = first;
        oct.basis = design_octave_basis(std::span(freqs).subspan(first, count),
                                        std::span(alpha).subspan(first, count), my_sr);
        const float gain = static_cast<float>(std::sqrt(rate / my_sr));
        for (std::size_t j = 0; j < oct.basis.re.size(); ++j) {
            oct.basis.re[j] *= gain;
            oct.basis.im[j] *= gain;
        }
        index_used_bins(oct);
        plan->octaves.push_back(std::move(oct));
        plan->hops.push_back(my_hop);
        if (my_hop % 2 == 0) {
            my_hop /= 2;
            my_sr /= 2.0;
        }
    }
    const WaveletLengths scaled = wavelet_lengths(freqs, alpha, rate);
    plan->sqrt_lengths.resize(scaled.lengths.size());
    for (std::size_t k = 0; k < scaled.lengths.size(); ++k) {
        plan->sqrt_lengths[k] = std::sqrt(scaled.lengths[k]);
    }
    return plan;
}

// ---- the kept form of a plan: native-endian fields behind a marker of the machine's layout ----

// Raised whenever the design or the layout below changes, so that older files are not read.
constexpr int DESIGN_VERSION = 1;
constexpr std::uint32_t LAYOUT_MARK = 0x01020304u + sizeof(std::size_t);

class Writer {
public:
    template <class T>
    void value(const T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes_.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    template <class T>
    void values(const std::vector<T>& v) {
        value<std::uint64_t>(v.size());
        bytes_.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

class Reader {
public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}
    template <class T>
    bool value(T& v) {
        if (rest_.size() < sizeof v) return false;
        std::memcpy(&v, rest_.data(), sizeof v);
        rest_.remove_prefix(sizeof v);
        return true;
    }
    template <class T>
    bool values(std::vector<T>& v) {
        std::uint64_t n = 0;
        if (!value(n) || n > rest_.size() / sizeof(T)) return false;
        v.resize(static_cast<std::size_t>(n));
        std::memcpy(v.data(), rest_.data(), v.size() * sizeof(T));
        rest_.remove_prefix(v.size() * sizeof(T));
        return true;
    }
    bool done() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

std::string kept_plan_name(int sr, int hop, double fmin_tuned, int n_bins, int bpo)
{
    std::uint64_t fmin_bits = 0;
    std::memcpy(&fmin_bits, &fmin_tuned, sizeof fmin_bits);
    char name[160];
    std::snprintf(name, sizeof name, "cqt-v%d-sr%d-hop%d-fmin%016llx-bins%d-bpo%d.bin", DESIGN_VERSION, sr, hop,
                  static_cast<unsigned long long>(fmin_bits), n_bins, bpo);
    return name;
}

std::string plan_bytes(const CqtPlan& plan)
{
    Writer w;
    w.value(LAYOUT_MARK);
    w.value(plan.early_factor);
    w.value(plan.hop);
    w.values(plan.hops);
    w.values(plan.sqrt_lengths);
    w.value<std::uint64_t>(plan.octaves.size());
    for (const OctavePlan& oct : plan.octaves) {
        w.value<std::uint64_t>(oct.first_bin);
        w.value(oct.basis.n_fft);
        w.values(oct.basis.row_start);
        w.values(oct.basis.col);
        w.values(oct.basis.re);
        w.values(oct.basis.im);
    }
    return w.bytes();
}

// The plan kept in `bytes`, if they hold one that fits n_bins (anything else is a miss).
std::shared_ptr<const CqtPlan> plan_from_bytes(std::string_view bytes, int n_bins)
{
    Reader r(bytes);
    auto plan = std::make_shared<CqtPlan>();
    std::uint32_t mark = 0;
    std::uint64_t octaves = 0;
    if (!r.value(mark) || mark != LAYOUT_MARK || !r.value(plan->early_factor) || !r.value(plan->hop) ||
        !r.values(plan->hops) || !r.values(plan->sqrt_lengths) || !r.value(octaves) || octaves != plan->hops.size() ||
        plan->sqrt_lengths.size() != static_cast<std::size_t>(n_bins) || plan->early_factor < 1 || plan->hop < 1) {
        return nullptr;
    }
    for (std::uint64_t i = 0; i < octaves; ++i) {
        OctavePlan oct;
        std::uint64_t first = 0;
        if (!r.value(first) || !r.value(oct.basis.n_fft) || !r.values(oct.basis.row_start) ||
            !r.values(oct.basis.col) || !r.values(oct.basis.re) || !r.values(oct.basis.im)) {
            return nullptr;
        }
        const SparseBasis& b = oct.basis;
        oct.first_bin = static_cast<std::size_t>(first);
        index_used_bins(oct);
        // Every index the transform follows must stay inside its arrays.
        if (b.n_fft < 1 || b.row_start.empty() || b.row_start.front() != 0 || b.row_start.back() != b.col.size() ||
            b.re.size() != b.col.size() || b.im.size() != b.col.size() ||
            oct.first_bin + b.rows() > static_cast<std::size_t>(n_bins) ||
            !std::is_sorted(b.row_start.begin(), b.row_start.end()) ||
            std::any_of(b.col.begin(), b.col.end(),
                        [&](std::uint32_t c) { return c > static_cast<std::uint32_t>(b.n_fft / 2); })) {
            return nullptr;
        }
        plan->octaves.push_back(std::move(oct));
    }
    if (!r.done() || std::any_of(plan->hops.begin(), plan->hops.end(), [](int h) { return h < 1; })) return nullptr;
    return plan;
}

// The process-wide cache first, then the kept file, then a new design (kept for the next process).
std::mutex& plan_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<PlanKey, std::shared_ptr<const CqtPlan>>& plan_cache()
{
    static std::map<PlanKey, std::shared_ptr<const CqtPlan>> cache;
    return cache;
}

std::shared_ptr<const CqtPlan> cached_plan(int sr, int hop, double fmin_tuned, int n_bins, int bpo)
{
    std::mutex& mutex = plan_mutex();
    auto& cache = plan_cache();
    const PlanKey key{sr, hop, fmin_tuned, n_bins, bpo};
    {
        std::lock_guard lock(mutex);
        if (auto it = cache.find(key); it != cache.end()) {
            return it->second;
        }
    }
    const std::string name = kept_plan_name(sr, hop, fmin_tuned, n_bins, bpo);
    std::shared_ptr<const CqtPlan> plan;
    if (const auto kept = load_design(name)) plan = plan_from_bytes(*kept, n_bins);
    if (!plan) {
        plan = build_plan(sr, hop, fmin_tuned, n_bins, bpo);
        store_design(name, plan_bytes(*plan));
    }
    std::lock_guard lock(mutex);
    if (cache.size() >= MAX_CACHED_PLANS) {
        cache.clear();
    }
    return cache.emplace(key, std::move(plan)).first->second;
}

// Decimates by `factor` with amplitude x sqrt(factor), as the reference facility's scaled resampling.
// `out` is the caller's buffer, reused from octave to octave.
void decimate(std::span<const float> y, int factor, std::vector<float>& out)
{
    resample_into(y, factor, 1, out);
    const auto gain = static_cast<float>(std::sqrt(1.0 / factor));
    for (float& v : out) {
        v /= gain;
    }
}

// The product of one frame's spectrum d with the octave's basis, each row's entries in order,
// then |.| of the row's value over the square root of its filter length, into out(row, frame).
void project_frame(const OctavePlan& oct, const std::vector<double>& sqrt_lengths, const std::complex<float>* d,
                   Matrix& out, std::size_t frame)
{
    const SparseBasis& b = oct.basis;
    for (std::size_t r = 0; r < b.rows(); ++r) {
        float re = 0.0f;
        float im = 0.0f;
        for (std::uint32_t e = b.row_start[r]; e < b.row_start[r + 1]; ++e) {
            const float dr = d[b.col[e]].real();
            const float di = d[b.col[e]].imag();
            re += b.re[e] * dr - b.im[e] * di;
            im += b.re[e] * di + b.im[e] * dr;
        }
        const std::size_t row = oct.first_bin + r;
        const double s = sqrt_lengths[row];
        const double sre = static_cast<float>(re / s);
        const double sim = static_cast<float>(im / s);
        out(row, frame) = static_cast<float>(std::sqrt(sre * sre + sim * sim));
    }
}

#ifdef SORVANA_DSP_X86_AVX2
// project_frame for LANES consecutive frames at once, frame j in lane j: the bins the basis reads
// are first gathered lane-interleaved into `lanes` (real parts, then imaginary parts, per bin),
// then every operation is project_frame's, lane by lane (no fused multiply-add): the same bits.
SORVANA_DSP_TARGET_AVX2 void project_lanes_avx2(const OctavePlan& oct, const std::vector<double>& sqrt_lengths,
                                                const std::complex<float>* spectra, std::size_t stride, float* lanes,
                                                Matrix& out, std::size_t frame)
{
    const SparseBasis& b = oct.basis;
    const std::size_t used = oct.used_bins.size();
    for (std::size_t u = 0; u < used; ++u) {
        const std::size_t bin = oct.used_bins[u];
        float* dst = lanes + u * 2 * LANES;
        for (std::size_t l = 0; l < LANES; ++l) {
            const std::complex<float> v = spectra[l * stride + bin];
            dst[l] = v.real();
            dst[LANES + l] = v.imag();
        }
    }
    alignas(32) float re_out[LANES];
    alignas(32) float im_out[LANES];
    for (std::size_t r = 0; r < b.rows(); ++r) {
        __m256 re = _mm256_setzero_ps();
        __m256 im = _mm256_setzero_ps();
        for (std::uint32_t e = b.row_start[r]; e < b.row_start[r + 1]; ++e) {
            const float* src = lanes + static_cast<std::size_t>(oct.slot[e]) * 2 * LANES;
            const __m256 dr = _mm256_loadu_ps(src);
            const __m256 di = _mm256_loadu_ps(src + LANES);
            const __m256 br = _mm256_set1_ps(b.re[e]);
            const __m256 bi = _mm256_set1_ps(b.im[e]);
            re = _mm256_add_ps(re, _mm256_sub_ps(_mm256_mul_ps(br, dr), _mm256_mul_ps(bi, di)));
            im = _mm256_add_ps(im, _mm256_add_ps(_mm256_mul_ps(br, di), _mm256_mul_ps(bi, dr)));
        }
        _mm256_store_ps(re_out, re);
        _mm256_store_ps(im_out, im);
        const std::size_t row = oct.first_bin + r;
        const double s = sqrt_lengths[row];
        float* o = out.row(row) + frame;
        for (std::size_t l = 0; l < LANES; ++l) {
            const double sre = static_cast<float>(re_out[l] / s);
            const double sim = static_cast<float>(im_out[l] / s);
            o[l] = static_cast<float>(std::sqrt(sre * sre + sim * sim));
        }
    }
}
#endif

}  // namespace

void forget_cqt_plans()
{
    std::lock_guard lock(plan_mutex());
    plan_cache().clear();
}

std::vector<double> cqt_frequencies(int n_bins, double fmin, int bins_per_octave, double tuning)
{
    if (n_bins < 0 || bins_per_octave <= 0 || !(fmin > 0.0) || !std::isfinite(tuning)) {
        throw std::invalid_argument("cqt_frequencies: invalid arguments");
    }
    return geometric_frequencies(n_bins, fmin * std::pow(2.0, tuning / bins_per_octave), bins_per_octave);
}

Matrix cqt_magnitude(std::span<const float> y, int sr, int hop, double fmin, int n_bins, int bins_per_octave,
                     double tuning)
{
    if (sr <= 0 || hop <= 0 || !(fmin > 0.0) || !std::isfinite(fmin) || n_bins < 2 || bins_per_octave <= 0 ||
        !std::isfinite(tuning)) {
        throw std::invalid_argument("cqt: invalid arguments");
    }
    const double fmin_tuned = fmin * std::pow(2.0, tuning / bins_per_octave);
    const std::shared_ptr<const CqtPlan> plan = cached_plan(sr, hop, fmin_tuned, n_bins, bins_per_octave);

    // Two buffers take turns: each octave's signal is decimated from the other one.
    std::vector<float> buffers[2];
    int current = 0;
    std::span<const float> signal = y;
    if (plan->early_factor > 1) {
        if (y.size() < static_cast<std::size_t>(plan->early_factor)) {
            throw std::invalid_argument("cqt: signal too short for early downsampling");
        }
        decimate(y, plan->early_factor, buffers[current]);
        signal = buffers[current];
    }

    // Frame count of every octave is known in advance: keep the smallest.
    std::size_t frames = 0;
    {
        std::size_t len = signal.size();
        for (std::size_t i = 0; i < plan->octaves.size(); ++i) {
            const std::size_t f = frame_count(len, plan->hops[i]);
            frames = i == 0 ? f : std::min(frames, f);
            if (plan->hops[i] % 2 == 0) {
                len = (len + 1) / 2;
            }
        }
    }

    Matrix out(static_cast<std::size_t>(n_bins), frames);
    std::vector<float> lanes;
#ifdef SORVANA_DSP_X86_AVX2
    const bool avx2 = cpu_has_avx2();
#endif
    for (std::size_t i = 0; i < plan->octaves.size(); ++i) {
        const OctavePlan& oct = plan->octaves[i];
        lanes.resize(oct.used_bins.size() * 2 * LANES);
        stft_blocks(signal, oct.basis.n_fft, plan->hops[i],
                    [&](std::size_t first, std::size_t count, const std::complex<float>* spectra, std::size_t stride) {
                        count = first < frames ? std::min(count, frames - first) : 0;
                        std::size_t j = 0;
#ifdef SORVANA_DSP_X86_AVX2
                        for (; avx2 && j + LANES <= count; j += LANES) {
                            project_lanes_avx2(oct, plan->sqrt_lengths, spectra + j * stride, stride, lanes.data(), out,
                                               first + j);
                        }
#endif
                        for (; j < count; ++j) project_frame(oct, plan->sqrt_lengths, spectra + j * stride, out, first + j);
                    },
                    Window::rectangular);
        if (i + 1 < plan->octaves.size() && plan->hops[i] % 2 == 0) {
            current = 1 - current;
            decimate(signal, 2, buffers[current]);
            signal = buffers[current];
        }
    }
    return out;
}

}  // namespace sorvana::dsp
