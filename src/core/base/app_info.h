// Identity constants of the application and the rule that tells a packaged build from a
// development run. Constant after start; any thread.
#pragma once

#include <string>

namespace sorvana::core {

inline constexpr const char* APP_NAME = "SORVANA";
inline constexpr const char* APP_VERSION = "2.5.1";
inline constexpr const char* ORGANIZATION_NAME = "Veltrin Lab";
// The settings store names its own organisation and application.
inline constexpr const char* SETTINGS_ORGANIZATION = "Veltrin Lab";
inline constexpr const char* SETTINGS_APPLICATION = "Sorvana";
// Per-user data folder names (history, security, updates).
inline constexpr const char* DATA_APP_NAME = "Cadenzo Lite";
inline constexpr const char* DATA_AUTHOR_NAME = "Brightfold";

// A build is packaged when it was configured with SORVANA_PACKAGED=ON (installers do this).
// Development builds keep their resources in the source tree and show " DEV".
bool is_packaged();

// APP_VERSION, followed by " DEV" when not packaged.
std::string app_display_version();

}  // namespace sorvana::core
