// The filter bank is built with the reference facility's exact arithmetic (double ramps,
// float32 weights, Slaney area normalisation) and kept in a sparse per-band form: each band is
// a short run of consecutive FFT bins, so a frame costs about two multiply-adds per bin.
#include "dsp/mel.h"

#include "dsp/fft.h"
#include "dsp/stft.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>

namespace sorvana::dsp {
namespace {

constexpr double F_SP = 200.0 / 3;
constexpr double MIN_LOG_HZ = 1000.0;
constexpr double MIN_LOG_MEL = MIN_LOG_HZ / F_SP;  // 15
const double LOGSTEP = std::log(6.4) / 27.0;

struct SparseBank {
    std::size_t n_bins = 0;
    std::vector<std::size_t> first;       // first non-zero bin of each band
    std::vector<std::vector<float>> w;    // weights of bins first .. first + w.size() - 1
    Matrix dense;
};

double resolve_fmax(int sr, double fmax) { return fmax < 0 ? sr / 2.0 : fmax; }

void check_bank_args(int sr, int n_fft, int n_mels, double fmin, double fmax) {
    if (sr <= 0) throw std::invalid_argument("mel_filter_bank: sr must be positive");
    if (n_fft < 2) throw std::invalid_argument("mel_filter_bank: n_fft must be at least 2");
    if (n_mels < 1) throw std::invalid_argument("mel_filter_bank: n_mels must be at least 1");
    if (!(fmin >= 0) || !(fmax > fmin))
        throw std::invalid_argument("mel_filter_bank: need 0 <= fmin < fmax, got " + std::to_string(fmin) + ", " +
                                    std::to_string(fmax));
}

Matrix build_dense(int sr, int n_fft, int n_mels, double fmin, double fmax) {
    const std::vector<double> fft_f = fft_frequencies(sr, n_fft);
    // mel_frequencies: numpy linspace in mel, converted back to Hz.
    const std::size_t n_pts = static_cast<std::size_t>(n_mels) + 2;
    const double min_mel = hz_to_mel(fmin), max_mel = hz_to_mel(fmax);
    const double step = (max_mel - min_mel) / static_cast<double>(n_pts - 1);
    std::vector<double> mel_f(n_pts);
    for (std::size_t i = 0; i < n_pts; ++i) mel_f[i] = mel_to_hz(static_cast<double>(i) * step + min_mel);
    mel_f.back() = mel_to_hz(max_mel);

    Matrix W(static_cast<std::size_t>(n_mels), fft_f.size());
    for (std::size_t i = 0; i < static_cast<std::size_t>(n_mels); ++i) {
        const double fdiff_lo = mel_f[i + 1] - mel_f[i];
        const double fdiff_hi = mel_f[i + 2] - mel_f[i + 1];
        const double enorm = 2.0 / (mel_f[i + 2] - mel_f[i]);
        for (std::size_t k = 0; k < fft_f.size(); ++k) {
            const double lower = -(mel_f[i] - fft_f[k]) / fdiff_lo;
            const double upper = (mel_f[i + 2] - fft_f[k]) / fdiff_hi;
            const float v = static_cast<float>(std::max(0.0, std::min(lower, upper)));
            W(i, k) = static_cast<float>(static_cast<double>(v) * enorm);
        }
    }
    return W;
}

std::shared_ptr<const SparseBank> bank_for(int sr, int n_fft, int n_mels, double fmin, double fmax) {
    check_bank_args(sr, n_fft, n_mels, fmin, fmax);
    static std::mutex mutex;
    static std::map<std::tuple<int, int, int, double, double>, std::shared_ptr<const SparseBank>> cache;
    const auto key = std::make_tuple(sr, n_fft, n_mels, fmin, fmax);
    {
        std::lock_guard lock(mutex);
        if (auto it = cache.find(key); it != cache.end()) return it->second;
    }
    auto bank = std::make_shared<SparseBank>();
    bank->dense = build_dense(sr, n_fft, n_mels, fmin, fmax);
    bank->n_bins = bank->dense.cols;
    for (std::size_t i = 0; i < bank->dense.rows; ++i) {
        const float* row = bank->dense.row(i);
        std::size_t lo = 0, hi = bank->dense.cols;
        while (lo < hi && row[lo] == 0.0f) ++lo;
        while (hi > lo && row[hi - 1] == 0.0f) --hi;
        bank->first.push_back(lo);
        bank->w.emplace_back(row + lo, row + hi);
    }
    std::lock_guard lock(mutex);
    return cache.emplace(key, std::move(bank)).first->second;
}

// Frame stride of the power blocks: padded so consecutive frames fall in different cache sets.
std::size_t block_stride(std::size_t bins) { return bins + 16; }

// out[i] for the `count` frames of a frame-major block of power spectra (stride block_stride).
void apply_block(const SparseBank& bank, const float* power, std::size_t count, Matrix& M, std::size_t first) {
    const std::size_t stride = block_stride(bank.n_bins);
    for (std::size_t i = 0; i < bank.w.size(); ++i) {
        const std::vector<float>& w = bank.w[i];
        const std::size_t k0 = bank.first[i];
        float* out = M.row(i) + first;
        for (std::size_t j = 0; j < count; ++j) {
            const float* p = power + j * stride + k0;
            float acc = 0.0f;
            for (std::size_t k = 0; k < w.size(); ++k) acc += w[k] * p[k];
            out[j] = acc;
        }
    }
}

}  // namespace

double hz_to_mel(double hz) {
    if (hz >= MIN_LOG_HZ) return MIN_LOG_MEL + std::log(hz / MIN_LOG_HZ) / LOGSTEP;
    return hz / F_SP;
}

double mel_to_hz(double mel) {
    if (mel >= MIN_LOG_MEL) return MIN_LOG_HZ * std::exp(LOGSTEP * (mel - MIN_LOG_MEL));
    return F_SP * mel;
}

Matrix mel_filter_bank(int sr, int n_fft, int n_mels, double fmin, double fmax) {
    return bank_for(sr, n_fft, n_mels, fmin, resolve_fmax(sr, fmax))->dense;
}

// Power spectra are gathered in blocks of frames (frame-major, padded stride) and the sparse bank
// is applied block by block.
struct MelAccumulator::State {
    static constexpr std::size_t BLOCK = 64;
    std::shared_ptr<const SparseBank> bank;
    Matrix M;
    std::vector<float> power;
    std::size_t first = 0;  // first frame of the block being gathered
    std::size_t count = 0;  // frames gathered in it

