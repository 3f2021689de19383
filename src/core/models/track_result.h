// The per-track record: where the file is, what the analysis found, and its quality.
// Built on a job thread, handed whole to the GUI thread, which alone updates it afterwards.
#pragma once

#include "core/models/audio_quality.h"
#include "core/models/beat_grid.h"
#include "core/models/engine_version.h"
#include "core/models/state_text.h"
#include "core/text/path_text.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sorvana::core {


// Values an energy marker replaced in a file's shared fields, by field ("artist", "label"),
// every value in the file's order; written back when the marker goes.
using ReplacedValues = std::map<std::string, std::vector<std::string>>;

// Seconds since the Unix epoch, with sub-second precision.
double now_epoch_seconds();

struct TrackResult {
    std::filesystem::path path;
    TrackStatus status = TrackStatus::Pending;
    std::optional<double> bpm;
    BpmType bpm_type = BpmType::None;
    std::optional<double> bpm_min;
    std::optional<double> bpm_max;
    std::optional<double> bpm_transition_at;
    std::optional<double> grid_confidence;
    Meter time_signature = Meter::None;
    std::string bpm_note;
    std::string musical_key;
    std::string camelot;
    std::optional<int> energy;
    std::optional<double> duration;
    std::optional<double> confidence;
    bool key_ambiguous = false;
    std::string analysis_engine_version = DEFAULT_ENGINE_VERSION;
    std::string error;
    std::optional<std::filesystem::path> original_path;
    // The beat grid: the first downbeat (seconds), the grid tempo and one segment per tempo.
    std::optional<double> grid_first_downbeat;
    std::optional<double> grid_bpm;
    std::vector<GridSegment> grid_segments;
    std::vector<std::uint8_t> waveform_peaks;  // WAVEFORM_PEAK_COUNT values, or none
    double added_at = now_epoch_seconds();
    std::map<std::string, double> features;
    AudioQuality quality;
    ReplacedValues replaced_by_marker;

    TrackResult() = default;
    explicit TrackResult(std::filesystem::path p) : path(std::move(p)) {}

    bool analyzed() const;

    // A value of the flat export map: absent, text, integer, real or flag.
    using ExportValue = std::variant<std::monostate, std::string, long long, double, bool>;
    // Ordered (key, value) pairs for CSV or JSON export.
    std::vector<std::pair<std::string, ExportValue>> as_export_dict() const;

    bool operator==(const TrackResult&) const = default;
};

// A record whose file is not at its path: the status "Không tìm thấy file" and an error text
// naming the path (the window and the history loader alike).
void mark_file_missing(TrackResult& record);

}  // namespace sorvana::core
