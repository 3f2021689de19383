// The analysis pipeline: one audio file in, one finished TrackResult out (tempo, key, energy),
// with whole-percent progress and an optional diagnostics record. Reentrant and stateless: the
// analysis pool runs it on several threads at once, each call on its own file.
#pragma once

#include "core/analyzer/analyzer_tempo.h"
#include "core/models/track_result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>

namespace sorvana::core {

using AnalysisProgress = std::function<void(int percent)>;

// Reports 5, 20, 45, 75, 95 and 100 on the calling thread. Throws UserError whose message the
// user reads. With a diagnostics record, fills it (and computes the diagnostic extras).
// `bpm_range` is the band the master tempo's octave is chosen in (bpm_range.h).
TrackResult analyze_file(const std::filesystem::path& path, const AnalysisProgress& progress = {},
                         nlohmann::ordered_json* diagnostics = nullptr, const BpmRange& bpm_range = {});

// Analysis jobs to run at once: min(6, max(2, logical processors / 2)), 4 processors assumed
// when the count is unknown.
int recommended_analysis_workers();

// Memory one analysis job may take at its peak, with room to spare (2-hour files included).
inline constexpr std::uint64_t ANALYSIS_JOB_MEMORY_BYTES = 400ull * 1024 * 1024;

// The number of jobs to run for a request of `requested` (>= 1): lowered, never below 1, so that
// each has ANALYSIS_JOB_MEMORY_BYTES of the memory available now. Unchanged when the available
// memory cannot be read. Callers tell the user when the answer is lower than the request.
int analysis_jobs_within_memory(int requested);

// Parallelism comes from running several jobs, never from inside one. Sets OMP_NUM_THREADS,
// OPENBLAS_NUM_THREADS, MKL_NUM_THREADS and NUMBA_NUM_THREADS to "1" unless already defined.
// Call once at process start, before any thread exists (the environment is not thread-safe).
// FFTW, the only numerical library linked here, is never asked for threads: its plans are
// single-threaded and fftw3f_threads serves only to make the planner safe to call concurrently.
void limit_numeric_library_threads();

}  // namespace sorvana::core
