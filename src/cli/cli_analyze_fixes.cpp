// `analyze --write-tags [--energy-target T]` and `analyze --rename N [--zero-pad]
// [--key-format F]`: after each file's analysis, the core's auto-fix writes its tags and then
// renames it after the pattern, as the window does; each file is reported on standard error.
// Main thread only (the finishing steps run there).
#include "cli/cli_analyze_options.h"
#include "core/metadata/auto_fix.h"
#include "core/metadata/rename.h"
#include "core/models/user_error.h"

#include <charconv>
#include <iostream>

namespace sorvana::cli {

namespace {

namespace fs = std::filesystem;

struct FixSettings {
    bool write_tags = false;
    core::EnergyTarget energy_target = core::EnergyTarget::Energy;
    std::optional<int> pattern;  // index into core::PATTERNS
    bool zero_pad = false;
    core::KeyFormat key_format = core::KeyFormat::Camelot;
};

std::string file_name(const fs::path& p) { return core::path_text(p.filename()); }

// Reports what was done (or why not) on standard error; the record carries status and error.
std::optional<std::string> apply_fixes(core::TrackResult& result, const FixSettings& s) {
    if (!s.write_tags && !s.pattern) return std::nullopt;
    core::AutoFixOptions options;
    options.write_tags = s.write_tags;
    options.energy_target = s.energy_target;
    options.zero_pad = s.zero_pad;
    options.key_format = s.key_format;
    std::optional<std::string> base;
    if (s.pattern) {
        options.pattern = std::string(core::PATTERNS[*s.pattern].label);
        // Without a history, a name this pattern already made is recognised by its shape, so a
        // second run does not stack key and tempo twice.
        try {
            base = core::pattern_base_in_name(result, *options.pattern, s.zero_pad, s.key_format);
        } catch (const std::exception&) {
            // The rename step below reports why no name can be built.
        }
    }
    const core::AutoFixOutcome outcome = core::auto_fix(result, options, base);
    if (!outcome.ok()) {
        std::cerr << file_name(outcome.old_path) << ": " << outcome.error_text() << "\n";
        return outcome.error_text();
    }
    std::string summary;
    if (outcome.tags_written) summary = "tags written (energy as " + std::string(core::state_text(s.energy_target)) + ")";
    if (outcome.rename_checked) {
        summary += std::string(summary.empty() ? "" : "; ") +
                   (outcome.renamed() ? "renamed to " + file_name(outcome.new_path) : "name unchanged");
    }
    std::cerr << file_name(outcome.old_path) << ": " << summary << "\n";
    return std::nullopt;
}

// The settings of the run being parsed; one finisher per parsed option set applies them.
FixSettings& settings_for(AnalyzeOptions& options) {
    static FixSettings settings;
    static const AnalyzeOptions* attached = nullptr;
    if (attached != &options) {
        attached = &options;
        settings = FixSettings{};
        options.finishers.push_back([](core::TrackResult& result) -> std::optional<std::string> {
            return apply_fixes(result, settings);
        });
    }
    return settings;
}

using Apply = std::function<std::optional<std::string>(AnalyzeOptions&, const std::string&)>;

const AnalyzeOptionRegistration write_tags_option({
    "--write-tags", "", "write key, BPM and energy into each analysed file's tags",
    Apply([](AnalyzeOptions& o, const std::string&) -> std::optional<std::string> {
        settings_for(o).write_tags = true;
        return std::nullopt;
    })});

const AnalyzeOptionRegistration energy_target_option({
    "--energy-target", "energy|comment|artist|label", "where --write-tags puts the energy (default: energy)",
    Apply([](AnalyzeOptions& o, const std::string& v) -> std::optional<std::string> {
        const auto target = core::state_from_text<core::EnergyTarget>(v);
        if (!target) return "--energy-target must be energy, comment, artist or label, not '" + v + "'";
        settings_for(o).energy_target = *target;
        return std::nullopt;
    })});

std::string rename_help() {
    std::string text = "after the tags, rename each file after a pattern (an occupied name gets \" (2)\"):";
    for (std::size_t i = 0; i < core::PATTERNS.size(); ++i) {
        text += "\n" + std::string(28, ' ') + std::to_string(i + 1) + "  " + std::string(core::PATTERNS[i].label);
    }
    return text;
}

const AnalyzeOptionRegistration rename_option({
    "--rename", "PATTERN_NUMBER", rename_help(),
    Apply([](AnalyzeOptions& o, const std::string& v) -> std::optional<std::string> {
        int n = 0;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (ec != std::errc() || end != v.data() + v.size() || n < 1 || n > static_cast<int>(core::PATTERNS.size())) {
            return "--rename needs a pattern number from 1 to 11, not '" + v + "'";
        }
        settings_for(o).pattern = n - 1;
        return std::nullopt;
    })});

const AnalyzeOptionRegistration zero_pad_option({
    "--zero-pad", "", "with --rename: two-digit Camelot numbers (05A)",
    Apply([](AnalyzeOptions& o, const std::string&) -> std::optional<std::string> {
        settings_for(o).zero_pad = true;
        return std::nullopt;
    })});

const AnalyzeOptionRegistration key_format_option({
    "--key-format", "camelot|musical", "with --rename: the key as Camelot code or key name (default: camelot)",
    Apply([](AnalyzeOptions& o, const std::string& v) -> std::optional<std::string> {
        if (v != "camelot" && v != "musical") return "--key-format must be camelot or musical, not '" + v + "'";
        settings_for(o).key_format = core::key_format_from_text(v);
        return std::nullopt;
    })});

}  // namespace

}  // namespace sorvana::cli
