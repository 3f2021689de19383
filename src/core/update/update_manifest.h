// The update policy's records: release versions and their order, the verified manifest, the
// decision of a check, and the rules that turn a payload into a manifest and a manifest into a
// decision. Pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvana::core {

// A release number: dot-separated non-negative integers ("2.5.1"; leading zeros allowed, any
// length). Nothing else (no blanks, signs, "v" or pre-release tags) is a version.
bool is_valid_version(const std::string& text);
// -1, 0 or 1; part by part from the left, a missing trailing part counting as 0 (2.5 == 2.5.0,
// 2.10.0 > 2.9.3). Throws InvalidValueError naming the text when either is not a version.
int compare_versions(const std::string& a, const std::string& b);

struct UpdateManifest {
    std::string latest_version;
    std::string minimum_supported_version;
    bool mandatory = false;
    std::string download_url;
    std::string sha256;  // 64 lower-case hex digits
    int64_t size = 0;    // 0 = unknown
    std::vector<std::string> release_notes;
    std::string published_at;
    std::string policy_expires_at;
    std::string signer_thumbprint;  // blanks removed, upper case; "" = no code-signature check

    bool operator==(const UpdateManifest&) const = default;
};

struct UpdateDecision {
    bool allowed = false;
    bool update_available = false;
    bool force_update = false;
    std::string message;
    std::optional<UpdateManifest> manifest;
    bool offline = false;

    bool operator==(const UpdateDecision&) const = default;
};

// True when `url` is https (any case) on one of `official_hosts` (host compared without trailing
// dots, case-folded), with no user information, port 443 or none (or the port an entry
// "host:port" names), and a path starting with "/".
bool is_official_download_url(const std::string& url, const std::vector<std::string>& official_hosts);

// The decision and manifest as JSON (for the command-line tool and diagnostics).
nlohmann::json to_json(const UpdateManifest& manifest);
nlohmann::json to_json(const UpdateDecision& decision);

}  // namespace sorvana::core
