// The beat grid as Serato's "BeatGrid" tag, which other DJ programs import too: an ID3 GEOB
// frame in MP3, WAVE and AIFF files, a base64 SERATO_BEATGRID field in FLAC and Ogg files, a
// "----:com.serato.dj:beatgrid" item in MP4 files. Only that one tag is replaced; any other
// Serato data the file holds stays as it is. Writes: GUI thread (or the command's thread);
// failures raise core::UserError.
#pragma once

#include "core/models/beat_grid.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorvana::core {

// The tag's bytes: 0x01 0x00, the marker count (u32 big-endian), for every marker but the last
// its position (f32 seconds) and the beats until the next one (u32), for the last its position
// and its tempo (f32), then one 0x00 byte. One marker per segment; with the track's length, the
// last segment also ends in a marker on its last whole beat, so that readers which expand the
// grid into beats only between markers (Mixxx 2.3) get the whole track. Nothing for no grid.
std::optional<std::string> serato_beatgrid_payload(const std::vector<GridSegment>& segments,
                                                   std::optional<double> duration = std::nullopt);

// Writes the tag through the crash-safe copy; a file already holding these very bytes is not
// written at all. Returns whether the file was changed.
bool write_serato_beatgrid(const std::filesystem::path& path, const std::vector<GridSegment>& segments,
                           std::optional<double> duration = std::nullopt);

// The tag's bytes as stored (after the container's own envelope), or nothing.
std::optional<std::string> read_serato_beatgrid(const std::filesystem::path& path);

}  // namespace sorvana::core
