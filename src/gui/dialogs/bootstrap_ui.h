// The start-up update gate: builds the update machinery, checks the signed policy (off the GUI
// thread, with a small splash when it takes a moment) and either lets the program continue with
// a SecurityContext for the main window or ends it through the update dialogs. GUI thread.
#pragma once

#include "core/update/update_service.h"
#include "core/update/update_setup.h"

#include <memory>

namespace sorvana::gui {

// What the gate hands to the main window: the update service and the last decision (replaced
// by every manual check in SecurityDialog).
struct SecurityContext {
    std::shared_ptr<core::UpdateService> update_service;
    core::UpdateDecision update;
};

class BootstrapGuard {
public:
    // Builds the state store, verifier, service client and update service. Throws
    // core::ConfigurationError for a non-https endpoint, a malformed key or an unusable CA bundle,
    // and std::runtime_error when the security folder cannot hold the installation key.
    explicit BootstrapGuard(const core::UpdateSetup& setup = core::default_update_setup());

    // The context to build the main window with, or nullptr when the program must end (a forced
    // update, an update handed over, or a blocked start the user gave up on).
    std::shared_ptr<SecurityContext> run();

    core::UpdateService& service() { return *service_; }

private:
    std::shared_ptr<core::UpdateService> service_;
};

}  // namespace sorvana::gui
