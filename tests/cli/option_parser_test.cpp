// The commands' option tables read by the shared parser: argument lists in, the options they
// set, the exit status parsing decides and its message out.
#include "cli/option_parser.h"
#include "core/metadata/rename.h"
#include "cli/cli_analyze_options.h"
#include "cli/cli_update_options.h"

#include <gtest/gtest.h>

namespace sorvana::cli {
namespace {

// A case gives a parser an argument list and compares one line of text that stands for the
// outcome. check_cases calls the parser and lets the expected status decide what is compared: the
// options put into words by the described overload for their type, the error message, or the help
// flag. The two tables of cases share that checker and differ only in the parser they pass. The
// last test goes the other way, from the option tables to the usage texts that must name their
// rows.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    // The comma goes in once out holds text, so an empty item shows only after another one: {"-",
    // ""} gives [-,] while {"", "a"} would give [a].
    for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
    return "[" + out + "]";
}

// Every option of `analyze` in one line, so a case states what it expects at a glance.
std::string described(const AnalyzeOptions& o) {
    // Indexed by the numeric value of o.format, so the order here must follow the enum's. A format
    // added to the enum without a name here would read past the end of the array.
    const char* formats[] = {"table", "json", "csv"};
    // Inputs, job count and format are printed even when left at their defaults; a flag adds a
    // word only when it differs from its default. Progress is on by default, so it is its absence
    // that shows, as quiet. The 0 in jobs=0 is what the field holds when --jobs is not given.
    std::string text = joined(o.inputs) + " jobs=" + std::to_string(o.jobs) + " " +
                       formats[static_cast<int>(o.format)] + (o.diagnostics ? " diagnostics" : "") + (o.bom ? " bom" : "") +
                       (o.progress ? "" : " quiet");
    // The default range is left out, which is why --bpm-range=70-180 expects a line without bpm=:
    // it names the default outright, while 100-200 prints bpm=100-200.
    if (o.bpm_range != core::BpmRangeChoice::Default) text += " bpm=" + std::string(core::state_text(o.bpm_range));
    // These settings print only when tags are written, so a row without --write-tags cannot see a
    // wrong value in them. What the parser refuses without --write-tags is checked by its error
    // text instead.
    if (o.fixes.write_tags) {
        const core::TagStyle& style = o.fixes.tag_style;
        text += " tags=" + std::string(core::state_text(o.fixes.energy_target)) + " key=" +
                std::string(core::state_text(style.key_notation)) + (style.bpm_decimals ? " decimals" : "") +
                (style.energy_in_main_comment ? " main-comment" : "");
    }
    // The option holds the pattern's text, not the number typed: --rename 2 shows the label of
    // PATTERNS[1]. Padding and key format print along with it and stay unseen without a rename.
    if (o.fixes.pattern) {
        text += " rename='" + *o.fixes.pattern + "'" + (o.fixes.zero_pad ? " padded" : "") + " " +
                std::string(core::state_text(o.fixes.key_format));
    }
    return text;
}

// The action comes first, then the settings that hold a value, in this fixed order whatever the
// order of the arguments. The row that ends in "check" therefore still expects a line that starts
// with it.
std::string described(const UpdateOptions& o) {
    std::string text = o.action;
    if (o.base_url) text += " url=" + *o.base_url;
    if (o.public_key) text += " key=" + *o.public_key;
    if (o.ca_bundle) text += " ca=" + *o.ca_bundle;
    if (o.data_dir) text += " data=" + *o.data_dir;
    // A list, because --official-host may be given more than once; the entries keep the order of
    // the arguments, as [a,b:8443] shows.
    if (!o.hosts.empty()) text += " hosts=" + joined(o.hosts);
    return text;
}

// One row of a table. With EXIT_OK the text in expected is not compared at all, so the help rows
// leave it empty.
struct Case {
    // What follows the command's name: neither the program nor the word analyze is in the list, or
    // it would be counted as an input.
    std::vector<std::string> args;
    std::optional<int> status;  // none: the command goes on
    std::string expected;       // the options described, or the usage error
};

// A template because the two parsers return different types. Parse must give a result with
// arguments and options, and a described overload must exist for the type of those options.
template <class Parse>
void check_cases(const std::vector<Case>& cases, Parse parse) {
    for (const auto& c : cases) {
        // Names the argument list in a failure message, since the rows of a table share the same
        // check lines.
        SCOPED_TRACE(joined(c.args));
        const auto parsed = parse(c.args);
        // An EXPECT, so a wrong status does not stop the remaining rows. The branch below follows
        // the status expected, not the one returned.
        EXPECT_EQ(usage_status(parsed.arguments), c.status);
        if (!c.status)
            EXPECT_EQ(described(parsed.options), c.expected);
        else if (*c.status == EXIT_USAGE)
            EXPECT_EQ(parsed.arguments.error, c.expected);
        else
            EXPECT_TRUE(parsed.arguments.help);
    }
}

// Covers both spellings of a value, --jobs 3 and --jobs=64, and options before or after the
// inputs. After -- even --help is an input, and so are a lone - and an empty argument. Help wins
// over mistakes on either side of it: both --bogus a --help and --jobs=0 -h end in EXIT_OK.
TEST(OptionParser, AnalyzeArguments) {
    // Pattern numbers start at 1 on the command line, so 2 is index 1. Reading the label from the
    // table keeps the rows right when its wording changes.
    const std::string pattern_2 = std::string(core::PATTERNS[1].label);
    // Refusal rows pin the whole message, including the allowed values, so a pattern or a choice
    // added to the program changes the text expected here: --rename 12 is answered with 1 to 11.
    check_cases(
        {
            {{"a.wav"}, std::nullopt, "[a.wav] jobs=0 table"},
            {{"--jobs", "3", "a.wav", "b"}, std::nullopt, "[a.wav,b] jobs=3 table"},
            {{"a.wav", "--jobs=64", "--format=csv", "--no-progress"}, std::nullopt, "[a.wav] jobs=64 csv quiet"},
            {{"--format", "json", "--diagnostics", "a"}, std::nullopt, "[a] jobs=0 json diagnostics"},
            {{"--bom", "--format=csv", "a"}, std::nullopt, "[a] jobs=0 csv bom"},
            {{"--", "--help", "-x.wav"}, std::nullopt, "[--help,-x.wav] jobs=0 table"},
            {{"-", ""}, std::nullopt, "[-,] jobs=0 table"},
            {{"--write-tags", "a"}, std::nullopt, "[a] jobs=0 table tags=energy key=camelot"},
            {{"--write-tags", "--energy-target", "comment", "--rename", "2", "--zero-pad", "--key-format=musical", "a"},
             std::nullopt,
             "[a] jobs=0 table tags=comment key=camelot rename='" + pattern_2 + "' padded musical"},
            {{"--write-tags", "--key-tag=open-key", "--bpm-decimals", "--energy-main-comment", "a"},
             std::nullopt,
             "[a] jobs=0 table tags=energy key=open-key decimals main-comment"},
            {{"--write-tags", "--key-tag", "musical", "a"}, std::nullopt, "[a] jobs=0 table tags=energy key=musical"},
            {{"--key-tag", "open", "--write-tags", "a"},
             EXIT_USAGE,
             "--key-tag must be camelot, open-key or musical, not 'open'"},
            {{"--bpm-decimals", "a"},
             EXIT_USAGE,
             "--key-tag, --bpm-decimals and --energy-main-comment need --write-tags"},
            {{"--rename=2", "a"}, std::nullopt, "[a] jobs=0 table rename='" + pattern_2 + "' camelot"},
            {{"--bpm-range", "100-200", "a"}, std::nullopt, "[a] jobs=0 table bpm=100-200"},
            {{"--bpm-range=70-180", "a"}, std::nullopt, "[a] jobs=0 table"},
            {{"--bpm-range", "60-120", "a"},
             EXIT_USAGE,
             "--bpm-range must be 70-180, 70-140, 88-175, 100-200, not '60-120'"},
            {{"a", "--help"}, EXIT_OK, ""},
            {{"-h"}, EXIT_OK, ""},
            {{"--bogus", "a", "--help"}, EXIT_OK, ""},
            {{"--jobs=0", "-h"}, EXIT_OK, ""},
            {{}, EXIT_USAGE, "no files or folders given"},
            {{"--bogus=1", "a"}, EXIT_USAGE, "unknown option '--bogus'"},
            {{"-j", "2", "a"}, EXIT_USAGE, "unknown option '-j'"},
            {{"a", "--jobs"}, EXIT_USAGE, "--jobs needs a value (N)"},
            {{"--jobs", "0", "a"}, EXIT_USAGE, "--jobs needs a whole number from 1 to 64, not '0'"},
            {{"--jobs=2x", "a"}, EXIT_USAGE, "--jobs needs a whole number from 1 to 64, not '2x'"},
            {{"--format", "xml", "a"}, EXIT_USAGE, "--format must be table, json or csv, not 'xml'"},
            {{"--no-progress=yes", "a"}, EXIT_USAGE, "--no-progress takes no value"},
            {{"--diagnostics", "a"}, EXIT_USAGE, "--diagnostics needs --format json"},
            {{"--bom", "--format", "json", "a"}, EXIT_USAGE, "--bom needs --format csv"},
            {{"--serato-grid", "a"}, EXIT_USAGE, "--serato-grid needs --write-tags"},
            {{"--rename", "12", "a"}, EXIT_USAGE, "--rename needs a pattern number from 1 to 11, not '12'"},
            {{"--energy-target", "genre", "a"},
             EXIT_USAGE,
             "--energy-target must be energy, comment, artist or label, not 'genre'"},
            {{"--key-format", "open", "a"}, EXIT_USAGE, "--key-format must be camelot or musical, not 'open'"},
        },
        parse_analyze_arguments);
}

// Exactly one action is needed, before or after the options; none, an unknown one and a second one
// each have their own message. A plain check needs no --data-dir, but check with --official-host
// does.
TEST(OptionParser, UpdateArguments) {
    check_cases(
        {
            {{"check"}, std::nullopt, "check"},
            {{"download", "--data-dir", "d", "--official-host", "a", "--official-host=b:8443"},
             std::nullopt,
             "download data=d hosts=[a,b:8443]"},
            {{"--base-url=https://h", "--public-key", "K", "--ca-bundle", "c.pem", "--data-dir=d", "check"},
             std::nullopt,
             "check url=https://h key=K ca=c.pem data=d"},
            {{"--help"}, EXIT_OK, ""},
            {{"download", "-h", "--bogus"}, EXIT_OK, ""},
            {{}, EXIT_USAGE, "missing action"},
            {{"install"}, EXIT_USAGE, "unknown action 'install'"},
            {{"check", "download"}, EXIT_USAGE, "unexpected argument 'download'"},
            {{"check", "--bogus"}, EXIT_USAGE, "unknown option '--bogus'"},
            {{"check", "--base-url"}, EXIT_USAGE, "--base-url needs a value (URL)"},
            {{"check", "--official-host", "h"},
             EXIT_USAGE,
             "--data-dir is required with --base-url, --public-key, --ca-bundle or --official-host"},
        },
        parse_update_arguments);
}

// Keeps the help from drifting away from the option tables: a row whose name is missing in the
// usage text fails here and is named in the message.
TEST(OptionParser, UsageListsEveryRowAndTheOneSuffixList) {
    // The table function takes an options object. A default one will do, as only the names of the
    // rows are read.
    AnalyzeOptions analyze;
    const std::string analyze_text = analyze_usage();
    for (const auto& row : analyze_option_table(analyze))
        EXPECT_NE(analyze_text.find(row.name), std::string::npos) << row.name;
    // Fixes the first three suffixes' order and spacing as a sample of the list; the rest of it
    // stays free to grow.
    EXPECT_NE(analyze_text.find(".wav .wave .flac"), std::string::npos) << analyze_text;
    UpdateOptions update;
    const std::string update_text = update_usage();
    for (const auto& row : update_option_table(update))
        EXPECT_NE(update_text.find(row.name), std::string::npos) << row.name;
    EXPECT_NE(update_text.find("--help, -h"), std::string::npos);
}

}  // namespace
}  // namespace sorvana::cli
