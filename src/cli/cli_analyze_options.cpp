/*
 * Defines the options of the analyze command as a table of rows, each with its name, value hint,
 * help text and a handler that writes straight into an AnalyzeOptions. The same table drives both
 * parsing and the usage text, so the two cannot list different options. Parsing runs in two
 * stages: handlers judge one value at a time, then parse_analyze_arguments checks combinations
 * once every option has been read, which makes the order on the command line irrelevant. A handler
 * returns the refusal text, or an empty optional to accept.
 */
#include "cli/cli_analyze_options.h"

#include "core/metadata/rename.h"
#include "core/models/state_text.h"
#include "core/text/audio_paths.h"

#include <charconv>

namespace sorvana::cli {

namespace {

using Refusal = std::optional<std::string>;

// A whole number from `low` to `high`, all of the text.
std::optional<int> whole_number(const std::string& text, int low, int high) {
    // from_chars skips no blanks and takes no plus sign, and it reports empty or overflowing text
    // through ec. The end check refuses trailing characters: "8x" parses as 8 but stops one
    // character early, so it is rejected.
    int n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n < low || n > high) return std::nullopt;
    return n;
}

// Builds the list from BPM_RANGE_CHOICES so that a new choice appears in both the help and the
// refusal; the caller picks "|" for the first and ", " for the second.
std::string bpm_range_names(const std::string& separator) {
    std::string text;
    for (core::BpmRangeChoice choice : core::BPM_RANGE_CHOICES) {
        if (!text.empty()) text += separator;
        text += core::state_text(choice);
    }
    return text;
}

std::string rename_help() {
    std::string text = "after the tags, rename each file after a pattern (an occupied name gets \" (2)\"):";
    for (std::size_t i = 0; i < core::PATTERNS.size(); ++i) {
        // The 28 spaces indent the pattern lines under the help text. Numbers start at 1 and
        // follow the order of PATTERNS, which is the order the --rename handler indexes, so
        // reordering that array changes what a typed number means.
        text += "\n" + std::string(28, ' ') + std::to_string(i + 1) + "  " + std::string(core::PATTERNS[i].label);
    }
    return text;
}

}  // namespace

// The handlers keep a reference to `o`, so the options object must outlive the returned table and
// must not be moved while the table is in use.
std::vector<OptionSpec> analyze_option_table(AnalyzeOptions& o) {
    // Captured by value in the --rename handler, because this local is gone by the time the
    // handler runs.
    const int pattern_count = static_cast<int>(core::PATTERNS.size());
    return {
        {"--jobs", "N", "files analysed at once (default: the recommended number for this machine)",
         [&o](const std::string& v) -> Refusal {
             // Zero is refused here since a job count of 0 in the options stands for "not given",
             // which makes run_analyze choose the number itself.
             const auto n = whole_number(v, 1, 64);
             if (!n) return "--jobs needs a whole number from 1 to 64, not '" + v + "'";
             o.jobs = *n;
             return std::nullopt;
         }},
        {"--format", "table|json|csv", "output format (default: table)",
         [&o](const std::string& v) -> Refusal {
             if (v == "table")
                 o.format = AnalyzeFormat::table;
             else if (v == "json")
                 o.format = AnalyzeFormat::json;
             else if (v == "csv")
                 o.format = AnalyzeFormat::csv;
             else
                 return "--format must be table, json or csv, not '" + v + "'";
             return std::nullopt;
         }},
        flag_option("--diagnostics", "with --format json: add the diagnostics record of each file", o.diagnostics),
        {"--bpm-range", bpm_range_names("|"),
         "the BPM band the tempo's octave is chosen in (default: 70-180, preferring about 120)",
         [&o](const std::string& v) -> Refusal {
             // The accepted words are those state_from_text knows for this type; an unknown one
             // yields no value and leaves the earlier setting untouched.
             const auto choice = core::state_from_text<core::BpmRangeChoice>(v);
             if (!choice) return "--bpm-range must be " + bpm_range_names(", ") + ", not '" + v + "'";
             o.bpm_range = *choice;
             return std::nullopt;
         }},
        flag_option("--bom", "with --format csv: a UTF-8 byte-order mark and CR LF line ends (for spreadsheets)",
                    o.bom),
        flag_option("--no-progress", "never draw the progress bar", o.progress, false),
        flag_option("--write-tags", "write key, BPM and energy into each analysed file's tags", o.fixes.write_tags),
        flag_option("--serato-grid", "with --write-tags: also write the beat grid as Serato's BeatGrid tag",
                    o.fixes.serato_grid),
        {"--energy-target", "energy|comment|artist|label", "where --write-tags puts the energy (default: energy)",
         [&o](const std::string& v) -> Refusal {
             const auto target = core::state_from_text<core::EnergyTarget>(v);
             if (!target) return "--energy-target must be energy, comment, artist or label, not '" + v + "'";
             o.fixes.energy_target = *target;
             return std::nullopt;
         }},
        {"--key-tag", "camelot|open-key|musical",
         "with --write-tags: the key tag as Camelot (8A), Open Key (1m)\n"
         "                          or musical (Am, F#) (default: camelot)",
         [&o](const std::string& v) -> Refusal {
             const auto notation = core::state_from_text<core::TagKeyNotation>(v);
             if (!notation) return "--key-tag must be camelot, open-key or musical, not '" + v + "'";
             o.fixes.tag_style.key_notation = *notation;
             return std::nullopt;
         }},
        flag_option("--bpm-decimals",
                    "with --write-tags: also the BPM with two decimals where the field is free text (Vorbis BPM,\n"
                    "                          MP4 freeform BPM, ID3 TXXX:BPM beside the whole-number TBPM)",
                    o.fixes.tag_style.bpm_decimals),
        flag_option("--energy-main-comment",
                    "with --energy-target comment: the marker goes in front of the main ID3 comment, which DJ\n"
                    "                          programs show, instead of a comment frame of its own",
                    o.fixes.tag_style.energy_in_main_comment),
        {"--rename", "PATTERN_NUMBER", rename_help(),
         [&o, pattern_count](const std::string& v) -> Refusal {
             const auto n = whole_number(v, 1, pattern_count);
             if (!n)
                 return "--rename needs a pattern number from 1 to " + std::to_string(pattern_count) + ", not '" + v +
                        "'";
             // Typed numbers start at 1 and the array at 0, so "3" selects PATTERNS[2];
             // whole_number has already kept the index within bounds. Storing a label is also what
             // makes fixes_wanted() true for a rename.
             o.fixes.pattern = std::string(core::PATTERNS[static_cast<std::size_t>(*n - 1)].label);
             return std::nullopt;
         }},
        flag_option("--dry-run", "with --write-tags/--rename: print what would change and change nothing",
                    o.dry_run),
        flag_option("--zero-pad", "with --rename: two-digit Camelot numbers (05A)", o.fixes.zero_pad),
        {"--key-format", "camelot|musical", "with --rename: the key as Camelot code or key name (default: camelot)",
         [&o](const std::string& v) -> Refusal {
             // Checked by hand first, because the result of key_format_from_text is stored
             // directly and leaves no place to refuse a wrong word.
             if (v != "camelot" && v != "musical") return "--key-format must be camelot or musical, not '" + v + "'";
             o.fixes.key_format = core::key_format_from_text(v);
             return std::nullopt;
         }},
    };
}

