// Not part of the analyzer's API: internal steps of the pipeline, declared for tests.
// The worker-count and memory rules with their inputs made explicit, and the JSON rendering of
// the key evidence.
// Pure functions; any thread.
#pragma once

#include "core/analyzer/analyzer_key_decision.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace sorvana::core::detail {

int analysis_workers_for(unsigned logical_processors);

// The memory rule of analysis_jobs_within_memory for a given amount of available memory.
int analysis_jobs_for_memory(int requested, std::optional<std::uint64_t> available_bytes);

// Memory the system can give without swapping: MemAvailable, lowered to the process's address
// space limit and its control group's remaining allowance where those are set (Linux); the free
// physical memory elsewhere. Nothing when it cannot be read.
std::optional<std::uint64_t> available_memory_bytes();

// The "key" object of the diagnostics record, members in their documented order.
nlohmann::ordered_json key_diagnostics_json(const KeyDiagnostics& diagnostics);

}  // namespace sorvana::core::detail
