// A folder where designs that cost a process tens of milliseconds to compute (constant-Q filter
// sets, FFTW plans) are kept for the next process. The designs are pure functions of their keys,
// so a kept copy is what computing it again would give, bit for bit; a missing, foreign or
// damaged file is only a miss. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvana::dsp {

// Sets the folder (created on the first store); an empty path, the default, keeps nothing.
void set_design_cache_folder(const std::filesystem::path& folder);
std::filesystem::path design_cache_folder();

// The bytes stored under `name` (a file name made of [a-z0-9._-]), when they are there whole.
std::optional<std::string> load_design(std::string_view name);
// Stores `bytes` under `name`: written beside it and renamed over it, so a reader in another
// process sees the old file, the new one or none. Failures are ignored (it is only a cache).
void store_design(std::string_view name, std::string_view bytes);

}  // namespace sorvana::dsp
