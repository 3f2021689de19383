// libFuzzer target for what opens a user's files first: the editable tag reader and the quality
// probe. The first input byte picks the file name's suffix (so that every container's reader and
// the readers of mislabelled files are reached); the rest is the file's content.
#include "core/metadata/editable.h"
#include "core/metadata/quality.h"
#include "core/text/audio_paths.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::filesystem::path& work_folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "sorvana-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return std::filesystem::path(pattern);
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sorvana::core;
    if (size == 0) return 0;
    const auto suffix = AUDIO_EXTENSIONS[data[0] % AUDIO_EXTENSIONS.size()];
    const auto file = work_folder() / ("input" + std::string(suffix));
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    try {
        (void)read_editable_metadata(file);
    } catch (const std::exception&) {
        // Refusing a damaged file is the reader's job; only crashes and memory errors are faults.
    }
    try {
        (void)read_audio_quality(file);
    } catch (const std::exception&) {
    }
    return 0;
}
