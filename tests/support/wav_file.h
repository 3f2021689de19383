// The one WAVE writer of the tests and benchmarks: the canonical 44-byte header, 16-bit PCM or
// 32-bit float, written in blocks so that a long file costs no memory. Standard library only, so
// that benchmarks can compile it in. Any thread (one writer per file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>

namespace sorvana::test {

enum class WavEncoding {
    Pcm16,           // samples clipped to -1 … +1, times 32 767, rounded to nearest (in float)
    Pcm16Truncated,  // samples clipped to -1 … +1, times 32 767, truncated toward zero (in double)
    Float32,         // samples as they are
};

class WavWriter {
public:
    // Creates the file with the header for `frames` frames; throws std::runtime_error when the
    // file cannot be created.
    WavWriter(const std::filesystem::path& path, std::uint64_t frames, int channels, int sr,
              WavEncoding encoding = WavEncoding::Pcm16);
    // Appends interleaved samples.
    void append(std::span<const float> interleaved);
    // Flushes; throws std::runtime_error when any write failed.
    void close();

private:
    std::filesystem::path path_;
    std::ofstream out_;
    WavEncoding encoding_;
};

// The whole signal at once: `interleaved` holds frames of `channels` samples.
void write_wav(const std::filesystem::path& path, std::span<const float> interleaved, int channels, int sr,
               WavEncoding encoding = WavEncoding::Pcm16);

}  // namespace sorvana::test
