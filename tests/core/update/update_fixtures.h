// Shared set-up of the update tests: signed policies served by the local HTTPS test server,
// update services pointed at it, and zip packages built by Python's zipfile.
#pragma once

#include "core/update/update_service.h"
#include "support/temp_dir.h"
#include "support/update_test_server.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace sorvana::test {

// A temporary folder, the HTTPS test server and services built against both.
class UpdateFixture {
public:
    UpdateFixture();
    TempDir dir;
    std::unique_ptr<UpdateTestServer> server;

    // A payload the server signs: 2.6.0 over a minimum of 2.0, not mandatory, a package URL on
    // the server's official host, expiring in 2099.
    nlohmann::ordered_json payload(const std::string& sha256 = std::string(64, 'a'), int64_t size = 0) const;
    void serve_policy(const nlohmann::ordered_json& payload, const nlohmann::ordered_json& extra = {});

    // A service against the server with the server's CA, key and official host; the state store
    // and update root below `data` (a fresh folder per name).
    core::UpdateService service(const std::string& installed = "2.5.1", const std::string& platform = "windows",
                                const std::string& data = "data") const;
    core::ApiClient client(int timeout_seconds = 12) const;
    std::filesystem::path data_dir(const std::string& data = "data") const { return dir / data; }
};

}  // namespace sorvana::test
