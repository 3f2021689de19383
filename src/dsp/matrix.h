// Dense row-major 2-D arrays in the reference facility's layout: rows are frequency bins,
// bands or chroma classes, columns are frames. Value types; any thread.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace sorvana::dsp {

template <class T>
struct Matrix2D {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<T> data;

    Matrix2D() = default;
    Matrix2D(std::size_t r, std::size_t c, T init = T{}) : rows(r), cols(c), data(r * c, init) {}

    T& operator()(std::size_t r, std::size_t c) { return data[r * cols + c]; }
    const T& operator()(std::size_t r, std::size_t c) const { return data[r * cols + c]; }
    T* row(std::size_t r) { return data.data() + r * cols; }
    const T* row(std::size_t r) const { return data.data() + r * cols; }
    bool empty() const { return data.empty(); }
    bool operator==(const Matrix2D&) const = default;
};

using Matrix = Matrix2D<float>;
using ComplexMatrix = Matrix2D<std::complex<float>>;

}  // namespace sorvana::dsp
