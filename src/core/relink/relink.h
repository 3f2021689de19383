// Finding moved or renamed tracks again: a fuzzy comparison of file names (their part that
// survives renaming by key and tempo) and durations. The candidate files are indexed once; each
// accepted file leaves the pool. Reads the file system and, through a reader, container headers.
// Any one thread at a time (the window's folder scan runs it beside the event loop on copies).
#pragma once

#include "core/models/track_result.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvana::core {

inline constexpr double RELINK_SUBSTRING_SCORE = 0.97;
inline constexpr double RELINK_COVERAGE_WEIGHT = 0.78;
inline constexpr double RELINK_OVERLAP_WEIGHT = 0.22;
inline constexpr double RELINK_MIN_DURATION_TOLERANCE = 2.0;      // seconds
inline constexpr double RELINK_RELATIVE_DURATION_TOLERANCE = 0.025;
inline constexpr double RELINK_NAME_WEIGHT = 0.72;
inline constexpr double RELINK_DURATION_WEIGHT = 0.28;
inline constexpr std::size_t RELINK_DURATION_CANDIDATES = 8;
inline constexpr double RELINK_ACCEPT_THRESHOLD = 0.70;
inline constexpr double RELINK_AMBIGUITY_MARGIN = 0.06;
inline constexpr double RELINK_CONFIRM_THRESHOLD = 0.90;

// A candidate file's duration in seconds, or nothing when it cannot be read.
using DurationReader = std::function<std::optional<double>(const std::filesystem::path&)>;
// Reads the duration from the container's headers (the quality probe).
std::optional<double> probe_duration(const std::filesystem::path& path);

// Combined score of a record and one file, 0 to 1: the name score alone when no duration score
// exists, else 0.72 × name + 0.28 × duration.
double relink_confidence(const TrackResult& result, const std::filesystem::path& candidate,
                         const DurationReader& read_duration = probe_duration);

// Old path text of a missing record → the file matched to it.
using RelinkMatches = std::map<std::string, std::filesystem::path>;

// The candidate files of one relink, indexed once by name signature and token.
class RelinkIndex {
public:
    // `candidates` as the folder expansion gives them (absolute, links resolved, in order);
    // files at any of `taken_paths` (resolved) already belong to another record and are left out.
    RelinkIndex(std::vector<std::filesystem::path> candidates, const std::vector<std::filesystem::path>& taken_paths);
    ~RelinkIndex();
    RelinkIndex(const RelinkIndex&) = delete;
    RelinkIndex& operator=(const RelinkIndex&) = delete;

    std::size_t available() const;
    // Matches the records in order; each matched file leaves the pool. Durations are read only for
    // the best names, once per file.
    RelinkMatches match(const std::vector<TrackResult>& missing, const DurationReader& read_duration = probe_duration);
    // Container reads made so far.
    std::size_t duration_reads() const;

private:
    struct Data;
    std::unique_ptr<Data> d_;
};

// The resolved paths of the records in `records` whose file exists and that are not in `missing`:
// files that already belong to the list.
std::vector<std::filesystem::path> relink_taken_paths(const std::vector<TrackResult>& records,
                                                      const std::vector<TrackResult>& missing);

// Index once, then match: the whole relink of `missing` against `candidates`.
RelinkMatches find_relink_matches(const std::vector<TrackResult>& missing,
                                  const std::vector<std::filesystem::path>& candidates,
                                  const std::vector<std::filesystem::path>& taken_paths,
                                  const DurationReader& read_duration = probe_duration);

}  // namespace sorvana::core
