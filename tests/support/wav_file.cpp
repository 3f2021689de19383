#include "support/wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvana::test {

namespace {

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

int bytes_per_sample(WavEncoding encoding) { return encoding == WavEncoding::Float32 ? 4 : 2; }

std::string wav_header(WavEncoding encoding, std::uint16_t channels, int sr, std::uint64_t frames) {
    const auto bytes = static_cast<std::uint16_t>(bytes_per_sample(encoding));
    const auto data_bytes = static_cast<std::uint32_t>(frames * channels * bytes);
    std::string out = "RIFF";
    put_u32(out, 36 + data_bytes);
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, encoding == WavEncoding::Float32 ? 3 : 1);  // IEEE float or PCM
    put_u16(out, channels);
    put_u32(out, static_cast<std::uint32_t>(sr));
    put_u32(out, static_cast<std::uint32_t>(sr) * channels * bytes);
    put_u16(out, static_cast<std::uint16_t>(channels * bytes));
    put_u16(out, static_cast<std::uint16_t>(8 * bytes));
    out += "data";
    put_u32(out, data_bytes);
    return out;
}

std::uint16_t pcm16(float s, WavEncoding encoding) {
    if (encoding == WavEncoding::Pcm16Truncated) {
        return static_cast<std::uint16_t>(
            static_cast<std::int16_t>(std::clamp(static_cast<double>(s), -1.0, 1.0) * 32767.0));
    }
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f)));
}

}  // namespace

WavWriter::WavWriter(const std::filesystem::path& path, std::uint64_t frames, int channels, int sr,
                     WavEncoding encoding)
    : path_(path), out_(path, std::ios::binary | std::ios::trunc), encoding_(encoding) {
    if (!out_) throw std::runtime_error("cannot write " + path.string());
    const std::string header = wav_header(encoding, static_cast<std::uint16_t>(channels), sr, frames);
    out_.write(header.data(), static_cast<std::streamsize>(header.size()));
}

void WavWriter::append(std::span<const float> interleaved) {
    constexpr std::size_t BLOCK = 1 << 16;
    std::string block;
    for (std::size_t i = 0; i < interleaved.size(); i += BLOCK) {
        const std::size_t n = std::min(BLOCK, interleaved.size() - i);
        block.clear();
        for (std::size_t j = 0; j < n; ++j) {
            const float s = interleaved[i + j];
            if (encoding_ == WavEncoding::Float32) {
                std::uint32_t bits = 0;
                std::memcpy(&bits, &s, 4);
                put_u32(block, bits);
            } else {
                put_u16(block, pcm16(s, encoding_));
            }
        }
        out_.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

void WavWriter::close() {
    out_.close();
    if (!out_) throw std::runtime_error("cannot write " + path_.string());
}

void write_wav(const std::filesystem::path& path, std::span<const float> interleaved, int channels, int sr,
               WavEncoding encoding) {
    WavWriter writer(path, interleaved.size() / static_cast<std::size_t>(channels), channels, sr, encoding);
    writer.append(interleaved);
    writer.close();
}

}  // namespace sorvana::test
