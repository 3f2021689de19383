#include "core/models/track_result.h"

#include "core/models/record_fields.h"

#include "dsp/rounding.h"

#include <chrono>

namespace sorvana::core {

double now_epoch_seconds() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1e6;
}

bool TrackResult::analyzed() const { return bpm.has_value() && !camelot.empty() && energy.has_value(); }

void mark_file_missing(TrackResult& record) {
    record.status = TrackStatus::Missing;
    record.error = "File không còn ở vị trí cũ: " + path_text(record.path);
}

namespace {

using ExportValue = TrackResult::ExportValue;

// Appends each exported field under its export key (record_fields.h gives keys and order).
class FieldExporter {
public:
    FieldExporter(const TrackResult& track, std::vector<std::pair<std::string, ExportValue>>& out)
        : track_(track), out_(out) {}

    template <class T>
    void operator()(FieldKeys keys, const T& value) {
        if (!keys.exported) return;
        if constexpr (std::is_same_v<T, AudioQuality>) visit_fields(value, *this);  // flattened
        else out_.emplace_back(keys.exported, exported(value));
    }
    // Bit rate / 1000, halves to even, no minimum.
    void operator()(FieldKeys keys, const std::optional<long long>& bitrate, ExportedKbps) {
        std::optional<long long> kbps;
        if (bitrate) kbps = dsp::round_to_int(static_cast<double>(*bitrate) / 1000.0);
        out_.emplace_back(keys.exported, exported(kbps));
    }
    void operator()(FieldKeys keys, TrackStatus status, ExportedKey) {
        out_.emplace_back(keys.exported, std::string(state_key(status)));
    }
    // The table's label, so that an export never rates a file differently from the window.
    void operator()(FieldKeys keys, const AudioQuality& q, ExportedLabel) {
        std::string label = q.label();
        out_.emplace_back(keys.exported, label.empty() ? std::string("Unknown") : std::move(label));
    }

private:
    ExportValue exported(const std::string& v) const { return v; }
    ExportValue exported(const std::filesystem::path& v) const { return path_text(v); }
    // The current path when the record has no original path.
    ExportValue exported(const std::optional<std::filesystem::path>& v) const { return path_text(v.value_or(track_.path)); }
    ExportValue exported(bool v) const { return v; }
    ExportValue exported(double v) const { return v; }
    template <class T>
    ExportValue exported(const std::optional<T>& v) const {
        if (!v) return std::monostate{};
        if constexpr (std::is_floating_point_v<T>) return static_cast<double>(*v);
        else return static_cast<long long>(*v);
    }
    template <class E>
        requires std::is_enum_v<E>
    ExportValue exported(E state) const {
        return std::string(state_text(state));
    }
    ExportValue exported(const std::map<std::string, double>&) const { return std::monostate{}; }  // not exported
    ExportValue exported(const std::vector<GridSegment>& v) const {
        if (v.empty()) return std::monostate{};
        return grid_segments_text(v);
    }
    ExportValue exported(const std::vector<std::uint8_t>&) const { return std::monostate{}; }  // not exported
    ExportValue exported(const ReplacedValues&) const { return std::monostate{}; }                // not exported

    const TrackResult& track_;
    std::vector<std::pair<std::string, ExportValue>>& out_;
};

}  // namespace

std::vector<std::pair<std::string, TrackResult::ExportValue>> TrackResult::as_export_dict() const {
    std::vector<std::pair<std::string, ExportValue>> out;
    out.reserve(32);
    visit_fields(*this, FieldExporter(*this, out));
    return out;
}

}  // namespace sorvana::core
