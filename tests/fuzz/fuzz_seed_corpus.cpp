// Writes the tag-reading fuzzer's seed corpus into the folder given: every metadata test
// fixture (and a WavPack file named .mp3), as the fuzzer reads its input (the suffix's index in AUDIO_EXTENSIONS, then the file).
#include "metadata_fixtures.h"
#include "core/text/audio_paths.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

int main(int argc, char** argv) {
    using namespace sorvana;
    if (argc != 2) {
        std::cerr << "usage: fuzz_seed_corpus FOLDER\n";
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    test::TempDir dir;
    for (const std::string& kind : test::all_extensions()) {
        const std::string suffix = "." + kind;
        const auto it = std::find(core::AUDIO_EXTENSIONS.begin(), core::AUDIO_EXTENSIONS.end(), suffix);
        const char index = static_cast<char>(it - core::AUDIO_EXTENSIONS.begin());
        test::write_file(out / ("seed-" + kind), std::string(1, index) + test::read_file(test::fixture(kind)));
    }
    // Another container under an audio name reaches the readers' generic road.
    test::write_file(out / "seed-wavpack-as-mp3", std::string(1, '\0') + test::read_file(test::fixture("wavpack")));
    std::cout << "seed corpus in " << out.string() << '\n';
    return 0;
}