    void flush() {
        apply_block(*bank, power.data(), count, M, first);
        first += count;
        count = 0;
    }
};

MelAccumulator::MelAccumulator(int sr, int n_fft, std::size_t frames, int n_mels, double fmax)
    : s_(std::make_unique<State>()) {
    s_->bank = bank_for(sr, n_fft, n_mels, 0.0, resolve_fmax(sr, fmax));
    s_->M = Matrix(static_cast<std::size_t>(n_mels), frames);
    s_->power.resize(State::BLOCK * block_stride(s_->bank->n_bins));
}

MelAccumulator::~MelAccumulator() = default;

float* MelAccumulator::next_power() { return s_->power.data() + s_->count * block_stride(s_->bank->n_bins); }

void MelAccumulator::commit() {
    State& s = *s_;
    if (s.first + s.count >= s.M.cols) throw std::logic_error("melspectrogram: more frames than announced");
    if (++s.count == State::BLOCK) s.flush();
}

Matrix MelAccumulator::finish() {
    State& s = *s_;
    if (s.count > 0) s.flush();
    if (s.first != s.M.cols) throw std::logic_error("melspectrogram: frames missing");
    return std::move(s.M);
}

Matrix melspectrogram(std::span<const float> y, int sr, int n_fft, int hop, int n_mels, double fmax) {
    bank_for(sr, n_fft, n_mels, 0.0, resolve_fmax(sr, fmax));  // checks the bank's arguments first
    if (hop < 1) throw std::invalid_argument("melspectrogram: hop must be at least 1");
    const std::size_t bins = static_cast<std::size_t>(n_fft / 2 + 1);
    const std::size_t half = static_cast<std::size_t>(n_fft / 2);
    MelAccumulator mel(sr, n_fft, 1 + (y.size() + 2 * half - static_cast<std::size_t>(n_fft)) / static_cast<std::size_t>(hop),
                       n_mels, fmax);
    stft_blocks(y, n_fft, hop, [&](std::size_t, std::size_t count, const std::complex<float>* s, std::size_t stride) {
        for (std::size_t j = 0; j < count; ++j) {
            powers(s + j * stride, bins, mel.next_power());
            mel.commit();
        }
    });
    return mel.finish();
}

Matrix mel_from_power(const Matrix& S_power, int sr, int n_mels, double fmin, double fmax) {
    if (S_power.rows < 2) throw std::invalid_argument("mel_from_power: spectrogram needs at least 2 rows");
    const int n_fft = static_cast<int>(2 * (S_power.rows - 1));
    const auto bank = bank_for(sr, n_fft, n_mels, fmin, resolve_fmax(sr, fmax));
    Matrix M(static_cast<std::size_t>(n_mels), S_power.cols);
    // Transpose in blocks so the sparse kernel reads contiguous spectra.
    constexpr std::size_t B = 16;
    const std::size_t stride = block_stride(S_power.rows);
    std::vector<float> block(B * stride);
    for (std::size_t first = 0; first < S_power.cols; first += B) {
        const std::size_t count = std::min(B, S_power.cols - first);
        for (std::size_t k = 0; k < S_power.rows; ++k)
            for (std::size_t j = 0; j < count; ++j) block[j * stride + k] = S_power(k, first + j);
        apply_block(*bank, block.data(), count, M, first);
    }
    return M;
}

}  // namespace sorvana::dsp
