#include "core/models/beat_grid.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sorvana::core {

std::string grid_segments_text(const std::vector<GridSegment>& segments) {
    std::string out;
    char buf[64];
    for (const GridSegment& s : segments) {
        if (!out.empty()) out += ';';
        std::snprintf(buf, sizeof buf, "%.3f@%.2f/%d", s.start, s.bpm, s.beats_per_bar);
        out += buf;
    }
    return out;
}

std::optional<std::vector<GridSegment>> grid_segments_from_text(const std::string& text) {
    std::vector<GridSegment> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(';', pos);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(pos, end - pos);
        GridSegment s;
        char tail = 0;
        if (std::sscanf(item.c_str(), "%lf@%lf/%d%c", &s.start, &s.bpm, &s.beats_per_bar, &tail) != 3) return std::nullopt;
        if (!std::isfinite(s.start) || !std::isfinite(s.bpm) || s.bpm <= 0.0 || s.beats_per_bar < 1) return std::nullopt;
        out.push_back(s);
        pos = end + 1;
    }
    return out;
}

std::string waveform_peaks_text(const std::vector<std::uint8_t>& peaks) {
    const QByteArray raw(reinterpret_cast<const char*>(peaks.data()), static_cast<qsizetype>(peaks.size()));
    return raw.toBase64().toStdString();
}

std::optional<std::vector<std::uint8_t>> waveform_peaks_from_text(const std::string& text) {
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    const QByteArray& bytes = *decoded;
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::vector<double> grid_beat_times(const std::vector<GridSegment>& segments, double until) {
    std::vector<double> out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const GridSegment& s = segments[i];
        if (s.bpm <= 0.0) continue;
        const double end = i + 1 < segments.size() ? std::min(until, segments[i + 1].start) : until;
        const double period = 60.0 / s.bpm;
        // A segment's beats stop half a beat before the next segment's first downbeat.
        const double stop = i + 1 < segments.size() ? end - period / 2.0 : end;
        for (long long k = 0;; ++k) {
            const double t = s.start + static_cast<double>(k) * period;
            if (t > stop || out.size() > 200000) break;
            out.push_back(t);
        }
    }
    return out;
}

}  // namespace sorvana::core
