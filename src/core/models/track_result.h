// The per-track record: where the file is, what the analysis found, and its quality.
// Built on a job thread, handed whole to the GUI thread, which alone updates it afterwards.
#pragma once

#include "core/models/audio_quality.h"
#include "core/models/state_text.h"
#include "core/text/path_text.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sorvana::core {

inline constexpr const char* DEFAULT_ENGINE_VERSION = "2.4.x";
inline constexpr const char* ANALYSIS_ENGINE_VERSION = "2.5.5";

// Values an energy marker replaced in a file's shared fields, by field ("artist", "label"),
// every value in the file's order; written back when the marker goes.
using ReplacedValues = std::map<std::string, std::vector<std::string>>;

// Seconds since the Unix epoch, with sub-second precision.
double now_epoch_seconds();

struct TrackResult {
    std::filesystem::path path;
    TrackStatus status = TrackStatus::Pending;
    std::optional<double> bpm;
    std::string bpm_type;
    std::optional<double> bpm_min;
    std::optional<double> bpm_max;
    std::optional<double> bpm_transition_at;
    std::optional<double> grid_confidence;
    std::string time_signature;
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

}  // namespace sorvana::core
