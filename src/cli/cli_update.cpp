// `sorvana-cli update check|download`: the signed policy check and the package download of the
// application, for scripts and for trying a development service. Main thread.
#include "cli/command_registry.h"
#include "core/models/track_result.h"
#include "core/update/update_setup.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace sorvana::cli {

namespace {
const char* const USAGE =
    "Usage: sorvana-cli update check [OPTIONS]\n"
    "       sorvana-cli update download [OPTIONS]\n\n"
    "check     asks the update service for the signed policy and prints the decision as JSON;\n"
    "          the exit status is 1 when no verified policy (online or cached) was obtained\n"
    "download  downloads, verifies and unpacks the package the policy names and prints the\n"
    "          staging folder (it never starts the installer)\n\n"
    "Options for development services (each needs --data-dir, so that the user's own state is\n"
    "never written with foreign trust anchors):\n"
    "  --base-url URL             https endpoint instead of the built-in one\n"
    "  --public-key BASE64        Ed25519 public key (32 bytes, standard Base64)\n"
    "  --ca-bundle FILE           PEM certificates trusted instead of the bundled ones\n"
    "  --official-host HOST[:PORT]  host a package may come from (repeatable; replaces the built-in list)\n"
    "  --data-dir DIR             data directory instead of the per-user one\n";

struct Options {
    std::string action;
    std::optional<std::string> base_url, public_key, ca_bundle, data_dir;
    std::vector<std::string> hosts;
};

// Nullopt after printing the reason for a usage error.
std::optional<Options> parse(const std::vector<std::string>& args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inline_value;
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            inline_value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
        }
        auto value = [&]() -> std::optional<std::string> {
            if (inline_value) return inline_value;
            if (i + 1 < args.size()) return args[++i];
            std::cerr << "sorvana-cli update: " << arg << " needs a value\n";
            return std::nullopt;
        };
        std::optional<std::string>* target = nullptr;
        if (arg == "--base-url") target = &o.base_url;
        else if (arg == "--public-key") target = &o.public_key;
        else if (arg == "--ca-bundle") target = &o.ca_bundle;
        else if (arg == "--data-dir") target = &o.data_dir;
        if (target || arg == "--official-host") {
            auto v = value();
            if (!v) return std::nullopt;
            if (target) *target = *v;
            else o.hosts.push_back(*v);
        } else if (arg.rfind("-", 0) != 0 && o.action.empty()) {
            o.action = arg;
        } else {
            std::cerr << "sorvana-cli update: unexpected argument '" << args[i] << "'\n";
            return std::nullopt;
        }
    }
    if (o.action != "check" && o.action != "download") {
        std::cerr << (o.action.empty() ? std::string("sorvana-cli update: missing action\n")
                                       : "sorvana-cli update: unknown action '" + o.action + "'\n");
        return std::nullopt;
    }
    const bool foreign = o.base_url || o.public_key || o.ca_bundle || !o.hosts.empty();
    if (foreign && !o.data_dir) {
        std::cerr << "sorvana-cli update: --data-dir is required with --base-url, --public-key, --ca-bundle "
                     "or --official-host\n";
        return std::nullopt;
    }
    return o;
}

core::UpdateSetup setup_for(const Options& o) {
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

int run_update(const std::vector<std::string>& args) {
    if (std::find_if(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; }) !=
        args.end()) {
        std::cout << USAGE;
        return EXIT_OK;
    }
    auto options = parse(args);
    if (!options) {
        std::cerr << USAGE;
        return EXIT_USAGE;
    }
    try {
        core::UpdateService service = core::create_update_service(setup_for(*options));
        const core::UpdateDecision decision = service.check_startup();
        if (options->action == "check") {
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
            if (total > 0) std::fprintf(stderr, "\r%lld / %lld bytes", static_cast<long long>(bytes), static_cast<long long>(total));
            else std::fprintf(stderr, "\r%lld bytes", static_cast<long long>(bytes));
        });
        if (show) std::fprintf(stderr, "\n");
        std::cout << core::path_text(staging) << "\n";
        return EXIT_OK;
    } catch (const std::exception& e) {
        std::cerr << "sorvana-cli update: " << e.what() << "\n";
        return EXIT_FAILED;
    }
}

const CommandRegistration registration("update", "check for, download and verify a new version (check|download)",
                                       run_update);
}  // namespace

}  // namespace sorvana::cli
