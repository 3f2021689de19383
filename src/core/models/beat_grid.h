// The beat grid a DJ program lines its grid up with: one segment per tempo, each from its start
// time, and the waveform overview's peaks. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvana::core {

// A stretch of the grid with one tempo. Its first beat is a downbeat at `start` seconds.
struct GridSegment {
    double start = 0.0;    // seconds, three decimals
    double bpm = 0.0;      // two decimals
    int beats_per_bar = 4;
    bool operator==(const GridSegment&) const = default;
};

// Peaks of the waveform overview: the largest absolute sample of each of this many equal
// slices of the track, scaled so that full scale is 255 (at least 1); 0 marks a slice past the
// minutes the analysis decoded.
inline constexpr std::size_t WAVEFORM_PEAK_COUNT = 256;

// "0.512@124.00/4;95.318@128.00/4": the segments as the CSV and JSON export show them.
std::string grid_segments_text(const std::vector<GridSegment>& segments);
// The reverse; nothing for text that is not such a list (an empty text is an empty list).
std::optional<std::vector<GridSegment>> grid_segments_from_text(const std::string& text);

// The peaks as base64 text, as the history stores them, and back (nothing on bad text).
std::string waveform_peaks_text(const std::vector<std::uint8_t>& peaks);
std::optional<std::vector<std::uint8_t>> waveform_peaks_from_text(const std::string& text);

// The grid's beat times in seconds up to `until`, segment by segment, the first at the first
// segment's start; beats before the first downbeat are left out.
std::vector<double> grid_beat_times(const std::vector<GridSegment>& segments, double until);

}  // namespace sorvana::core
