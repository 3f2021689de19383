// Trust in the update policy: the canonical JSON form that the vendor signs, the Ed25519
// verifier of signed envelopes, and the protected per-user store that keeps the last verified
// policy for offline use. Synchronous; one thread at a time (the GUI thread in the application).
#pragma once

#include "core/update/update_errors.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace sorvana::core {

// Keys sorted by code point at every level, separators "," and ":", no whitespace, non-ASCII
// characters as themselves, UTF-8; strings escape only '"', '\\' and control characters.
// Byte for byte what Python's json.dumps(sort_keys=True, separators=(",", ":"),
// ensure_ascii=False) gives for the same value.
std::string canonical_json(const nlohmann::json& value);

class SignatureVerifier {
public:
    // The vendor key in strict standard Base64 (32 raw bytes); anything else is a
    // ConfigurationError.
    explicit SignatureVerifier(const std::string& public_key_b64);
    // The envelope's `payload` when its `signature` verifies over canonical_json(payload);
    // SignatureError otherwise.
    nlohmann::json verify(const nlohmann::json& envelope) const;

private:
    std::shared_ptr<void> key_;  // EVP_PKEY
};

// Per-installation key material of the state store: 32 random bytes in `installation.key` of
// `dir`, created on first use with owner-only permissions (folder 0700, file 0600). A file of the
// wrong size is replaced, which makes earlier records unreadable (they count as missing).
// Throws std::runtime_error or std::filesystem::filesystem_error when the folder is unusable.
inline constexpr const char* INSTALLATION_KEY_FILE = "installation.key";
std::string load_or_create_installation_key(const std::filesystem::path& dir);

// Named JSON records in `{root}/{name}.bin`, protected (Windows: the user's DPAPI with the key
// material as extra entropy, Fernet as fallback; elsewhere: Fernet with a key derived from the
// key material) and replaced atomically through `{name}.tmp`.
class SecureStateStore {
public:
    SecureStateStore(std::filesystem::path root, std::string key_material);
    SecureStateStore(const SecureStateStore&) = default;
    SecureStateStore& operator=(const SecureStateStore&) = default;
    ~SecureStateStore();

    // Throws std::runtime_error / filesystem_error on disk errors (message names the file only).
    void save(const std::string& name, const nlohmann::json& record) const;
    // Nullopt when the record is missing, unreadable, altered, made with other key material or
    // not a JSON object.
    std::optional<nlohmann::json> load(const std::string& name) const;
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
    std::string key_material_;
    std::string fernet_key_;
};

}  // namespace sorvana::core
