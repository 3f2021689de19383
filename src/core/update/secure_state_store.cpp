#include "core/update/fernet.h"
#include "core/update/outside_json.h"
#include "core/update/private_file.h"
#include "core/update/signed_state.h"

#include <openssl/crypto.h>

#include <chrono>
#include <stdexcept>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wincrypt.h>
#endif

namespace sorvana::core {

namespace {
constexpr size_t KEY_MATERIAL_BYTES = 32;
// A protected policy record is a few kilobytes; anything far larger is not one of ours.
constexpr size_t MAX_RECORD_BYTES = 1u << 20;

void check_record_name(const std::string& name) {
    if (name.empty() || name.find_first_of("/\\:") != std::string::npos || name == "." || name == "..")
        throw std::invalid_argument("invalid state record name");
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

uint64_t unix_now() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

#ifdef _WIN32
// The user's DPAPI with the key material as extra entropy; nullopt when the system refuses.
std::optional<std::string> dpapi(bool protect, const std::string& input, const std::string& entropy) {
    DATA_BLOB in{static_cast<DWORD>(input.size()), reinterpret_cast<BYTE*>(const_cast<char*>(input.data()))};
    DATA_BLOB extra{static_cast<DWORD>(entropy.size()), reinterpret_cast<BYTE*>(const_cast<char*>(entropy.data()))};
    DATA_BLOB out{};
    const BOOL ok = protect ? CryptProtectData(&in, L"Harvella Lite", &extra, nullptr, nullptr,
                                               CRYPTPROTECT_UI_FORBIDDEN, &out)
                            : CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr,
                                                 CRYPTPROTECT_UI_FORBIDDEN, &out);
    if (!ok) return std::nullopt;
    std::string result(reinterpret_cast<char*>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return result;
}
#endif
}  // namespace

std::string load_or_create_installation_key(const std::filesystem::path& dir) {
    detail::create_private_directory(dir);
    const auto path = dir / INSTALLATION_KEY_FILE;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string existing;
        if (detail::read_small_regular_file(path, KEY_MATERIAL_BYTES, existing) == detail::SmallFileRead::Ok &&
            existing.size() == KEY_MATERIAL_BYTES) {
#ifndef _WIN32
            std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::replace);
#endif
            return existing;
        }
        const std::string fresh = detail::random_bytes(KEY_MATERIAL_BYTES);
        const auto temp = dir / (std::string(INSTALLATION_KEY_FILE) + "." + hex(detail::random_bytes(6)) + ".tmp");
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) {
            // Damaged key: replace it; records protected with it are lost either way.
            detail::write_private_file(path, temp, fresh);
            return fresh;
        }
        if (detail::create_private_file(path, temp, fresh)) return fresh;
        // Another process created it first: use theirs.
    }
    throw std::runtime_error("Cannot create " + path.string());
}

SecureStateStore::SecureStateStore(std::filesystem::path root, std::string key_material)
    : root_(std::move(root)), key_material_(std::move(key_material)),
      fernet_key_(detail::derive_fernet_key(key_material_)) {}

SecureStateStore::~SecureStateStore() {
    OPENSSL_cleanse(key_material_.data(), key_material_.size());
    OPENSSL_cleanse(fernet_key_.data(), fernet_key_.size());
}

void SecureStateStore::save(const std::string& name, const nlohmann::json& record) const {
    check_record_name(name);
    const std::string plain = canonical_json(record);
    std::string protected_bytes;
#ifdef _WIN32
    if (auto sealed = dpapi(true, plain, key_material_)) protected_bytes = std::move(*sealed);
#endif
    if (protected_bytes.empty()) protected_bytes = detail::fernet_encrypt(fernet_key_, plain, unix_now());
    detail::create_private_directory(root_);
    detail::write_private_file(root_ / (name + ".bin"), root_ / (name + ".tmp"), protected_bytes);
}

std::optional<nlohmann::json> SecureStateStore::load(const std::string& name) const {
    check_record_name(name);
    std::string bytes;
    if (detail::read_small_regular_file(root_ / (name + ".bin"), MAX_RECORD_BYTES, bytes) != detail::SmallFileRead::Ok)
        return std::nullopt;
    std::optional<std::string> plain;
#ifdef _WIN32
    plain = dpapi(false, bytes, key_material_);
#endif
    if (!plain) plain = detail::fernet_decrypt(fernet_key_, bytes);
    if (!plain) return std::nullopt;
    nlohmann::json value = parse_outside_json(*plain);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

}  // namespace sorvana::core
