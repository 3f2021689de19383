// Options of `sorvana-cli analyze`: one table, read by the shared parser. Main thread only.
#pragma once

#include "cli/option_parser.h"
#include "core/analyzer/bpm_range.h"
#include "core/metadata/auto_fix.h"

#include <string>
#include <vector>

namespace sorvana::cli {

enum class AnalyzeFormat { table, json, csv };

struct AnalyzeOptions {
    std::vector<std::string> inputs;  // files and folders, as typed
    int jobs = 0;                     // 0: the recommended number of analysis workers
    AnalyzeFormat format = AnalyzeFormat::table;
    bool diagnostics = false;
    core::BpmRangeChoice bpm_range = core::BpmRangeChoice::Default;
    bool bom = false;  // CSV for spreadsheets: a UTF-8 byte-order mark and CR LF line ends
    bool progress = true;  // on standard error, and only when it is a terminal
    // --write-tags and --rename: what the core's auto-fix does after each file's analysis.
    core::AutoFixOptions fixes = [] {
        core::AutoFixOptions none;
        none.write_tags = false;
        return none;
    }();
    bool dry_run = false;  // --dry-run: print what --write-tags/--rename would change, change nothing
    bool fixes_wanted() const { return fixes.write_tags || fixes.pattern.has_value(); }
};

// The rows of `analyze`, bound to `options`.
std::vector<OptionSpec> analyze_option_table(AnalyzeOptions& options);

struct AnalyzeParse {
    AnalyzeOptions options;
    ParsedArguments arguments;  // help, or the usage error
};

AnalyzeParse parse_analyze_arguments(const std::vector<std::string>& args);

std::string analyze_usage();

}  // namespace sorvana::cli
