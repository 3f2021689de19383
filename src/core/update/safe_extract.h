// Unpacking an update package without letting any entry escape the destination folder.
// Caller's thread (the GUI thread in the application).
#pragma once

#include <cstdint>
#include <filesystem>

namespace sorvana::core {

// Extracts every entry of the zip `package` into `destination` (an existing folder). Names are
// judged as they will be written: backslashes count as folder separators. Before anything is
// written, every entry is checked; one absolute name, one name that climbs out with "..", one
// symbolic link whose target lies outside the destination (or that other entries would have to
// pass through) fails the whole extraction with InvalidValueError "Gói update chứa đường dẫn
// không an toàn." and nothing is written. Symbolic links are restored as links (written as
// small text files on Windows); a file stored with an executable mode becomes 0755.
// The content may not unpack to more than `max_total_bytes` nor to more than
// MAX_EXPANSION_RATIO times the package (below MIN_EXPANSION_ALLOWANCE every package may unpack
// to that much): a package whose entries say so is refused before anything is written, and one
// whose entries hold more than they say stops when it passes the limit (InvalidValueError).
// Other failures (unreadable archive, disk errors) throw UserError / std::runtime_error.
inline constexpr std::uint64_t MAX_EXTRACTED_BYTES = 2ull << 30;
inline constexpr std::uint64_t MAX_EXPANSION_RATIO = 20;
inline constexpr std::uint64_t MIN_EXPANSION_ALLOWANCE = 1ull << 20;
void safe_extract_zip(const std::filesystem::path& package, const std::filesystem::path& destination,
                      std::uint64_t max_total_bytes = MAX_EXTRACTED_BYTES);

}  // namespace sorvana::core
