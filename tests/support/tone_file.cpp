#include "support/tone_file.h"

#include "support/temp_dir.h"

#include <stdexcept>

namespace sorvana::test {

std::filesystem::path make_tone(const TempDir& dir, const std::string& name, double seconds) {
    const std::filesystem::path out = dir / name;
    std::filesystem::create_directories(out.parent_path());
    const int rc = run_program("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                          "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds),
                                          "-ac", "2", out.string()});
    if (rc != 0) throw std::runtime_error("ffmpeg failed for " + name);
    return out;
}

}  // namespace sorvana::test
