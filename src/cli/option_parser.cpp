#include "cli/option_parser.h"

#include <algorithm>
#include <iostream>

namespace sorvana::cli {

namespace {

bool is_help(const std::string& arg) { return arg == "--help" || arg == "-h"; }

bool is_operand(const std::string& arg) { return arg.empty() || arg == "-" || arg[0] != '-'; }

}  // namespace

OptionSpec flag_option(std::string name, std::string help, bool& target, bool value) {
    return {std::move(name), "", std::move(help), [&target, value](const std::string&) -> std::optional<std::string> {
                target = value;
                return std::nullopt;
            }};
}

ParsedArguments parse_arguments(const std::vector<OptionSpec>& table, const std::vector<std::string>& args) {
    ParsedArguments out;
    const auto end_of_options = std::find(args.begin(), args.end(), "--");
    out.help = std::any_of(args.begin(), end_of_options, is_help);
    bool only_operands = false;
    for (std::size_t i = 0; i < args.size() && out.error.empty(); ++i) {
        const std::string& arg = args[i];
        if (only_operands || is_operand(arg)) {
            out.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_operands = true;
            continue;
        }
        if (is_help(arg)) continue;
        const auto eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const auto row = std::find_if(table.begin(), table.end(), [&](const OptionSpec& s) { return s.name == name; });
        if (row == table.end()) {
            out.error = "unknown option '" + name + "'";
            break;
        }
        std::string value;
        if (!row->value_name.empty()) {
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                out.error = name + " needs a value (" + row->value_name + ")";
                break;
            }
        } else if (eq != std::string::npos) {
            out.error = name + " takes no value";
            break;
        }
        if (auto refused = row->apply(value)) out.error = std::move(*refused);
    }
    return out;
}

std::string options_help(const std::vector<OptionSpec>& table) {
    std::string text;
    for (const auto& row : table) {
        std::string left = "  " + row.name + (row.value_name.empty() ? "" : " " + row.value_name);
        // At least two spaces before the help, which manual-page generators rely on.
        if (left.size() + 2 <= 26)
            left.resize(26, ' ');
        else
            left += "  ";
        text += left + row.help + "\n";
    }
    text += "  --help, -h              show this help\n";
    return text;
}

std::optional<int> usage_status(const ParsedArguments& parsed) {
    if (parsed.help) return EXIT_OK;
    if (!parsed.error.empty()) return EXIT_USAGE;
    return std::nullopt;
}

std::optional<int> report_usage(const std::string& command, const ParsedArguments& parsed, const std::string& usage) {
    const auto status = usage_status(parsed);
    if (!status) return std::nullopt;
    if (parsed.help) {
        std::cout << usage;
    } else {
        std::cerr << "sorvana-cli " << command << ": " << parsed.error << "\n"
                  << "Run 'sorvana-cli " << command << " --help' for the options.\n";
    }
    return status;
}

int report_no_audio_files(const std::string& command) {
    std::cerr << "sorvana-cli " << command << ": no audio files found\n";
    return EXIT_FAILED;
}

}  // namespace sorvana::cli
