// Text forms of `sorvana-cli analyze` results: an aligned table, one JSON object per line, or
// CSV with the export columns of a track record. Main thread only.
#pragma once

#include "cli/cli_analyze_options.h"
#include "core/models/track_result.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorvana::cli {

// What one file's analysis produced: a record, or the error message the user reads.
struct AnalyzeOutcome {
    std::filesystem::path path;
    std::optional<core::TrackResult> result;
    std::string error;
    std::optional<nlohmann::ordered_json> diagnostics;
};

class AnalyzeWriter {
public:
    // `paths`: every file of the run, known before the first result (the table sizes its
    // file column from them); `cwd`: table paths below it are shown relative to it; `bom`: CSV
    // with a UTF-8 byte-order mark before the header and CR LF line ends.
    AnalyzeWriter(AnalyzeFormat format, const std::vector<std::filesystem::path>& paths,
                  std::filesystem::path cwd = std::filesystem::current_path(), bool bom = false);

    // The header lines (table, csv), or "" (json).
    std::string header() const;
    // The line of one file, ending in a newline.
    std::string line(const AnalyzeOutcome& outcome) const;

private:
    std::string display_path(const std::filesystem::path& path) const;

    AnalyzeFormat format_;
    std::filesystem::path cwd_;
    bool bom_ = false;
    std::size_t file_width_ = 4;
};

// RFC 4180 field: quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text);

// Code points of UTF-8 text (the width of the table's file column).
std::size_t display_width(const std::string& utf8);

// JSON object of a record: its export fields, then `features` in the rating's own order.
nlohmann::ordered_json result_json(const core::TrackResult& result);

}  // namespace sorvana::cli
