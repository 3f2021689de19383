/*
 * Fills the plan from the options auto_fix takes: tag values come straight from the analysis, the
 * name from build_renamed_path and then available_destination, and a name that cannot be built
 * sets the error but leaves the planned tags in place.
 */
#include "core/metadata/auto_fix_plan.h"

#include "core/metadata/metadata_internal.h"
#include "core/metadata/rename.h"
#include "core/models/user_error.h"
#include "core/models/user_messages.h"
#include "dsp/rounding.h"

namespace sorvana::core {

AutoFixPlan plan_auto_fix(const TrackResult& analyzed, const AutoFixOptions& options,
                          const std::optional<std::string>& base_stem) {
    AutoFixPlan plan;
    // BPM and energy are dereferenced below, so a track without results must end here, with
    // neither step planned.
    if (!analyzed.analyzed()) {
        plan.error = messages::NOT_ANALYSED;
        return plan;
    }
    if (options.write_tags) {
        plan.tags = AutoFixPlan::Tags{analyzed.camelot, dsp::round_to_int(*analyzed.bpm), *analyzed.energy,
                                      options.energy_target};
    }
    if (options.pattern) {
        try {
            const auto wished =
                build_renamed_path(analyzed, *options.pattern, options.zero_pad, base_stem, options.key_format);
            plan.name = detail::available_destination(wished, analyzed.path);
        } catch (const std::exception& e) {
            plan.error = e.what();
        }
    }
    return plan;
}

}  // namespace sorvana::core
