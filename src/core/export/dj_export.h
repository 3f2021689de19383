// Exports of analysed tracks for DJ programs: a rekordbox XML collection, a Traktor NML
// collection, each with the exported tracks as one playlist, and the list of moved files
// (old path -> new path) for library tools that relocate their entries. Building the text is
// pure; `export_track` reads the file's tags and size. Any thread.
#pragma once

#include "core/models/track_result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvana::core {

enum class ExportFormat { RekordboxXml, TraktorNml, Moves };

// "rekordbox-xml", "traktor-nml", "moves": the CLI's names, one table for both directions.
std::string_view export_format_text(ExportFormat format);
std::optional<ExportFormat> export_format_from_text(std::string_view text);

// What an export says of one track: the record and the tags a DJ program shows beside it.
struct ExportTrack {
    TrackResult record;
    std::string title;  // the file name without its suffix when the tags hold none
    std::string artist;
    std::string album;
    std::string genre;
    std::string comment;
    std::optional<std::uintmax_t> size_bytes;
    bool operator==(const ExportTrack&) const = default;
};

// The record with its file's tags and size; tags that cannot be read leave those fields empty.
ExportTrack export_track(const TrackResult& record);

inline constexpr const char* DEFAULT_EXPORT_PLAYLIST = "SORVANA";

std::string rekordbox_xml(const std::vector<ExportTrack>& tracks, const std::string& playlist);
std::string traktor_nml(const std::vector<ExportTrack>& tracks, const std::string& playlist);
// A file's way from its first name to its last.
struct FileMove {
    std::filesystem::path from;
    std::filesystem::path to;
    bool operator==(const FileMove&) const = default;
};
// The moves the change journal recorded, chained in the order they happened: a file renamed twice
// appears once, a file renamed back not at all. `folder`: the journal's folder (absent: the
// user's). A journal that cannot be read gives none.
std::vector<FileMove> journal_moves(const std::optional<std::filesystem::path>& folder = std::nullopt);
// The records' own moves (original path -> path), after the journal's; a record whose current path
// a journal move already ends at adds nothing. Only moves ending at one of `records` count.
std::vector<FileMove> record_moves(const std::vector<TrackResult>& records, const std::vector<FileMove>& journal = {});
// CSV with the header "old_path,new_path", one line per move.
std::string moves_csv(const std::vector<FileMove>& moves);
// CSV of the records' own moves.
std::string moves_csv(const std::vector<TrackResult>& records);

// The export in `format`, written atomically over `output` (a temporary file, then a rename);
// the moves come from the journal in `journal_folder` (absent: the user's) and the records.
// Throws std::runtime_error naming the file.
void write_export(const std::filesystem::path& output, ExportFormat format, const std::vector<ExportTrack>& tracks,
                  const std::string& playlist = DEFAULT_EXPORT_PLAYLIST,
                  const std::optional<std::filesystem::path>& journal_folder = std::nullopt);

}  // namespace sorvana::core
