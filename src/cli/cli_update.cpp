// `sorvana-cli update check|download`: the signed policy check and the package download of the
// application, for scripts and for trying a development service. Main thread.
#include "cli/cli_update_options.h"
#include "cli/commands.h"
#include "core/models/track_result.h"
#include "core/update/update_setup.h"

#include <cstdio>
#include <iostream>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace sorvana::cli {

namespace {

core::UpdateSetup setup_for(const UpdateOptions& o) {
    core::UpdateSetup setup = core::default_update_setup();
    if (o.data_dir) setup.data_dir = core::path_from_text(*o.data_dir);
    if (o.base_url) setup.base_url = *o.base_url;
    if (o.public_key) setup.public_key_b64 = *o.public_key;
    if (o.ca_bundle) setup.ca_bundle = core::path_from_text(*o.ca_bundle);
    if (!o.hosts.empty()) setup.official_hosts = o.hosts;
    return setup;
}

bool stderr_is_terminal() {
#ifdef _WIN32
    return false;
#else
    return isatty(2) == 1;
#endif
}

}  // namespace

int run_update(const std::vector<std::string>& args) {
    const UpdateParse parsed = parse_update_arguments(args);
    if (const auto status = report_usage("update", parsed.arguments, update_usage())) return *status;
    const UpdateOptions& options = parsed.options;
    try {
        core::UpdateService service = core::create_update_service(setup_for(options));
        const core::UpdateDecision decision = service.check_startup();
        if (options.action == "check") {
            std::cout << core::to_json(decision).dump(2) << "\n";
            // A decision without a verified policy is a failed check, whatever it allows.
            return decision.manifest ? EXIT_OK : EXIT_FAILED;
        }
        if (!decision.manifest) {
            std::cerr << "sorvana-cli update: " << decision.message << "\n";
            return EXIT_FAILED;
        }
        const bool show = stderr_is_terminal();
        const auto staging = service.download_and_stage(*decision.manifest, [show](int64_t bytes, int64_t total, double) {
            if (!show) return;
            // std::cerr: the C stream is kept for the libraries' notes (main.cpp).
            std::cerr << "\r" << bytes;
            if (total > 0) std::cerr << " / " << total;
            std::cerr << " bytes" << std::flush;
        });
        if (show) std::cerr << "\n";
        std::cout << core::path_text(staging) << "\n";
        return EXIT_OK;
    } catch (const std::exception& e) {
        std::cerr << "sorvana-cli update: " << e.what() << "\n";
        return EXIT_FAILED;
    }
}

}  // namespace sorvana::cli
