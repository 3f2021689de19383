// Unpacking an update package without letting any entry escape the destination folder.
// Caller's thread (the GUI thread in the application).
#pragma once

#include <filesystem>

namespace sorvana::core {

// Extracts every entry of the zip `package` into `destination` (an existing folder). Names are
// judged as they will be written: backslashes count as folder separators. Before anything is
// written, every entry is checked; one absolute name, one name that climbs out with "..", one
// symbolic link whose target lies outside the destination (or that other entries would have to
// pass through) fails the whole extraction with InvalidValueError "Gói update chứa đường dẫn
// không an toàn." and nothing is written. Symbolic links are restored as links (written as
// small text files on Windows); a file stored with an executable mode becomes 0755.
// Other failures (unreadable archive, disk errors) throw UserError / std::runtime_error.
void safe_extract_zip(const std::filesystem::path& package, const std::filesystem::path& destination);

}  // namespace sorvana::core
