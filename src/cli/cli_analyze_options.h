// Options of `sorvana-cli analyze`, parsed from one table. Other command families may add rows
// (and per-file finishing steps such as writing tags) with AnalyzeOptionRegistration in their
// own source file. Main thread only.
#pragma once

#include "core/models/track_result.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvana::cli {

enum class AnalyzeFormat { table, json, csv };

// Runs on the main thread for each analysed file, in input order, before its result is printed;
// returns an error text, or nothing when it succeeded. May change the record (a rename moves
// its path). A failing step marks the file as failed.
using AnalyzeFinisher = std::function<std::optional<std::string>(core::TrackResult& result)>;

struct AnalyzeOptions {
    std::vector<std::string> inputs;  // files and folders, as typed
    int jobs = 0;                     // 0: the recommended number of analysis workers
    AnalyzeFormat format = AnalyzeFormat::table;
    bool diagnostics = false;
    bool progress = true;  // on standard error, and only when it is a terminal
    bool help = false;
    std::vector<AnalyzeFinisher> finishers;
};

// One row of the table. `value_name` empty: a flag. `apply` returns an error text for a bad value.
struct AnalyzeOptionSpec {
    std::string name;  // "--jobs"
    std::string value_name;
    std::string help;
    std::function<std::optional<std::string>(AnalyzeOptions& options, const std::string& value)> apply;
};

std::vector<AnalyzeOptionSpec>& analyze_option_table();

struct AnalyzeOptionRegistration {
    explicit AnalyzeOptionRegistration(AnalyzeOptionSpec spec) { analyze_option_table().push_back(std::move(spec)); }
};

struct AnalyzeParse {
    AnalyzeOptions options;
    std::string error;  // non-empty: bad arguments
};

// Accepts "--name value", "--name=value" and "--" before inputs that begin with "-".
AnalyzeParse parse_analyze_arguments(const std::vector<std::string>& args);

std::string analyze_usage();

}  // namespace sorvana::cli
