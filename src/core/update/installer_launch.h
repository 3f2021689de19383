// The hand-off to the program that replaces the installed application after it exits: the
// Windows updater (copied out of the installation and started detached) or the macOS
// replacement script (UpdateService::launch_installer); the names of the files it leaves in the
// update root. GUI thread.
#pragma once

namespace sorvana::core {

inline constexpr const char* UPDATER_COPY_NAME = "SORVANAUpdater.exe";
inline constexpr const char* UPDATER_LOG_NAME = "updater.log";
inline constexpr const char* UPDATER_STATUS_NAME = "updater-status.json";
inline constexpr const char* MACOS_SCRIPT_NAME = "apply-macos-update.sh";

}  // namespace sorvana::core
