// The update service: the signed policy check at start-up (online, or from the protected cache
// while offline) and, once the user accepts, downloading, verifying and staging the package and
// handing over to the platform's replacement step. Synchronous, one call at a time: the start-up
// check and the download run on a worker thread while the GUI thread waits (docs/threads.md).
#pragma once

#include "core/update/api_client.h"
#include "core/update/security_config.h"
#include "core/update/signed_state.h"
#include "core/update/update_manifest.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvana::core {

inline constexpr const char* CACHE_NAME = "update-policy";
inline constexpr const char* POLICY_PATH = "/api/app/version";
inline constexpr int64_t DOWNLOAD_BLOCK_BYTES = 1048576;
// The package download stops when it stalls (less than MIN_DOWNLOAD_BYTES_PER_SECOND for the stall
// timeout) and when it outlasts its deadline: DOWNLOAD_DEADLINE_BASE_SECONDS plus the bytes still to
// come at DOWNLOAD_DEADLINE_BYTES_PER_SECOND, or plus UNKNOWN_SIZE_DEADLINE_SECONDS without a size.
inline constexpr long MIN_DOWNLOAD_BYTES_PER_SECOND = 1;
inline constexpr int DOWNLOAD_DEADLINE_BASE_SECONDS = 120;
inline constexpr int64_t DOWNLOAD_DEADLINE_BYTES_PER_SECOND = 16384;
inline constexpr int UNKNOWN_SIZE_DEADLINE_SECONDS = 7200;
// A package whose manifest gives no size is not downloaded past this (no installer comes near).
inline constexpr int64_t MAX_UNSIZED_DOWNLOAD_BYTES = int64_t(2) << 30;
// The longest chain of redirects the package download follows (each to an official host).
inline constexpr int MAX_DOWNLOAD_REDIRECTS = 5;

// (bytes of the package on disk so far, the manifest's size or 0, bytes per second of this
// download). Runs on the caller's thread between blocks; may throw to abort the download.
using DownloadProgress = std::function<void(int64_t bytes, int64_t total, double speed)>;

class UpdateService {
public:
    UpdateService(ApiClient api, SignatureVerifier verifier, SecureStateStore store, std::string current_version,
                  std::string app_id, std::string platform, std::string arch, std::string channel,
                  std::filesystem::path update_root,
                  std::vector<std::string> official_hosts = official_update_hosts());

    const std::string& current_version() const { return current_version_; }
    const std::string& platform() const { return platform_; }
    const std::filesystem::path& update_root() const { return update_root_; }

    // Never throws for network, service, signature, manifest, version or clock problems: each
    // becomes a decision (see the outcome table in the tests).
    UpdateDecision check_startup();

    // Downloads (resuming a partial file), verifies size and SHA-256, unpacks into
    // "stage-{version}", checks the platform's executable and writes the marker; returns the
    // staging folder. NetworkUnavailable for transfer failures (the partial file is kept),
    // InvalidValueError for failed checks; disk errors pass through as they are. Setting `*cancel`
    // (from any thread) ends the transfer within about a second with DownloadCancelled.
    std::filesystem::path download_and_stage(const UpdateManifest& manifest, const DownloadProgress& progress = {},
                                             const std::atomic<bool>* cancel = nullptr);

    // Starts the platform's replacement step for `staging` and returns at once; the caller must
    // then let the application exit. A Linux build has none and throws UserError.
    void launch_installer(const std::filesystem::path& staging);

    // The local clock in seconds since the Unix epoch (replaceable for tests).
    void set_clock(std::function<double()> clock) { clock_ = std::move(clock); }
    // Stall timeout of the package download (30 s; lowered by tests).
    void set_download_timeout_seconds(int seconds) { download_timeout_seconds_ = seconds; }
    // The fixed part of the download deadline (DOWNLOAD_DEADLINE_BASE_SECONDS; lowered by tests).
    void set_download_deadline_base_seconds(int seconds) { download_deadline_base_seconds_ = seconds; }
    // The most a download without a size may bring (MAX_UNSIZED_DOWNLOAD_BYTES; lowered by tests).
    void set_unsized_download_limit_bytes(int64_t bytes) { unsized_download_limit_ = bytes; }
    // The deadline of a download with `remaining` bytes still to come (0 = unknown size).
    int64_t download_deadline_seconds(int64_t remaining) const;

private:
    // The decision from the protected cache when the service cannot be reached.
    UpdateDecision check_offline_policy();
    UpdateManifest verified_manifest(const nlohmann::json& envelope) const;
    // The publication time of the newest policy verified so far (from the protected record).
    std::optional<double> newest_published() const;
    // Returns true when the server refused to extend an existing partial file (416).
    bool download_to(const UpdateManifest& manifest, const std::filesystem::path& part,
                     const DownloadProgress& progress, const std::atomic<bool>* cancel);
    void check_platform_payload(const UpdateManifest& manifest, const std::filesystem::path& staging) const;

    ApiClient api_;
    SignatureVerifier verifier_;
    SecureStateStore store_;
    std::string current_version_;
    std::string app_id_;
    std::string platform_;
    std::string arch_;
    std::string channel_;
    std::filesystem::path update_root_;
    std::vector<std::string> official_hosts_;
    std::function<double()> clock_;
    int download_timeout_seconds_ = DOWNLOAD_TIMEOUT_SECONDS;
    int download_deadline_base_seconds_ = DOWNLOAD_DEADLINE_BASE_SECONDS;
    int64_t unsized_download_limit_ = MAX_UNSIZED_DOWNLOAD_BYTES;
};

}  // namespace sorvana::core