AnalyzeParse parse_analyze_arguments(const std::vector<std::string>& args) {
    AnalyzeParse out;
    // The table is a temporary bound to out.options and ends with this statement, so no handler is
    // left holding a reference when `out` is returned.
    out.arguments = parse_arguments(analyze_option_table(out.options), args);
    out.options.inputs = out.arguments.operands;
    // A reference, so the messages assigned below land in the returned arguments, where
    // run_analyze looks for them through report_usage.
    std::string& error = out.arguments.error;
    // A parser error wins: the options may be half filled at this point, and judging combinations
    // on them could hide the real cause.
    if (!error.empty()) return out;
    // The chain reports just the first broken rule. Both --diagnostics and --bom tie themselves to
    // one format, so giving the two together fails whichever format is chosen.
    if (out.options.inputs.empty()) {
        error = "no files or folders given";
    } else if (out.options.diagnostics && out.options.format != AnalyzeFormat::json) {
        error = "--diagnostics needs --format json";
    } else if (out.options.bom && out.options.format != AnalyzeFormat::csv) {
        error = "--bom needs --format csv";
    } else if (out.options.dry_run && !out.options.fixes_wanted()) {
        error = "--dry-run needs --write-tags or --rename";
    } else if (out.options.fixes.serato_grid && !out.options.fixes.write_tags) {
        error = "--serato-grid needs --write-tags";
    } else if (!(out.options.fixes.tag_style == core::TagStyle{}) && !out.options.fixes.write_tags) {
        // Compares the whole style with a default one instead of tracking which options were
        // typed, so a style option that merely repeats its default passes without --write-tags.
        error = "--key-tag, --bpm-decimals and --energy-main-comment need --write-tags";
    }
    return out;
}

std::string analyze_usage() {
    // The rows need an object to bind to even when just their help text is wanted.
    AnalyzeOptions unused;
    return "Usage: sorvana-cli analyze [OPTIONS] PATH...\n\n"
           "Analyses audio files (tempo, key, energy). Folders are searched at any depth for\n" +
           core::audio_extension_list() +
           " files.\nResults are written to standard output in input order as files finish.\n\n"
           "Options:\n" +
           options_help(analyze_option_table(unused)) +
           "\nExit status: 0 when every file was analysed, 1 when any failed, 2 for bad arguments.\n";
}

}  // namespace sorvana::cli
