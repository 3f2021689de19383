// Arithmetic in float where the reference facility works in float32 (products, norms) and in
// double where it builds its filter banks, so per-frame maxima and quantisation steps agree.
#include "dsp/chroma.h"

#include "dsp/cpu_features.h"
#include "dsp/tuning.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <tuple>

namespace sorvana::dsp {

namespace {

constexpr float TINY = std::numeric_limits<float>::min();
constexpr std::size_t MAX_CACHED_BANKS = 64;

// Divides frame t by norms[t], leaving frames whose norm is below TINY as they are.
void divide_frames(Matrix& m, std::vector<float>& norms)
{
    for (float& n : norms) {
        if (n < TINY) {
            n = 1.0f;
        }
    }
    for (std::size_t r = 0; r < m.rows; ++r) {
        float* row = m.row(r);
        for (std::size_t t = 0; t < m.cols; ++t) {
            row[t] /= norms[t];
        }
    }
}

// Divides each frame by its largest absolute value unless that is below TINY.
void normalize_max(Matrix& m)
{
    std::vector<float> length(m.cols, 0.0f);
    for (std::size_t r = 0; r < m.rows; ++r) {
        const float* row = m.row(r);
        for (std::size_t t = 0; t < m.cols; ++t) {
            length[t] = r == 0 ? std::abs(row[t]) : std::max(length[t], std::abs(row[t]));
        }
    }
    divide_frames(m, length);
}

// Divides each frame by (sum |x|^p)^(1/p) for p = 1 or 2 unless that is below TINY.
void normalize_p(Matrix& m, int p)
{
    std::vector<float> sum(m.cols, 0.0f);
    for (std::size_t r = 0; r < m.rows; ++r) {
        const float* row = m.row(r);
        for (std::size_t t = 0; t < m.cols; ++t) {
            const float a = std::abs(row[t]);
            sum[t] += p == 1 ? a : a * a;
        }
    }
    if (p == 2) {
        for (float& s : sum) {
            s = std::sqrt(s);
        }
    }
    divide_frames(m, sum);
}

// chroma += bank x S over the listed bins, frames in tiles so that the output tile stays in
// the first-level cache. Inline so that the AVX2 wrapper compiles its own wider copy.
inline void project(const Matrix& bank, const Matrix& S, const std::vector<std::size_t>& active, Matrix& chroma)
{
    constexpr std::size_t TILE = 512;
    for (std::size_t f0 = 0; f0 < S.cols; f0 += TILE) {
        const std::size_t f1 = std::min(S.cols, f0 + TILE);
        for (std::size_t k : active) {
            const float* s = S.row(k);
            for (std::size_t c = 0; c < bank.rows; ++c) {
                const float w = bank(c, k);
                float* dst = chroma.row(c);
                for (std::size_t f = f0; f < f1; ++f) {
                    dst[f] += w * s[f];
                }
            }
        }
    }
}

#ifdef SORVANA_DSP_X86_AVX2
SORVANA_DSP_TARGET_AVX2 void project_avx2(const Matrix& bank, const Matrix& S, const std::vector<std::size_t>& active,
                                          Matrix& chroma)
{
    project(bank, S, active, chroma);
}
#endif

Matrix build_filter_bank(int sr, int n_fft, double tuning, int n_chroma)
{
    const auto nc = static_cast<std::size_t>(n_chroma);
    const std::size_t keep = static_cast<std::size_t>(n_fft / 2 + 1);
    // Fractional pitch-class number of every bin (0 = A0); bin 0 made up 1.5 octaves below bin 1.
    const std::size_t need = std::min(keep + 1, static_cast<std::size_t>(n_fft));
    std::vector<double> q(need);
    const double a440 = 440.0 * std::pow(2.0, tuning / n_chroma);
    const double step = static_cast<double>(sr) / n_fft;
    for (std::size_t k = 1; k < need; ++k) {
        q[k] = n_chroma * std::log2(static_cast<double>(k) * step / (a440 / 16.0));
    }
    q[0] = q[1] - 1.5 * n_chroma;
    const double half = std::nearbyint(static_cast<double>(n_chroma) / 2.0);

    Matrix unrolled(nc, keep);
    for (std::size_t k = 0; k < keep; ++k) {
        const double width = k + 1 < static_cast<std::size_t>(n_fft) ? std::max(q[k + 1] - q[k], 1.0) : 1.0;
        double norm = 0.0;
        std::vector<double> w(nc);
        for (std::size_t c = 0; c < nc; ++c) {
            double d = std::fmod(q[k] - static_cast<double>(c) + half + 10.0 * n_chroma, static_cast<double>(n_chroma));
            if (d < 0.0) {
                d += n_chroma;
            }
            d -= half;
            const double z = 2.0 * d / width;
            w[c] = std::exp(-0.5 * z * z);
            norm += w[c] * w[c];
        }
        norm = std::sqrt(norm);
        const double oct = (q[k] / n_chroma - 5.0) / 2.0;
        const double octave_weight = std::exp(-0.5 * oct * oct);
        for (std::size_t c = 0; c < nc; ++c) {
            const double v = norm < std::numeric_limits<double>::min() ? w[c] : w[c] / norm;
            unrolled(c, k) = static_cast<float>(v * octave_weight);
        }
    }
    // Rotate so that row 0 is C (rows were counted from A).
    Matrix bank(nc, keep);
    const std::size_t shift = static_cast<std::size_t>(3 * (n_chroma / 12)) % nc;
    for (std::size_t r = 0; r < nc; ++r) {
        std::copy_n(unrolled.row((r + shift) % nc), keep, bank.row(r));
    }
    return bank;
}

}  // namespace

std::vector<int> cq_to_chroma_map(int n_input, int bins_per_octave, int n_chroma, double fmin)
{
    if (n_input < 0 || bins_per_octave <= 0 || n_chroma <= 0 || bins_per_octave % n_chroma != 0 || !(fmin > 0.0)) {
        throw std::invalid_argument("cq_to_chroma: bins per octave must be a positive multiple of the chroma count");
    }
    const int merge = bins_per_octave / n_chroma;
    const double midi = 12.0 * (std::log2(fmin) - std::log2(440.0)) + 69.0;
    double midi0 = std::fmod(midi, 12.0);
    if (midi0 < 0.0) {
        midi0 += 12.0;
    }
    const auto roll = static_cast<int>(std::nearbyint(midi0 * (n_chroma / 12.0)));
    std::vector<int> map(static_cast<std::size_t>(n_input));
    for (int b = 0; b < n_input; ++b) {
        const int j = (b % bins_per_octave + merge / 2) % bins_per_octave;
        const int c = j / merge;
        map[static_cast<std::size_t>(b)] = ((c + roll) % n_chroma + n_chroma) % n_chroma;
    }
    return map;
}

Matrix chroma_cqt(std::span<const float> y, int sr, int hop, int bins_per_octave, int n_chroma,
                  std::optional<double> tuning)
{
    if (n_chroma <= 0 || bins_per_octave <= 0 || bins_per_octave % n_chroma != 0) {
        throw std::invalid_argument("chroma_cqt: bins per octave must be a positive multiple of the chroma count");
    }
    constexpr int n_octaves = 7;
    const double t = tuning ? *tuning : estimate_tuning(y, sr, bins_per_octave);
    const int n_bins = n_octaves * bins_per_octave;
    return chroma_from_cqt(cqt_magnitude(y, sr, hop, NOTE_C1_HZ, n_bins, bins_per_octave, t), bins_per_octave,
                           n_chroma);
}

Matrix chroma_from_cqt(const Matrix& C, int bins_per_octave, int n_chroma)
{
    if (n_chroma <= 0 || bins_per_octave <= 0 || bins_per_octave % n_chroma != 0) {
        throw std::invalid_argument("chroma_cqt: bins per octave must be a positive multiple of the chroma count");
    }
    const std::vector<int> map = cq_to_chroma_map(static_cast<int>(C.rows), bins_per_octave, n_chroma);
    Matrix chroma(static_cast<std::size_t>(n_chroma), C.cols);
    for (std::size_t b = 0; b < C.rows; ++b) {
        float* dst = chroma.row(static_cast<std::size_t>(map[b]));
        const float* src = C.row(b);
        for (std::size_t f = 0; f < C.cols; ++f) {
            dst[f] += src[f];
        }
    }
    normalize_max(chroma);
    return chroma;
}

std::shared_ptr<const Matrix> chroma_filter_bank(int sr, int n_fft, double tuning, int n_chroma)
{
    if (sr <= 0 || n_fft < 2 || n_chroma <= 0 || !std::isfinite(tuning)) {
        throw std::invalid_argument("chroma_filter_bank: invalid arguments");
    }
    using Key = std::tuple<int, int, double, int>;
    static std::mutex mutex;
    static std::map<Key, std::shared_ptr<const Matrix>> cache;
    const Key key{sr, n_fft, tuning, n_chroma};
    {
        std::lock_guard lock(mutex);
        if (auto it = cache.find(key); it != cache.end()) {
            return it->second;
        }
    }
    auto bank = std::make_shared<const Matrix>(build_filter_bank(sr, n_fft, tuning, n_chroma));
    std::lock_guard lock(mutex);
    if (cache.size() >= MAX_CACHED_BANKS) {
        cache.clear();
    }
    return cache.emplace(key, std::move(bank)).first->second;
}

Matrix chroma_stft_from_power(const Matrix& S_power, int sr, std::optional<double> tuning, int n_chroma)
{
    if (S_power.rows < 2) {
        throw std::invalid_argument("chroma_stft: the power spectrum needs at least two bins");
    }
    const int n_fft = static_cast<int>(2 * (S_power.rows - 1));
    const double t = tuning ? *tuning : estimate_tuning_from_spectrum(S_power, sr, n_fft, n_chroma);
    const std::shared_ptr<const Matrix> bank_ptr = chroma_filter_bank(sr, n_fft, t, n_chroma);
    const Matrix& bank = *bank_ptr;
    Matrix chroma(bank.rows, S_power.cols);
    // An all-zero bin (a band-limited spectrum) adds exactly nothing: skip it.
    std::vector<std::size_t> active;
    for (std::size_t k = 0; k < S_power.rows; ++k) {
        const float* s = S_power.row(k);
        if (!std::all_of(s, s + S_power.cols, [](float v) { return v == 0.0f; })) {
            active.push_back(k);
        }
    }
#ifdef SORVANA_DSP_X86_AVX2
    if (cpu_has_avx2()) {
        project_avx2(bank, S_power, active, chroma);
    } else {
        project(bank, S_power, active, chroma);
    }
#else
    project(bank, S_power, active, chroma);
#endif
    normalize_max(chroma);
    return chroma;
}

Matrix chroma_cens_from_chroma(const Matrix& chroma, int win_len_smooth)
{
    if (win_len_smooth < 1) {
        throw std::invalid_argument("chroma_cens: the smoothing length must be at least 1");
    }
    Matrix q = chroma;
    for (float& v : q.data) {
        if (v < 0.0f) {
            v = 0.0f;
        }
    }
    normalize_p(q, 1);
    for (float& v : q.data) {
        float level = 0.0f;
        for (float step : {0.4f, 0.2f, 0.1f, 0.05f}) {
            if (v > step) {
                level += 0.25f;
            }
        }
        v = level;
    }
    // Symmetric Hann window of M points, divided by its sum; zero weights are skipped.
    const int m = win_len_smooth + 2;
    std::vector<double> w(static_cast<std::size_t>(m));
    double sum = 0.0;
    for (int i = 0; i < m; ++i) {
        w[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (m - 1));
        sum += w[static_cast<std::size_t>(i)];
    }
    for (double& v : w) {
        v /= sum;
    }
    const std::ptrdiff_t centre = (m - 1) / 2;
    const auto n = static_cast<std::ptrdiff_t>(q.cols);
    Matrix smooth(q.rows, q.cols);
    for (std::size_t r = 0; r < q.rows; ++r) {
        const float* src = q.row(r);
        float* dst = smooth.row(r);
        for (std::ptrdiff_t t = 0; t < n; ++t) {
            double acc = 0.0;
            for (std::ptrdiff_t j = 0; j < m; ++j) {
                const double wj = w[static_cast<std::size_t>(j)];
                const std::ptrdiff_t idx = t + j - centre;
                if (wj == 0.0 || idx < 0 || idx >= n) {
                    continue;
                }
                acc += wj * static_cast<double>(src[idx]);
            }
            dst[t] = static_cast<float>(acc);
        }
    }
    normalize_p(smooth, 2);
    return smooth;
}

}  // namespace sorvana::dsp
