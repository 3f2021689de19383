#include "update_fixtures.h"

#include "core/models/track_result.h"


namespace sorvana::test {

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
