// Build settings of the update subsystem (fixed when the application is configured; see
// src/core/update/CMakeLists.txt) and the folders it uses in the per-user data directory.
// Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sorvana::core {

extern const char* const APP_ID;           // "harvella-lite" unless configured otherwise
extern const char* const UPDATE_CHANNEL;   // "stable"
extern const int NETWORK_TIMEOUT_SECONDS;  // 12
extern const char* const SERVER_PUBLIC_KEY_B64;
inline constexpr const char* POLICY_USER_AGENT = "HarvellaLite";
inline constexpr const char* DOWNLOAD_USER_AGENT = "SORVANAUpdater";
inline constexpr int DOWNLOAD_TIMEOUT_SECONDS = 30;
inline constexpr const char* API_BASE_URL_ENV = "CADENZO_API_BASE_URL";

// The built-in service endpoint; in an unpackaged run a non-empty CADENZO_API_BASE_URL replaces
// it. Trailing "/" characters are removed either way.
std::string api_base_url();
// The built-in endpoint alone.
std::string built_in_api_base_url();

// OFFICIAL_UPDATE_HOSTS: the hosts a package may come from. An entry "host" admits port 443
// only; an entry "host:port" (never built in, for development servers) admits that port instead.
std::vector<std::string> official_update_hosts();

// "macos" on macOS and "windows" on every other system, unless configured.
std::string update_platform();
// macOS: "arm64" when the machine name, lower-cased, is "arm64" or "aarch64", else "x64";
// every other system: "x64"; unless configured.
std::string update_arch();

// The CA bundle shipped with the application: `certs/ca-bundle.pem` in the resource folder of a
// packaged program, the copy in the build tree otherwise.
std::filesystem::path bundled_ca_path();

// `security` (state store root) and `updates` (update root) in the per-user data directory.
std::filesystem::path security_dir(const std::filesystem::path& data_dir);
std::filesystem::path updates_dir(const std::filesystem::path& data_dir);

}  // namespace sorvana::core
