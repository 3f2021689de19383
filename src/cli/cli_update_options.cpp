#include "cli/cli_update_options.h"

namespace sorvana::cli {

namespace {

// A row that stores its value in `target`.
OptionSpec text_option(std::string name, std::string value_name, std::string help, std::optional<std::string>& target) {
    return {std::move(name), std::move(value_name), std::move(help),
            [&target](const std::string& v) -> std::optional<std::string> {
                target = v;
                return std::nullopt;
            }};
}

}  // namespace

std::vector<OptionSpec> update_option_table(UpdateOptions& o) {
    return {
        text_option("--base-url", "URL", "https endpoint instead of the built-in one", o.base_url),
        text_option("--public-key", "BASE64", "Ed25519 public key (32 bytes, standard Base64)", o.public_key),
        text_option("--ca-bundle", "FILE", "PEM certificates trusted instead of the bundled ones", o.ca_bundle),
        {"--official-host", "HOST[:PORT]", "host a package may come from (repeatable; replaces the built-in list)",
         [&o](const std::string& v) -> std::optional<std::string> {
             o.hosts.push_back(v);
             return std::nullopt;
         }},
        text_option("--data-dir", "DIR", "data directory instead of the per-user one", o.data_dir),
    };
}

UpdateParse parse_update_arguments(const std::vector<std::string>& args) {
    UpdateParse out;
    out.arguments = parse_arguments(update_option_table(out.options), args);
    std::string& error = out.arguments.error;
    if (!error.empty()) return out;
    const auto& operands = out.arguments.operands;
    const UpdateOptions& o = out.options;
    if (operands.empty()) {
        error = "missing action";
    } else if (operands.size() > 1) {
        error = "unexpected argument '" + operands[1] + "'";
    } else if (operands[0] != "check" && operands[0] != "download") {
        error = "unknown action '" + operands[0] + "'";
    } else if ((o.base_url || o.public_key || o.ca_bundle || !o.hosts.empty()) && !o.data_dir) {
        error = "--data-dir is required with --base-url, --public-key, --ca-bundle or --official-host";
    }
    if (error.empty()) out.options.action = operands[0];
    return out;
}

std::string update_usage() {
    UpdateOptions unused;
    return "Usage: sorvana-cli update check [OPTIONS]\n"
           "       sorvana-cli update download [OPTIONS]\n\n"
           "check     asks the update service for the signed policy and prints the decision as JSON;\n"
           "          the exit status is 1 when no verified policy (online or cached) was obtained\n"
           "download  downloads, verifies and unpacks the package the policy names and prints the\n"
           "          staging folder (it never starts the installer)\n\n"
           "Options for development services (each needs --data-dir, so that the user's own state is\n"
           "never written with foreign trust anchors):\n" +
           options_help(update_option_table(unused));
}

}  // namespace sorvana::cli
