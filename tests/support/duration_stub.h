// Tiny MP3 files whose headers state a chosen duration: an ffmpeg-made stream of a few frames
// whose Info header frame count is set to the wanted length. Container reads see the stated
// duration, so folder trees of thousands of "long" tracks stay a few KB each.
#pragma once

#include <filesystem>
#include <string>

namespace sorvana::test {

// Bytes of such a file (the base stream is made once per process; throws when ffmpeg fails).
std::string mp3_bytes_with_duration(double seconds);
void write_mp3_with_duration(const std::filesystem::path& path, double seconds);

}  // namespace sorvana::test
