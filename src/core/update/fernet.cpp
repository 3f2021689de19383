#include "core/update/fernet.h"

#include "core/update/base64.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace sorvana::core::detail {

namespace {
constexpr size_t HEADER = 1 + 8 + 16;  // version, time, IV
constexpr size_t MAC = 32;
constexpr unsigned char VERSION = 0x80;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len))
        throw std::runtime_error("HMAC-SHA256 failed");
    return std::string(reinterpret_cast<char*>(out), len);
}

// AES-128-CBC with PKCS#7 padding; nullopt when decryption fails (wrong padding).
std::optional<std::string> aes_cbc(bool encrypt, std::string_view key16, std::string_view iv16,
                                   std::string_view input) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw std::runtime_error("cipher context unavailable");
    const auto* key = reinterpret_cast<const unsigned char*>(key16.data());
    const auto* iv = reinterpret_cast<const unsigned char*>(iv16.data());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1)
        throw std::runtime_error("AES-128-CBC unavailable");
    std::string out(input.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), dst, &n1, reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1)
        return std::nullopt;
    if (EVP_CipherFinal_ex(ctx.get(), dst + n1, &n2) != 1) return std::nullopt;
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}
}  // namespace

std::string random_bytes(size_t n) {
    std::string out(n, '\0');
    if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("the system's random generator is unavailable");
    return out;
}

std::string derive_fernet_key(std::string_view key_material) {
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), EVP_KDF_free);
    if (!kdf) throw std::runtime_error("HKDF unavailable");
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
    if (!ctx) throw std::runtime_error("HKDF unavailable");
    std::string material(key_material);
    std::string info(FERNET_KEY_LABEL);
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, material.data(), material.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    std::string key(32, '\0');
    const int ok = EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(key.data()), key.size(), params);
    OPENSSL_cleanse(material.data(), material.size());
    if (ok != 1) throw std::runtime_error("HKDF failed");
    return key;
}

std::string fernet_encrypt(std::string_view key32, std::string_view plaintext, uint64_t timestamp,
                           std::string_view iv16) {
    if (key32.size() != 32) throw std::invalid_argument("Fernet key must be 32 bytes");
    const std::string iv = iv16.size() == 16 ? std::string(iv16) : random_bytes(16);
    std::string token;
    token += static_cast<char>(VERSION);
    for (int shift = 56; shift >= 0; shift -= 8) token += static_cast<char>((timestamp >> shift) & 0xff);
    token += iv;
    token += *aes_cbc(true, key32.substr(16), iv, plaintext);
    token += hmac_sha256(key32.substr(0, 16), token);
    return encode_base64(token, Base64Alphabet::UrlSafe);
}

std::optional<std::string> fernet_decrypt(std::string_view key32, std::string_view token) {
    if (key32.size() != 32) return std::nullopt;
    auto raw = decode_base64_strict(token, Base64Alphabet::UrlSafe);
    if (!raw || raw->size() < HEADER + 16 + MAC || (raw->size() - HEADER - MAC) % 16 != 0) return std::nullopt;
    if (static_cast<unsigned char>((*raw)[0]) != VERSION) return std::nullopt;
    const std::string_view body(raw->data(), raw->size() - MAC);
    const std::string expected = hmac_sha256(key32.substr(0, 16), body);
    if (CRYPTO_memcmp(expected.data(), raw->data() + body.size(), MAC) != 0) return std::nullopt;
    return aes_cbc(false, key32.substr(16), body.substr(9, 16), body.substr(HEADER));
}

}  // namespace sorvana::core::detail
