// The protected state store: round trips, damaged or foreign records counting as missing, the
// owner-only key material, and Fernet tokens and key derivation checked against Python's
// cryptography package in both directions.
#include "core/update/base64.h"
#include "core/update/fernet.h"
#include "core/update/signed_state.h"
#include "support/temp_dir.h"
#include "support/update_test_server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace sorvana;
using nlohmann::json;

namespace {
std::string key_b64url(const std::string& key32) { return core::encode_base64(key32, core::Base64Alphabet::UrlSafe); }

unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

const json RECORD = {{"envelope", {{"payload", {{"latest_version", "2.6.0"}, {"note", "Sửa lỗi"}}}, {"signature", "x"}}},
                     {"last_local_utc", 1767225600.25}};
}  // namespace

TEST(SecureStateStore, RoundTripIsProtectedAndAtomic) {
    test::TempDir dir;
    const auto root = dir / "nested" / "security";
    core::SecureStateStore store(root, core::detail::random_bytes(32));
    EXPECT_FALSE(store.load("update-policy"));
    store.save("update-policy", RECORD);
    EXPECT_EQ(store.load("update-policy"), RECORD);
    const std::string bytes = test::read_file(root / "update-policy.bin");
    EXPECT_EQ(bytes.find("latest_version"), std::string::npos);
    EXPECT_EQ(bytes.find("2.6.0"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root / "update-policy.tmp"));
    EXPECT_EQ(mode_of(root / "update-policy.bin"), 0600u);
    // A second save replaces the record.
    json newer = RECORD;
    newer["last_local_utc"] = 1767225999;
    store.save("update-policy", newer);
    EXPECT_EQ(store.load("update-policy"), newer);
    EXPECT_THROW(store.save("../escape", RECORD), std::invalid_argument);
}

TEST(SecureStateStore, DamagedOrForeignRecordsCountAsMissing) {
    test::TempDir dir;
    const std::string material = core::detail::random_bytes(32);
    core::SecureStateStore store(dir.path(), material);
    store.save("update-policy", RECORD);
    const auto file = dir / "update-policy.bin";
    const std::string good = test::read_file(file);

    core::SecureStateStore other(dir.path(), core::detail::random_bytes(32));
    EXPECT_FALSE(other.load("update-policy"));

    const std::string flipped_body = [&] {
        std::string s = good;
        s[s.size() / 2] = s[s.size() / 2] == 'A' ? 'B' : 'A';
        return s;
    }();
    const std::vector<std::string> damaged = {flipped_body, good.substr(0, good.size() - 4), good + "AAAA", "",
                                              "not a token at all", std::string(200, '\0')};
    for (const auto& bytes : damaged) {
        test::write_file(file, bytes);
        EXPECT_FALSE(store.load("update-policy")) << bytes.size();
    }
    // A valid token whose plaintext is not a JSON object.
    const std::string key = core::detail::derive_fernet_key(material);
    for (const std::string plain : {"[1,2]", "\"text\"", "{broken", "\xff\xfe"}) {
        test::write_file(file, core::detail::fernet_encrypt(key, plain, 1767225600));
        EXPECT_FALSE(store.load("update-policy")) << plain;
    }
    test::write_file(file, good);
    EXPECT_EQ(store.load("update-policy"), RECORD);
}

TEST(InstallationKey, CreatedOnceOwnerOnlyAndReplacedWhenDamaged) {
    test::TempDir dir;
    const auto security = dir / "data" / "security";
    const std::string first = core::load_or_create_installation_key(security);
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(mode_of(security), 0700u);
    EXPECT_EQ(mode_of(security / core::INSTALLATION_KEY_FILE), 0600u);
    EXPECT_EQ(core::load_or_create_installation_key(security), first);
    EXPECT_NE(core::load_or_create_installation_key(dir / "elsewhere"), first);
    // Loosened permissions are tightened again; a damaged key is replaced.
    ::chmod((security / core::INSTALLATION_KEY_FILE).c_str(), 0644);
    EXPECT_EQ(core::load_or_create_installation_key(security), first);
    EXPECT_EQ(mode_of(security / core::INSTALLATION_KEY_FILE), 0600u);
    test::write_file(security / core::INSTALLATION_KEY_FILE, "short");
    const std::string replaced = core::load_or_create_installation_key(security);
    EXPECT_EQ(replaced.size(), 32u);
    EXPECT_NE(replaced, first);
    for (const auto& entry : std::filesystem::directory_iterator(security))
        EXPECT_EQ(entry.path().filename(), core::INSTALLATION_KEY_FILE) << "left behind: " << entry.path();
}

TEST(Fernet, InteroperatesWithPythonCryptographyBothWays) {
    const std::string key = core::detail::random_bytes(32);
    const std::string plain = core::canonical_json(RECORD);
    const std::string ours = core::detail::fernet_encrypt(key, plain, 1767225600);
    const std::string theirs_plain = test::run_python(R"PY(
import sys
from cryptography.fernet import Fernet
sys.stdout.write(Fernet(sys.argv[1].encode()).decrypt(sys.argv[2].encode()).decode("utf-8"))
)PY",
                                                      {key_b64url(key), ours});
    EXPECT_EQ(theirs_plain, plain);

    std::string token = test::run_python(R"PY(
import sys
from cryptography.fernet import Fernet
sys.stdout.write(Fernet(sys.argv[1].encode()).encrypt(sys.argv[2].encode("utf-8")).decode())
)PY",
                                         {key_b64url(key), plain});
    EXPECT_EQ(core::detail::fernet_decrypt(key, token), plain);
    EXPECT_FALSE(core::detail::fernet_decrypt(core::detail::random_bytes(32), token));
    token[token.size() - 6] = token[token.size() - 6] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(core::detail::fernet_decrypt(key, token));
}

TEST(Fernet, KeyDerivationIsHkdfSha256) {
    const std::string material = core::detail::random_bytes(32);
    const std::string python = test::run_python(R"PY(
import base64, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
material = base64.b64decode(sys.argv[1])
key = HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=sys.argv[2].encode()).derive(material)
sys.stdout.write(base64.b64encode(key).decode())
)PY",
                                                {core::encode_base64(material), core::detail::FERNET_KEY_LABEL});
    EXPECT_EQ(core::encode_base64(core::detail::derive_fernet_key(material)), python);
}
