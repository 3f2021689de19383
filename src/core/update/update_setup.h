// Builds the update machinery from the build settings, or from development overrides: the
// state store on `security`, the verifier, the service client and the update service on
// `updates` of a data directory. The start-up gate and the command-line tool use it.
// Caller's thread.
#pragma once

#include "core/update/update_service.h"

#include <filesystem>
#include <string>
#include <vector>

namespace sorvana::core {

struct UpdateSetup {
    std::filesystem::path data_dir;
    std::string base_url;
    std::string public_key_b64;
    std::filesystem::path ca_bundle;
    std::vector<std::string> official_hosts;
};

// The per-user data directory, api_base_url(), SERVER_PUBLIC_KEY_B64, the bundled CA file and
// OFFICIAL_UPDATE_HOSTS.
UpdateSetup default_update_setup();

// Throws ConfigurationError for a non-https base URL, a malformed key or an unreadable CA bundle,
// std::runtime_error when the installation key cannot be read or created.
UpdateService create_update_service(const UpdateSetup& setup);

}  // namespace sorvana::core
