#include "cli/cli_analyze_options.h"

#include <charconv>

namespace sorvana::cli {

namespace {

std::vector<AnalyzeOptionSpec> built_in_options() {
    return {
        {"--jobs", "N", "files analysed at once (default: the recommended number for this machine)",
         [](AnalyzeOptions& o, const std::string& v) -> std::optional<std::string> {
             int n = 0;
             auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
             if (ec != std::errc() || end != v.data() + v.size() || n < 1 || n > 64) {
                 return "--jobs needs a whole number from 1 to 64, not '" + v + "'";
             }
             o.jobs = n;
             return std::nullopt;
         }},
        {"--format", "table|json|csv", "output format (default: table)",
         [](AnalyzeOptions& o, const std::string& v) -> std::optional<std::string> {
             if (v == "table") o.format = AnalyzeFormat::table;
             else if (v == "json") o.format = AnalyzeFormat::json;
             else if (v == "csv") o.format = AnalyzeFormat::csv;
             else return "--format must be table, json or csv, not '" + v + "'";
             return std::nullopt;
         }},
        {"--diagnostics", "", "with --format json: add the diagnostics record of each file",
         [](AnalyzeOptions& o, const std::string&) -> std::optional<std::string> {
             o.diagnostics = true;
             return std::nullopt;
         }},
        {"--no-progress", "", "never draw the progress bar",
         [](AnalyzeOptions& o, const std::string&) -> std::optional<std::string> {
             o.progress = false;
             return std::nullopt;
         }},
        {"--help", "", "show this help",
         [](AnalyzeOptions& o, const std::string&) -> std::optional<std::string> {
             o.help = true;
             return std::nullopt;
         }},
    };
}

const AnalyzeOptionSpec* find_option(const std::string& name) {
    for (const auto& spec : analyze_option_table()) {
        if (spec.name == name) return &spec;
    }
    return nullptr;
}

}  // namespace

std::vector<AnalyzeOptionSpec>& analyze_option_table() {
    static std::vector<AnalyzeOptionSpec> table = built_in_options();
    return table;
}

AnalyzeParse parse_analyze_arguments(const std::vector<std::string>& args) {
    AnalyzeParse out;
    bool only_inputs = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (only_inputs || arg == "-" || arg.empty() || arg[0] != '-') {
            out.options.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_inputs = true;
            continue;
        }
        if (arg == "-h") {
            out.options.help = true;
            continue;
        }
        const auto eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const AnalyzeOptionSpec* spec = find_option(name);
        if (spec == nullptr) {
            out.error = "unknown option '" + name + "'";
            return out;
        }
        std::string value;
        if (!spec->value_name.empty()) {
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                out.error = name + " needs a value (" + spec->value_name + ")";
                return out;
            }
        } else if (eq != std::string::npos) {
            out.error = name + " takes no value";
            return out;
        }
        if (auto problem = spec->apply(out.options, value)) {
            out.error = *problem;
            return out;
        }
    }
    if (out.options.help) return out;
    if (out.options.inputs.empty()) {
        out.error = "no files or folders given";
    } else if (out.options.diagnostics && out.options.format != AnalyzeFormat::json) {
        out.error = "--diagnostics needs --format json";
    }
    return out;
}

std::string analyze_usage() {
    std::string text =
        "Usage: sorvana-cli analyze [OPTIONS] PATH...\n\n"
        "Analyses audio files (tempo, key, energy). Folders are searched at any depth for\n"
        ".aac .aif .aiff .flac .m4a .mp3 .mp4 .oga .ogg .opus .wav files. Results are written to\n"
        "standard output in input order as files finish.\n\n"
        "Options:\n";
    for (const auto& spec : analyze_option_table()) {
        std::string left = "  " + spec.name + (spec.value_name.empty() ? "" : " " + spec.value_name);
        if (left.size() < 26) left.resize(26, ' ');
        else left += "  ";
        text += left + spec.help + "\n";
    }
    text +=
        "\nExit status: 0 when every file was analysed, 1 when any failed, 2 for bad arguments.\n";
    return text;
}

}  // namespace sorvana::cli
