// Options of `sorvana-cli update check|download`: one table, read by the shared parser. Main
// thread only.
#pragma once

#include "cli/option_parser.h"

#include <optional>
#include <string>
#include <vector>

namespace sorvana::cli {

struct UpdateOptions {
    std::string action;  // "check" or "download"
    // A development service; each needs data_dir, so that the user's own state is never written
    // with foreign trust anchors.
    std::optional<std::string> base_url, public_key, ca_bundle, data_dir;
    std::vector<std::string> hosts;  // replaces the built-in official hosts when not empty
};

// The rows of `update`, bound to `options`.
std::vector<OptionSpec> update_option_table(UpdateOptions& options);

struct UpdateParse {
    UpdateOptions options;
    ParsedArguments arguments;  // help, or the usage error
};

UpdateParse parse_update_arguments(const std::vector<std::string>& args);

std::string update_usage();

}  // namespace sorvana::cli
