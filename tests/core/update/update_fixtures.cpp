#include "update_fixtures.h"

#include "core/models/track_result.h"

#include <random>

namespace sorvana::test {

void make_zip(const std::filesystem::path& path, const nlohmann::json& entries) {
    static const char* code = R"PY(
import json, sys, zipfile
entries = json.loads(open(sys.argv[2], encoding="utf-8").read())
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for e in entries:
        info = zipfile.ZipInfo(e["name"], (2026, 1, 2, 3, 4, 6))
        info.create_system = 3
        info.compress_type = zipfile.ZIP_STORED if e.get("stored") else zipfile.ZIP_DEFLATED
        data = open(e["file"], "rb").read() if "file" in e else e.get("data", "").encode("latin-1")
        mode = e.get("mode", 0o40755 if e["name"].endswith("/") else 0o100644)
        if "link" in e:
            mode, data = 0o120777, e["link"].encode("utf-8")
        info.external_attr = mode << 16
        z.writestr(info, data)
)PY";
    // Entry data travel as latin-1 text so that any byte survives JSON.
    nlohmann::json copy = entries;
    for (auto& e : copy) {
        if (!e.contains("data")) continue;
        const std::string bytes = e["data"].get<std::string>();
        std::string latin;
        for (unsigned char c : bytes) {
            if (c < 0x80) {
                latin += static_cast<char>(c);
            } else {
                latin += static_cast<char>(0xC0 | (c >> 6));
                latin += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        e["data"] = latin;
    }
    const auto spec = path.parent_path() / (path.filename().string() + ".json");
    write_file(spec, copy.dump());
    run_python(code, {path.string(), spec.string()});
    std::filesystem::remove(spec);
}

std::string pseudo_random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen() & 0xff);
    return out;
}

UpdateFixture::UpdateFixture() : dir("sorvana-update-test-") {
    server = std::make_unique<UpdateTestServer>(dir / "server");
}

nlohmann::ordered_json UpdateFixture::payload(const std::string& sha256, int64_t size) const {
    return {{"latest_version", "2.6.0"},
            {"minimum_supported_version", "2.0"},
            {"mandatory", false},
            {"download_url", server->url("/pkg/SORVANA-2.6.0.zip")},
            {"sha256", sha256},
            {"size", size},
            {"release_notes", {"Nhanh hơn", "Sửa lỗi"}},
            {"published_at", "2026-05-01T10:00:00Z"},
            {"policy_expires_at", "2099-01-01T00:00:00Z"},
            {"signer_thumbprint", ""}};
}

void UpdateFixture::serve_policy(const nlohmann::ordered_json& payload, const nlohmann::ordered_json& extra) {
    nlohmann::ordered_json policy = extra.is_object() ? extra : nlohmann::ordered_json::object();
    policy["payload"] = payload;
    server->set_config({{"policy", policy}});
}

core::ApiClient UpdateFixture::client(int timeout_seconds) const {
    return core::ApiClient(server->base_url(), timeout_seconds, server->pki().ca_pem);
}

core::UpdateService UpdateFixture::service(const std::string& installed, const std::string& platform,
                                           const std::string& data) const {
    const auto root = data_dir(data);
    core::SecureStateStore store(core::security_dir(root), core::load_or_create_installation_key(core::security_dir(root)));
    return core::UpdateService(client(), core::SignatureVerifier(server->pki().public_key_b64), std::move(store),
                               installed, "harvella-lite", platform, "x64", "stable", core::updates_dir(root),
                               {server->official_host()});
}

}  // namespace sorvana::test
