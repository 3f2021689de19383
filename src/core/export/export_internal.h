// Not part of the export module's API: the encodings the two formats share, declared for the
// writers and their tests. Pure functions; any thread.
#pragma once

#include "core/export/dj_export.h"

#include <optional>
#include <string>

namespace sorvana::core::detail {

// "file://localhost/" and the absolute path in UTF-8, every byte outside the unreserved set,
// "/" and a drive's ":" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

// Traktor's location: the volume (a drive such as "C:", empty on systems without drives), the
// folders each followed by "/:" after a leading "/:", and the file name.
struct NmlLocation {
    std::string volume;
    std::string dir;
    std::string file;
};
NmlLocation nml_location(const std::filesystem::path& path);

// Pitch class 0-11 and minor flag of the record's Camelot code; nothing without a key.
struct PitchKey {
    int root = 0;
    bool minor = false;
};
std::optional<PitchKey> record_key(const TrackResult& record);
// "Am", "F#", as the key is written where a name is expected.
std::string short_key_name(PitchKey key);

// The comment DJ programs show: the energy first, then the file's own comment.
std::string energy_comment(const ExportTrack& track);

// The track's length: the stream's measured duration, else the analysis' one.
std::optional<double> track_seconds(const TrackResult& record);

}  // namespace sorvana::core::detail
