#include "core/update/signed_state.h"

#include "core/update/base64.h"
#include "core/update/outside_json.h"

#include <openssl/evp.h>

namespace sorvana::core {

std::string canonical_json(const nlohmann::json& value) {
    // The serialiser recurses; outside values are bounded when parsed, and nothing else is let in.
    if (json_value_depth(value) > MAX_OUTSIDE_JSON_DEPTH) throw InvalidValueError("Dữ liệu JSON lồng nhau quá sâu.");
    // nlohmann's object is a std::map, ordered by UTF-8 bytes, which is code-point order; its
    // compact dump escapes exactly as Python does with ensure_ascii=False. Invalid UTF-8 throws.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

namespace {
constexpr const char* MISSING_PARTS = "Phản hồi server thiếu payload hoặc chữ ký.";
constexpr const char* BAD_SIGNATURE = "Chữ ký server không hợp lệ.";
}  // namespace

SignatureVerifier::SignatureVerifier(const std::string& public_key_b64) {
    auto raw = decode_base64_strict(public_key_b64);
    if (!raw || raw->size() != 32) throw ConfigurationError("Khóa công khai của server không hợp lệ.");
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(raw->data()), raw->size());
    if (!key) throw ConfigurationError("Khóa công khai của server không hợp lệ.");
    key_ = std::shared_ptr<void>(key, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
}

nlohmann::json SignatureVerifier::verify(const nlohmann::json& envelope) const {
    if (!envelope.is_object()) throw SignatureError(MISSING_PARTS);
    auto payload = envelope.find("payload");
    auto signature = envelope.find("signature");
    if (payload == envelope.end() || !payload->is_object() || signature == envelope.end() || !signature->is_string())
        throw SignatureError(MISSING_PARTS);
    auto raw = decode_base64_strict(signature->get_ref<const std::string&>());
    if (!raw || raw->size() != 64) throw SignatureError(BAD_SIGNATURE);
    std::string message;
    try {
        message = canonical_json(*payload);
    } catch (const std::exception&) {  // invalid UTF-8, or nested too deep to serialise
        throw SignatureError(BAD_SIGNATURE);
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_.get())) != 1)
        throw SignatureError(BAD_SIGNATURE);
    const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(raw->data()), raw->size(),
                                    reinterpret_cast<const unsigned char*>(message.data()), message.size());
    if (ok != 1) throw SignatureError(BAD_SIGNATURE);
    return *payload;
}

}  // namespace sorvana::core
