// FFTW plans are created once per (kind, size) under a mutex and never destroyed, so a plan
// pointer stays valid for the life of the process. Execution uses FFTW's new-array interface,
// which is reentrant; buffers whose alignment differs from the plan's go through thread-local
// aligned scratch so that every call runs the very same code path (bit-identical results).
// Planning costs a process more than short files take to analyse: the planner's wisdom is kept
// in the design cache folder. Only wisdom of FFTW_ESTIMATE plans is ever made or read here, and
// with it the planner returns the very plans it would have chosen (the same code, the same bits).
#include "dsp/fft.h"

#include "dsp/design_cache.h"

#include <fftw3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace sorvana::dsp {
namespace {

enum class Kind { real_f, complex_f, real_d };

struct Plans {
    void* forward = nullptr;  // fftwf_plan or fftw_plan
    void* inverse = nullptr;
};

std::mutex& plan_mutex() {
    static std::mutex m;
    return m;
}

// The wisdom file of this FFTW build, both precisions in one.
std::string wisdom_name() {
    std::string version = fftwf_version;
    for (char& c : version) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!ok) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : '_';
    }
    return "fftw-estimate-" + version + ".wisdom";
}

std::string current_wisdom() {
    auto text = [](char* p) {
        std::string out = p ? p : "";
        std::free(p);
        return out;
    };
    return text(fftwf_export_wisdom_to_string()) + '\0' + text(fftw_export_wisdom_to_string());
}

// Under the plan mutex: reads the kept wisdom (single, then double precision) once per cache
// folder. True when there is wisdom to plan from.
bool import_kept_wisdom() {
    static std::filesystem::path imported_from;
    static bool imported = false;
    const std::filesystem::path folder = design_cache_folder();
    if (folder.empty() || folder == imported_from) return imported;
    imported_from = folder;
    const auto kept = load_design(wisdom_name());
    if (!kept) return imported;
    const std::size_t split = kept->find('\0');
    if (split == std::string::npos) return imported;
    const std::string single = kept->substr(0, split);
    const std::string dual = kept->substr(split + 1);
    const bool both = fftwf_import_wisdom_from_string(single.c_str()) != 0;
    imported = (fftw_import_wisdom_from_string(dual.c_str()) != 0 && both) || imported;
    return imported;
}

Plans make_plans(Kind kind, int n, unsigned flags) {
    Plans p;
    const std::size_t nn = static_cast<std::size_t>(n);
    switch (kind) {
    case Kind::real_f: {
        auto* in = fftwf_alloc_real(nn);
        auto* out = fftwf_alloc_complex(nn / 2 + 1);
        p.forward = fftwf_plan_dft_r2c_1d(n, in, out, flags);
        p.inverse = fftwf_plan_dft_c2r_1d(n, out, in, flags);
        fftwf_free(in);
        fftwf_free(out);
        break;
    }
    case Kind::complex_f: {
        auto* in = fftwf_alloc_complex(nn);
        auto* out = fftwf_alloc_complex(nn);
        p.forward = fftwf_plan_dft_1d(n, in, out, FFTW_FORWARD, flags);
        p.inverse = fftwf_plan_dft_1d(n, in, out, FFTW_BACKWARD, flags);
        fftwf_free(in);
        fftwf_free(out);
        break;
    }
    case Kind::real_d: {
        auto* in = fftw_alloc_real(nn);
        auto* out = fftw_alloc_complex(nn / 2 + 1);
        p.forward = fftw_plan_dft_r2c_1d(n, in, out, flags);
        p.inverse = fftw_plan_dft_c2r_1d(n, out, in, flags);
        fftw_free(in);
        fftw_free(out);
        break;
    }
    }
    return p;
}

void destroy_plans(Kind kind, Plans& p) {
    for (void* plan : {p.forward, p.inverse}) {
        if (plan == nullptr) continue;
        if (kind == Kind::real_d) {
            fftw_destroy_plan(static_cast<fftw_plan>(plan));
        } else {
            fftwf_destroy_plan(static_cast<fftwf_plan>(plan));
        }
    }
    p = Plans{};
}

