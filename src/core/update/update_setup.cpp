#include "core/update/update_setup.h"

#include "core/base/app_info.h"
#include "core/base/data_dir.h"

namespace sorvana::core {

UpdateSetup default_update_setup() {
    return {user_data_dir(), api_base_url(), SERVER_PUBLIC_KEY_B64, bundled_ca_path(), official_update_hosts()};
}

UpdateService create_update_service(const UpdateSetup& setup) {
    // Configuration first: a bad endpoint or key must not leave key material behind.
    ApiClient api(setup.base_url, NETWORK_TIMEOUT_SECONDS, setup.ca_bundle);
    SignatureVerifier verifier(setup.public_key_b64);
    const auto security = security_dir(setup.data_dir);
    SecureStateStore store(security, load_or_create_installation_key(security));
    return UpdateService(std::move(api), std::move(verifier), std::move(store), APP_VERSION, APP_ID,
                         update_platform(), update_arch(), UPDATE_CHANNEL, updates_dir(setup.data_dir),
                         setup.official_hosts);
}

}  // namespace sorvana::core
