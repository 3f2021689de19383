// Cached FFTW single-precision transforms. Plans are made once per size under a lock and
// shared; executing them is reentrant, so every function here may run on many threads at once.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace sorvana::dsp {

// Centre frequency in Hz of each bin of an n_fft-point real FFT: k * sr / n_fft, k = 0 .. n_fft/2.
std::vector<double> fft_frequencies(int sr, int n_fft);

// Unscaled real-input FFT of a fixed size n (any n >= 1), in single (float) or double precision.
// Cheap to construct: the plans come from a process-wide cache. Buffers may have any alignment;
// aligned ones avoid a copy.
template <class T>
class BasicRealFft {
public:
    explicit BasicRealFft(int n);
    int size() const { return n_; }
    int bins() const { return n_ / 2 + 1; }
    // out[k] = sum_j in[j] e^{-2 pi i jk/n}, k = 0 .. n/2. `in` has n values, `out` n/2+1.
    void forward(const T* in, std::complex<T>* out) const;
    // out[j] = sum_k X[k] e^{+2 pi i jk/n} over the Hermitian-completed spectrum (no 1/n).
    // `in` has n/2+1 values and is left untouched; `out` has n values.
    void inverse(const std::complex<T>* in, T* out) const;
    // The same, using `in` as the transform's work space (its contents are lost): saves the copy
    // when the caller's spectrum is scratch anyway. Same plan, same bits.
    void inverse_consuming(std::complex<T>* in, T* out) const;

private:
    int n_;
    const void* plans_;
};

extern template class BasicRealFft<float>;
extern template class BasicRealFft<double>;

using RealFft = BasicRealFft<float>;
// For sums whose later log weighting magnifies float round-off.
using RealFftD = BasicRealFft<double>;

// Unscaled complex FFT of a fixed size n, forward (e^{-i...}) or backward (e^{+i...}, no 1/n).
class ComplexFft {
public:
    explicit ComplexFft(int n);
    int size() const { return n_; }
    void forward(const std::complex<float>* in, std::complex<float>* out) const;
    void backward(const std::complex<float>* in, std::complex<float>* out) const;

private:
    int n_;
    const void* plans_;
};

// Memory aligned for FFTW's SIMD code, released with the object. For hot loops' scratch space.
template <class T>
class AlignedBuffer {
public:
    AlignedBuffer() = default;
    explicit AlignedBuffer(std::size_t n) { resize(n); }
    ~AlignedBuffer();
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    AlignedBuffer(AlignedBuffer&& o) noexcept : p_(o.p_), n_(o.n_) { o.p_ = nullptr; o.n_ = 0; }
    AlignedBuffer& operator=(AlignedBuffer&& o) noexcept;
    // Discards the contents when the size changes.
    void resize(std::size_t n);
    T* data() { return p_; }
    const T* data() const { return p_; }
    std::size_t size() const { return n_; }
    T& operator[](std::size_t i) { return p_[i]; }
    const T& operator[](std::size_t i) const { return p_[i]; }

private:
    T* p_ = nullptr;
    std::size_t n_ = 0;
};

extern template class AlignedBuffer<float>;
extern template class AlignedBuffer<std::complex<float>>;
extern template class AlignedBuffer<double>;
extern template class AlignedBuffer<std::complex<double>>;

}  // namespace sorvana::dsp