const Plans* plans_for(Kind kind, int n) {
    if (n < 1) throw std::invalid_argument("fft: size must be at least 1, got " + std::to_string(n));
    static std::once_flag once;
    std::call_once(once, [] {
        fftwf_make_planner_thread_safe();
        fftw_make_planner_thread_safe();
    });
    static std::map<std::pair<Kind, int>, std::unique_ptr<Plans>> cache;
    std::lock_guard lock(plan_mutex());
    auto& slot = cache[{kind, n}];
    if (slot) return slot.get();
    const unsigned flags = FFTW_ESTIMATE;  // deterministic plans, no timing runs
    auto p = std::make_unique<Plans>();
    bool from_wisdom = false;
    if (import_kept_wisdom()) {
        *p = make_plans(kind, n, flags | FFTW_WISDOM_ONLY);
        from_wisdom = p->forward && p->inverse;
        if (!from_wisdom) destroy_plans(kind, *p);
    }
    if (!from_wisdom) *p = make_plans(kind, n, flags);
    if (!p->forward || !p->inverse) throw std::runtime_error("fft: FFTW could not plan size " + std::to_string(n));
    slot = std::move(p);
    // A plan the kept wisdom did not hold: keep the grown wisdom for the next process.
    if (!from_wisdom && !design_cache_folder().empty()) store_design(wisdom_name(), current_wisdom());
    return slot.get();
}

bool aligned(const void* p) { return fftwf_alignment_of(reinterpret_cast<float*>(const_cast<void*>(p))) == 0; }

// Per-thread scratch, grown on demand; one set per element type.
template <class T>
T* scratch(std::size_t n, int slot) {
    thread_local AlignedBuffer<T> buffers[2];
    auto& b = buffers[slot];
    if (b.size() < n) b.resize(n);
    return b.data();
}

}  // namespace

// ---- AlignedBuffer ----------------------------------------------------------------------------

template <class T>
AlignedBuffer<T>::~AlignedBuffer() {
    fftwf_free(p_);
}

template <class T>
AlignedBuffer<T>& AlignedBuffer<T>::operator=(AlignedBuffer&& o) noexcept {
    if (this != &o) {
        fftwf_free(p_);
        p_ = std::exchange(o.p_, nullptr);
        n_ = std::exchange(o.n_, 0);
    }
    return *this;
}

template <class T>
void AlignedBuffer<T>::resize(std::size_t n) {
    if (n == n_) return;
    fftwf_free(p_);
    p_ = nullptr;
    n_ = 0;
    if (n == 0) return;
    p_ = static_cast<T*>(fftwf_malloc(n * sizeof(T)));
    if (!p_) throw std::bad_alloc();
    n_ = n;
}

template class AlignedBuffer<float>;
template class AlignedBuffer<std::complex<float>>;
template class AlignedBuffer<double>;
template class AlignedBuffer<std::complex<double>>;

// ---- frequencies ------------------------------------------------------------------------------

std::vector<double> fft_frequencies(int sr, int n_fft) {
    if (sr <= 0 || n_fft < 1) throw std::invalid_argument("fft_frequencies: sr and n_fft must be positive");
    // Same arithmetic as numpy's rfftfreq(n, d=1/sr): k * (1 / (n * d)).
    const double d = 1.0 / sr;
    const double val = 1.0 / (n_fft * d);
    std::vector<double> f(static_cast<std::size_t>(n_fft / 2 + 1));
    for (std::size_t k = 0; k < f.size(); ++k) f[k] = static_cast<double>(k) * val;
    return f;
}

// ---- BasicRealFft -----------------------------------------------------------------------------

namespace {

// The FFTW interface of each precision.
template <class T>
struct Fftw;

template <>
struct Fftw<float> {
    static constexpr Kind kind = Kind::real_f;
    static void r2c(const void* plan, float* in, std::complex<float>* out) {
        fftwf_execute_dft_r2c(static_cast<fftwf_plan>(const_cast<void*>(plan)), in,
                              reinterpret_cast<fftwf_complex*>(out));
    }
    static void c2r(const void* plan, std::complex<float>* in, float* out) {
        fftwf_execute_dft_c2r(static_cast<fftwf_plan>(const_cast<void*>(plan)),
                              reinterpret_cast<fftwf_complex*>(in), out);
    }
};

template <>
struct Fftw<double> {
    static constexpr Kind kind = Kind::real_d;
    static void r2c(const void* plan, double* in, std::complex<double>* out) {
        fftw_execute_dft_r2c(static_cast<fftw_plan>(const_cast<void*>(plan)), in,
                             reinterpret_cast<fftw_complex*>(out));
    }
    static void c2r(const void* plan, std::complex<double>* in, double* out) {
        fftw_execute_dft_c2r(static_cast<fftw_plan>(const_cast<void*>(plan)), reinterpret_cast<fftw_complex*>(in),
                             out);
    }
};

}  // namespace

