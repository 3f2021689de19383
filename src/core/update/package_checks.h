// Checks of a downloaded update package: its SHA-256, the names the package and the
// installation may use, and the platform's code-signature check (PowerShell's
// Get-AuthenticodeSignature on Windows, codesign on macOS). Caller's thread; the signature
// checks block for at most 20 seconds.
#pragma once

#include <array>
#include <filesystem>
#include <string>

namespace sorvana::core {

// In order of preference: the first present wins.
inline constexpr std::array<const char*, 3> WINDOWS_APP_EXECUTABLES = {"SORVANA.exe", "Belota.exe", "CadenzoLite.exe"};
inline constexpr std::array<const char*, 3> WINDOWS_UPDATER_EXECUTABLES = {"SORVANAUpdater.exe", "BelotaUpdater.exe",
                                                                           "CadenzoLiteUpdater.exe"};
inline constexpr std::array<const char*, 3> MACOS_APP_BUNDLES = {"SORVANA.app", "Belota.app", "CadenzoLite.app"};
inline constexpr std::array<const char*, 3> MACOS_APP_EXECUTABLES = {"SORVANA", "Belota", "CadenzoLite"};

inline constexpr int SIGNATURE_CHECK_TIMEOUT_MS = 20000;

// Lower-case hexadecimal SHA-256 of the file, read in 1 MiB blocks. Throws std::runtime_error
// when the file cannot be read.
std::string file_sha256(const std::filesystem::path& path);

// Valid only when PowerShell exits with 0, reports the status "Valid" and the signer's
// thumbprint (blanks removed, upper-cased) equals `expected_thumbprint`. Otherwise
// InvalidValueError "Chữ ký số Authenticode của SORVANA.exe không hợp lệ."; a check that cannot
// run or does not finish in 20 s throws UserError.
void verify_authenticode(const std::filesystem::path& executable, const std::string& expected_thumbprint);
// `/usr/bin/codesign --verify --deep --strict` on the bundle; a non-zero exit is
// InvalidValueError "Chữ ký macOS của SORVANA.app không hợp lệ.".
void verify_macos_signature(const std::filesystem::path& bundle);

}  // namespace sorvana::core
