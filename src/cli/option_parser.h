// The one argument parser of sorvana-cli's commands: each command describes its options as a
// table of rows, and every command accepts them the same way ("--name value", "--name=value",
// "--help"/"-h" anywhere, "--" before operands that begin with "-"). Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvana::cli {

// Exit statuses shared by every command.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// One row of a command's option table, bound to the options it fills.
struct OptionSpec {
    std::string name;        // "--jobs"
    std::string value_name;  // "N"; empty for a flag
    std::string help;
    // Stores the value (empty for a flag); returns the reason a value is refused.
    std::function<std::optional<std::string>(const std::string& value)> apply;
};

// A row without a value that sets `target` to `value`.
OptionSpec flag_option(std::string name, std::string help, bool& target, bool value = true);

struct ParsedArguments {
    std::vector<std::string> operands;  // files, folders or actions, in order
    bool help = false;
    std::string error;  // the first usage error, worded for the user; empty when none
};

// Applies the rows the arguments name, in order, and stops at the first usage error (an unknown
// option, a missing or refused value). "--help" or "-h" anywhere before "--" asks for the help,
// which wins over any usage error. A lone "-" and an empty argument are operands.
ParsedArguments parse_arguments(const std::vector<OptionSpec>& table, const std::vector<std::string>& args);

// The "Options:" lines of a usage text, one per row with its value name and help.
std::string options_help(const std::vector<OptionSpec>& table);

// What parsing decided: EXIT_OK for the help, EXIT_USAGE for an error, nothing when the command
// should go on.
std::optional<int> usage_status(const ParsedArguments& parsed);

// usage_status(), after printing the usage text (help, on standard output) or the error and a
// pointer to the help (on standard error).
std::optional<int> report_usage(const std::string& command, const ParsedArguments& parsed, const std::string& usage);

// The one rule of every command for paths that name no audio file at all (an empty folder, a
// folder named like a track): the message on standard error, and EXIT_FAILED.
int report_no_audio_files(const std::string& command);

}  // namespace sorvana::cli
