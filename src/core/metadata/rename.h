// Pattern renaming: the file name built from a pattern, renames that never overwrite, rename to
// a typed name and undo. Building a name touches nothing on disk; a rename runs on the thread the
// file was handed to whole (GUI thread, the window's fix job, the command's thread). Failures
// raise core::UserError.
#pragma once

#include "core/models/track_result.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvana::core {

struct RenamePattern {
    std::string_view label;
    std::string_view template_text;
};

inline constexpr std::array<RenamePattern, 11> PATTERNS = {{
    {"Tên file - Key - Tempo", "{filename} - {key} - {bpm}"},
    {"Tên file - Key", "{filename} - {key}"},
    {"Key - Tên file", "{key} - {filename}"},
    {"Key - Tempo - Tên file", "{key} - {bpm} - {filename}"},
    {"Tempo - Key - Tên file", "{bpm} - {key} - {filename}"},
    {"Energy - Key - Tempo - Tên file", "{energy} - {key} - {bpm} - {filename}"},
    {"Energy - Key - Tên file", "{energy} - {key} - {filename}"},
    {"Energy - Tempo - Tên file", "{energy} - {bpm} - {filename}"},
    {"Tên file - Energy - Key - Tempo - Tên file", "{filename} - {energy} - {key} - {bpm} - {filename}"},
    {"Tên file - Energy - Tempo - Tên file", "{filename} - {energy} - {bpm} - {filename}"},
    {"Tên file Tên file - Energy - Key - Tên file", "{filename} {filename} - {energy} - {key} - {filename}"},
}};

inline constexpr std::array<std::string_view, 22> WINDOWS_RESERVED_NAMES = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};


// Same paths: equal texts, ignoring letter case on Windows only.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// The pattern name in the same folder, extension kept. Touches nothing on disk.
std::filesystem::path build_renamed_path(const TrackResult& track, const std::string& pattern_label,
                                         bool zero_pad = false,
                                         const std::optional<std::string>& base_stem = std::nullopt,
                                         KeyFormat key_format = KeyFormat::Camelot);
// Renames to the pattern name (first free " (n)" name); returns the path the file now has.
std::filesystem::path rename_track(TrackResult& track, const std::string& pattern_label, bool zero_pad = false,
                                   const std::optional<std::string>& base_stem = std::nullopt,
                                   KeyFormat key_format = KeyFormat::Camelot);
// Renames to a typed stem (old extension); refuses taken, reserved and invalid names.
std::filesystem::path rename_track_to(TrackResult& track, const std::string& new_stem);
// Gives the file back the name in original_path; refuses when that name is taken.
std::filesystem::path undo_rename(TrackResult& track);

}  // namespace sorvana::core
