// `analyze --write-tags` and `--rename`: after each file's analysis, the core's auto-fix writes
// its tags and then renames it after the pattern, as the window does. Main thread only.
#pragma once

#include "core/metadata/auto_fix.h"
#include "core/models/track_result.h"

#include <optional>
#include <string>

namespace sorvana::cli {

// Applies `fixes` to the analysed file and reports what was done (or why not) on standard error;
// the record carries the status and the error. Returns the error text when a step failed.
std::optional<std::string> apply_fixes(core::TrackResult& result, const core::AutoFixOptions& fixes);

// --dry-run: prints on standard error (beside the results, as apply_fixes does) what it would change ("would write …",
// "would rename to …"); touches nothing. Returns the error text when a step cannot be planned.
std::optional<std::string> print_planned_fixes(const core::TrackResult& result, const core::AutoFixOptions& fixes);

}  // namespace sorvana::cli
