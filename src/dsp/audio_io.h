// Reading audio files with libsndfile and resampling with libsoxr (high quality, float32).
// Reentrant: each call uses its own file handle and resampler; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace sorvana::dsp {

// A file libsndfile cannot open or read; the message is libsndfile's own text.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Length of the whole file in seconds (frames / native rate), without decoding it.
double get_duration(const std::filesystem::path& path);

// Native sample rate of the file.
int read_sample_rate(const std::filesystem::path& path);

// The first max_seconds (all when none) of the file as one channel (mean of the channels),
// resampled to target_sr; exactly ceil(N * target_sr / native_sr) samples for N frames read.
std::vector<float> load_mono(const std::filesystem::path& path, int target_sr = 22050,
                             std::optional<double> max_seconds = 360.0);

// One-shot high-quality resampling; returns the input unchanged when the rates are equal.
// Output length ceil(N * sr_out / sr_in).
std::vector<float> resample(std::span<const float> y, int sr_in, int sr_out);
// The same into `out` (its storage reused).
void resample_into(std::span<const float> y, int sr_in, int sr_out, std::vector<float>& out);

}  // namespace sorvana::dsp
