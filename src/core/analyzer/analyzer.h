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
#include <optional>
#include <span>
#include <vector>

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

// Memory one analysis job takes at its peak, measured with `bench/speed_report.py` and
// `/usr/bin/time` (peak resident memory over 1, 4 and 8 jobs): 145-165 MB more per job for any
// file, since only the first 6 minutes are decoded (WAV, MP3 and M4A through the FFmpeg road,
// 44.1 and 96 kHz, 1 to 10 minutes; beat grid included).
inline constexpr std::uint64_t ANALYSIS_JOB_PEAK_BYTES = 165ull * 1024 * 1024;
// What the memory rule reserves per job: the peak and a third more (allocator slack, the decoder
// child while it runs, the results the batch still holds).
inline constexpr std::uint64_t ANALYSIS_JOB_MEMORY_BYTES = ANALYSIS_JOB_PEAK_BYTES / 3 * 4;

// The number of jobs to run for a request of `requested` (>= 1): lowered, never below 1, so that
// each has ANALYSIS_JOB_MEMORY_BYTES of the memory available now. Unchanged when the available
// memory cannot be read. Callers tell the user when the answer is lower than the request.
int analysis_jobs_within_memory(int requested);

// The jobs to run when nobody asked for a number: recommended_analysis_workers() within the
// memory available now (the window's analysis pool, the command line without --jobs).
int default_analysis_jobs();

// Seconds of audio the analysis of a file of `duration` seconds reads, its share of a batch's
// work: at most 6 minutes. An unknown length counts as the most.
double analysis_work_seconds(std::optional<double> duration);

// The order in which to start a batch's files so that its jobs finish close together: the most
// work first (analysis_work_seconds), equal work in the given order. Indices into `durations`.
std::vector<std::size_t> longest_first(std::span<const std::optional<double>> durations);

// The file's length in seconds from its headers, without decoding; nothing when it cannot be
// read (the analysis itself then says why). Any thread.
std::optional<double> duration_hint(const std::filesystem::path& path);

// Parallelism comes from running several jobs, never from inside one. Sets OMP_NUM_THREADS,
// OPENBLAS_NUM_THREADS, MKL_NUM_THREADS and NUMBA_NUM_THREADS to "1" unless already defined.
// Call once at process start, before any thread exists (the environment is not thread-safe).
// FFTW, the only numerical library linked here, is never asked for threads: its plans are
// single-threaded and fftw3f_threads serves only to make the planner safe to call concurrently.
void limit_numeric_library_threads();

}  // namespace sorvana::core