template <class T>
BasicRealFft<T>::BasicRealFft(int n) : n_(n), plans_(plans_for(Fftw<T>::kind, n)) {}

template <class T>
void BasicRealFft<T>::forward(const T* in, std::complex<T>* out) const {
    const auto* p = static_cast<const Plans*>(plans_);
    const std::size_t n = static_cast<std::size_t>(n_), nb = static_cast<std::size_t>(bins());
    const T* src = in;
    if (!aligned(in)) {
        T* s = scratch<T>(n, 0);
        std::memcpy(s, in, n * sizeof(T));
        src = s;
    }
    std::complex<T>* dst = aligned(out) ? out : scratch<std::complex<T>>(nb, 0);
    Fftw<T>::r2c(p->forward, const_cast<T*>(src), dst);
    if (dst != out) std::memcpy(static_cast<void*>(out), dst, nb * sizeof(std::complex<T>));
}

template <class T>
void BasicRealFft<T>::inverse(const std::complex<T>* in, T* out) const {
    const auto* p = static_cast<const Plans*>(plans_);
    const std::size_t n = static_cast<std::size_t>(n_), nb = static_cast<std::size_t>(bins());
    // c2r overwrites its input, and the imaginary parts of DC and Nyquist must be ignored.
    std::complex<T>* s = scratch<std::complex<T>>(nb, 1);
    std::memcpy(static_cast<void*>(s), in, nb * sizeof(std::complex<T>));
    s[0].imag(T(0));
    if (n % 2 == 0) s[nb - 1].imag(T(0));
    T* dst = aligned(out) ? out : scratch<T>(n, 1);
    Fftw<T>::c2r(p->inverse, s, dst);
    if (dst != out) std::memcpy(out, dst, n * sizeof(T));
}

template <class T>
void BasicRealFft<T>::inverse_consuming(std::complex<T>* in, T* out) const {
    if (!aligned(in)) return inverse(in, out);
    const auto* p = static_cast<const Plans*>(plans_);
    const std::size_t n = static_cast<std::size_t>(n_), nb = static_cast<std::size_t>(bins());
    in[0].imag(T(0));
    if (n % 2 == 0) in[nb - 1].imag(T(0));
    T* dst = aligned(out) ? out : scratch<T>(n, 1);
    Fftw<T>::c2r(p->inverse, in, dst);
    if (dst != out) std::memcpy(out, dst, n * sizeof(T));
}

template class BasicRealFft<float>;
template class BasicRealFft<double>;

// ---- ComplexFft -------------------------------------------------------------------------------

ComplexFft::ComplexFft(int n) : n_(n), plans_(plans_for(Kind::complex_f, n)) {}

namespace {
void run_complex(void* plan, int n_int, const std::complex<float>* in, std::complex<float>* out) {
    const std::size_t n = static_cast<std::size_t>(n_int);
    const std::complex<float>* src = in;
    if (!aligned(in) || in == out) {
        auto* s = scratch<std::complex<float>>(n, 0);
        std::memcpy(static_cast<void*>(s), in, n * sizeof(std::complex<float>));
        src = s;
    }
    std::complex<float>* dst = aligned(out) ? out : scratch<std::complex<float>>(n, 1);
    fftwf_execute_dft(static_cast<fftwf_plan>(plan),
                      reinterpret_cast<fftwf_complex*>(const_cast<std::complex<float>*>(src)),
                      reinterpret_cast<fftwf_complex*>(dst));
    if (dst != out) std::memcpy(static_cast<void*>(out), dst, n * sizeof(std::complex<float>));
}
}  // namespace

void ComplexFft::forward(const std::complex<float>* in, std::complex<float>* out) const {
    run_complex(static_cast<const Plans*>(plans_)->forward, n_, in, out);
}

void ComplexFft::backward(const std::complex<float>* in, std::complex<float>* out) const {
    run_complex(static_cast<const Plans*>(plans_)->inverse, n_, in, out);
}

}  // namespace sorvana::dsp
