// What an auto-fix would do to one analysed file, worked out without touching it: the analysis
// texts its tags would get and the name it would take. For dry runs. Reads the folder only (to
// find the free " (n)" name); any thread.
#pragma once

#include "core/metadata/auto_fix.h"

#include <filesystem>
#include <optional>
#include <string>

namespace sorvana::core {

struct AutoFixPlan {
    struct Tags {
        std::string key;     // Camelot code
        long long bpm = 0;   // as written (whole number)
        int energy = 0;
        EnergyTarget energy_target = EnergyTarget::Energy;
    };
    std::optional<Tags> tags;                   // with write_tags
    std::optional<std::filesystem::path> name;  // with a pattern: the path it would have
    std::string error;                          // why a step could not be planned
};

AutoFixPlan plan_auto_fix(const TrackResult& analyzed, const AutoFixOptions& options,
                          const std::optional<std::string>& base_stem = std::nullopt);

}  // namespace sorvana::core
