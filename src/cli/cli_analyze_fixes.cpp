#include "cli/cli_analyze_fixes.h"

#include "core/models/state_text.h"

#include <iostream>

namespace sorvana::cli {

namespace {

std::string file_name(const std::filesystem::path& p) { return core::path_text(p.filename()); }

}  // namespace

std::optional<std::string> apply_fixes(core::TrackResult& result, const core::AutoFixOptions& fixes) {
    std::optional<std::string> base;
    if (fixes.pattern) {
        // Without a history, a name this pattern already made is recognised by its shape, so a
        // second run does not stack key and tempo twice.
        try {
            base = core::pattern_base_in_name(result, *fixes.pattern, fixes.zero_pad, fixes.key_format);
        } catch (const std::exception&) {
            // The rename step below reports why no name can be built.
        }
    }
    const core::AutoFixOutcome outcome = core::auto_fix(result, fixes, base);
    if (!outcome.ok()) {
        std::cerr << file_name(outcome.old_path) << ": " << outcome.error_text() << "\n";
        return outcome.error_text();
    }
    std::string summary;
    if (outcome.tags_written) {
        summary = "tags written (energy as " + std::string(core::state_text(fixes.energy_target)) + ")";
    }
    if (outcome.rename_checked) {
        summary += std::string(summary.empty() ? "" : "; ") +
                   (outcome.renamed() ? "renamed to " + file_name(outcome.new_path) : "name unchanged");
    }
    std::cerr << file_name(outcome.old_path) << ": " << summary << "\n";
    return std::nullopt;
}

}  // namespace sorvana::cli
