// Sliding-window median of a 1-D sequence with mirrored edges (the edge sample repeated:
// ... c b a | a b c ...), the hot loop of harmonic/percussive separation. A filter object
// holds its scratch buffers: one per thread; the function form allocates per call.
#pragma once

#include <cstddef>
#include <vector>

namespace sorvana::dsp {

class MedianFilter {
public:
    // kernel_size must be odd and >= 1 (std::invalid_argument otherwise).
    explicit MedianFilter(int kernel_size);

    int kernel_size() const { return k_; }

    // out[i] = median of in[i - k/2 .. i + k/2] over the mirrored extension of in[0 .. n-1].
    // `in` and `out` may be the same array. `stride` is the step between elements of both.
    void apply(const float* in, float* out, std::size_t n, std::size_t stride = 1);

private:
    void prepare(const float* in, std::size_t n, std::size_t stride);

    int k_;
    std::size_t padded_;  // window length rounded up to a multiple of 8
    std::vector<float> ext_;     // mirrored input
    std::vector<float> window_;  // -inf, sorted window, +inf padding
};

// Sliding medians of LANES sequences at once, for filters that run along many rows (or frames)
// of a spectrogram: vectors hold one value of each sequence, lane l for sequence l, and one pass
// updates all LANES sorted windows together. Gives exactly the medians MedianFilter gives.
class LaneMedianWindow {
public:
    static constexpr std::size_t LANES = 8;

    // kernel_size must be odd and >= 1 (std::invalid_argument otherwise).
    explicit LaneMedianWindow(int kernel_size);

    // Starts the windows from kernel_size vectors: vector j is values + offsets[j].
    void fill(const float* values, const std::size_t* offsets);

    // For i = 0 .. count-1: stores the current medians to med + i * med_stride, then slides every
    // window: lane by lane, the value in the vector at values + out_offsets[i] leaves it and the
    // one at values + in_offsets[i] enters.
    void run(const float* values, const std::size_t* out_offsets, const std::size_t* in_offsets, std::size_t count,
             float* med, std::size_t med_stride);

private:
    std::size_t k_;
    std::vector<float> sorted_;  // k_ vectors, each lane ascending along them
};

// Convenience form of MedianFilter::apply.
std::vector<float> median_filter_reflect(const std::vector<float>& in, int kernel_size);

// Index into a sequence of length n after mirroring with the edge repeated (any integer i).
std::size_t reflect_index(std::ptrdiff_t i, std::size_t n);

}  // namespace sorvana::dsp
