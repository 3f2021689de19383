// Fernet tokens (AES-128-CBC with PKCS#7 padding, then HMAC-SHA256 over version, time, IV and
// ciphertext, all in URL-safe Base64), the key derivation of the state store and the OS's
// secure random generator. Internal to the update module; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvana::core::detail {

// `n` bytes from OpenSSL's DRBG, which draws on the operating system's generator.
// Throws std::runtime_error when it cannot deliver.
std::string random_bytes(size_t n);

// The 32-byte Fernet key (16 signing + 16 encryption bytes) of the state store: HKDF-SHA256 of
// the installation's key material with no salt and a fixed purpose label.
std::string derive_fernet_key(std::string_view key_material);
inline constexpr const char* FERNET_KEY_LABEL = "sorvana secure state store v1";

// A Fernet token for `plaintext` stamped with `timestamp` (seconds since the Unix epoch). The IV
// is random unless a 16-byte one is given (tests only).
std::string fernet_encrypt(std::string_view key32, std::string_view plaintext, uint64_t timestamp,
                           std::string_view iv16 = {});
// The plaintext, or nullopt for a token that is malformed, was made with another key or altered.
// The token's time is not checked.
std::optional<std::string> fernet_decrypt(std::string_view key32, std::string_view token);

}  // namespace sorvana::core::detail
