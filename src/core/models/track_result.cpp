#include "core/models/track_result.h"

#include "dsp/rounding.h"

#include <chrono>

namespace sorvana::core {

double now_epoch_seconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6;
}

bool TrackResult::analyzed() const { return bpm.has_value() && !camelot.empty() && energy.has_value(); }

std::vector<std::pair<std::string, TrackResult::ExportValue>> TrackResult::as_export_dict() const {
    using V = ExportValue;
    auto opt = [](const auto& o) -> V {
        if (!o) return std::monostate{};
        using T = std::decay_t<decltype(*o)>;
        if constexpr (std::is_floating_point_v<T>) return static_cast<double>(*o);
        else return static_cast<long long>(*o);
    };
    std::optional<long long> kbps;
    if (quality.bitrate) kbps = dsp::round_to_int(static_cast<double>(*quality.bitrate) / 1000.0);
    // The table's label, so that an export never rates a file differently from the window.
    std::string quality_text = quality.label();
    if (quality_text.empty()) quality_text = "Unknown";

    return {
        {"path", path_text(path)},
        {"status", std::string(state_text(status))},
        {"bpm", opt(bpm)},
        {"bpm_type", bpm_type},
        {"bpm_min", opt(bpm_min)},
        {"bpm_max", opt(bpm_max)},
        {"bpm_transition_at", opt(bpm_transition_at)},
        {"grid_confidence", opt(grid_confidence)},
        {"time_signature", time_signature},
        {"bpm_note", bpm_note},
        {"musical_key", musical_key},
        {"camelot", camelot},
        {"energy", opt(energy)},
        {"duration", opt(duration)},
        {"confidence", opt(confidence)},
        {"key_ambiguous", key_ambiguous},
        {"analysis_engine_version", analysis_engine_version},
        {"error", error},
        {"original_path", path_text(original_path.value_or(path))},
        {"codec", quality.codec},
        {"bitrate_kbps", opt(kbps)},
        {"sample_rate", opt(quality.sample_rate)},
        {"bit_depth", opt(quality.bit_depth)},
        {"channels", opt(quality.channels)},
        {"quality_state", std::string(state_text(quality.state))},
        {"quality_error", quality.error},
        {"quality", quality_text},
    };
}

}  // namespace sorvana::core
