// Not part of the analyzer's API: internal steps of the pipeline, declared for tests.
// The worker-count rule for a given processor count and the JSON rendering of the key evidence.
// Pure functions; any thread.
#pragma once

#include "core/analyzer/analyzer_key_decision.h"

#include <nlohmann/json_fwd.hpp>

namespace sorvana::core::detail {

int analysis_workers_for(unsigned logical_processors);

// The "key" object of the diagnostics record, members in their documented order.
nlohmann::ordered_json key_diagnostics_json(const KeyDiagnostics& diagnostics);

}  // namespace sorvana::core::detail
