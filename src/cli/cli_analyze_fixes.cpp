/*
 * Carries out or previews the tag and rename step for one analysed file and reports it as a single
 * line on standard error. Both entry points take the base name from base_stem and hand it to the
 * core with the same options, so the preview starts from the same inputs as the real run. Returned
 * text means failure and an empty optional means success; run_analyze turns the former into a
 * failing exit status.
 */
#include "cli/cli_analyze_fixes.h"

#include "core/metadata/auto_fix_plan.h"
#include "core/models/state_text.h"

#include "core/metadata/rename.h"

#include <iostream>

namespace sorvana::cli {

namespace {

std::string file_name(const std::filesystem::path& p) { return core::path_text(p.filename()); }

// Without a history, a name this pattern already made is recognised by its shape, so a second
// run does not stack key and tempo twice.
std::optional<std::string> base_stem(const core::TrackResult& result, const core::AutoFixOptions& fixes) {
    if (!fixes.pattern) return std::nullopt;
    try {
        return core::pattern_base_in_name(result, *fixes.pattern, fixes.zero_pad, fixes.key_format);
    } catch (const std::exception&) {
        return std::nullopt;  // the rename step reports why no name can be built
    }
}

}  // namespace

std::optional<std::string> print_planned_fixes(const core::TrackResult& result, const core::AutoFixOptions& fixes) {
    const core::AutoFixPlan plan = core::plan_auto_fix(result, fixes, base_stem(result, fixes));
    std::string line = "dry run: " + core::path_text(result.path) + ":";
    if (plan.tags) {
        line += " would write key " + plan.tags->key + ", BPM " + std::to_string(plan.tags->bpm) + ", energy " +
                std::to_string(plan.tags->energy) + " (as " + std::string(core::state_text(plan.tags->energy_target)) +
                ")";
    }
    if (plan.name) {
        // Each part brings its own leading space because the line so far ends in a colon; the
        // semicolon appears only when a tags part stands before it.
        line += std::string(plan.tags ? ";" : "") +
                (core::paths_equal(*plan.name, result.path) ? " name unchanged"
                                                             : " would rename to " + file_name(*plan.name));
    }
    // A plan may hold usable parts and an error together, so what could be planned is printed
    // before the refusal.
    if (!plan.error.empty()) line += std::string(plan.tags || plan.name ? ";" : "") + " cannot: " + plan.error;
    std::cerr << line << "\n";
    if (!plan.error.empty()) return plan.error;
    return std::nullopt;
}

std::optional<std::string> apply_fixes(core::TrackResult& result, const core::AutoFixOptions& fixes) {
    const std::optional<std::string> base = base_stem(result, fixes);
    const core::AutoFixOutcome outcome = core::auto_fix(result, fixes, base);
    if (!outcome.ok()) {
        std::cerr << file_name(outcome.old_path) << ": " << outcome.error_text() << "\n";
        return outcome.error_text();
    }
    std::string summary;
    if (outcome.tags_written) {
        summary = "tags written (energy as " + std::string(core::state_text(fixes.energy_target)) + ")";
    }
    // A checked rename need not change anything: checked without renamed() gives "name unchanged",
    // while an unchecked one adds nothing.
    if (outcome.rename_checked) {
        summary += std::string(summary.empty() ? "" : "; ") +
                   (outcome.renamed() ? "renamed to " + file_name(outcome.new_path) : "name unchanged");
    }
    std::cerr << file_name(outcome.old_path) << ": " << summary << "\n";
    return std::nullopt;
}

}  // namespace sorvana::cli
