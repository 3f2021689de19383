// Real audio files for playback tests: a 440 Hz stereo tone made by ffmpeg in the container the
// file name's suffix names (WAV, MP3, FLAC, …). Throws when ffmpeg fails.
#pragma once

#include <filesystem>
#include <string>

namespace sorvana::test {

class TempDir;

std::filesystem::path make_tone(const TempDir& dir, const std::string& name, double seconds);

}  // namespace sorvana::test
