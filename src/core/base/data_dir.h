// The per-user data directory shared by the history file and the update subsystem's
// `security` and `updates` folders. Any thread (QStandardPaths is thread-safe).
#pragma once

#include <filesystem>

namespace sorvana::core {

// "Cadenzo Lite" under the platform's generic data location ($XDG_DATA_HOME or ~/.local/share
// on Linux, ~/Library/Application Support on macOS); "Brightfold/Cadenzo Lite" under the local
// application data folder on Windows. Not created here. Under QStandardPaths' test mode it lies
// in the test location, never in the user's own folder.
std::filesystem::path user_data_dir();

// The same name under the platform's generic cache location ($XDG_CACHE_HOME or ~/.cache on
// Linux): what can be computed again and may be deleted at any time. Not created here.
std::filesystem::path user_cache_dir();

}  // namespace sorvana::core
