// Which files count as tracks, and how dropped or typed paths (files and folders) expand into
// the sorted, de-duplicated list of audio files to add or analyse. Shared by the main window
// and sorvana-cli; reads the file system only; any thread.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sorvana::core {

// File suffixes, compared in lower case, that count as tracks: every container the decoder and
// the tag writers handle. The one list for the CLI, the window and the tag writers.
// Listed in the order the file dialogs show them.
inline constexpr std::array<std::string_view, 12> AUDIO_EXTENSIONS = {
    ".mp3", ".wav", ".wave", ".flac", ".m4a", ".mp4", ".aac", ".ogg", ".oga", ".opus", ".aiff", ".aif"};

// The name's suffix, in lower case, is one of AUDIO_EXTENSIONS (the file need not exist).
bool has_audio_extension(const std::filesystem::path& path);

// AUDIO_EXTENSIONS in their order, each after `prefix`, separated by spaces: the form of help
// texts (".mp3 .wav …") and of file-dialog filters ("*.mp3 *.wav …").
std::string audio_extension_list(std::string_view prefix = "");

// The path made absolute with the links of its folders resolved, but its own name kept: a link
// to a file stays the link the user named (renaming it must not rename a file elsewhere).
std::filesystem::path absolute_keeping_name(const std::filesystem::path& path);

// The path made absolute with its links resolved as far as they exist; when that fails, absolute
// and lexically normal. Two paths name the same file when these agree.
std::filesystem::path resolved_path(const std::filesystem::path& path);

// A folder contributes every regular file below it, at any depth, with an audio suffix and a name
// that does not start with a dot (hidden folders are not entered; stale write copies found there
// are removed, see leftovers.h). Folder links are followed, each folder is searched once;
// unreadable folders and links back to a folder above them are skipped and, when `unreadable` is
// given, listed there as "{folder}: {reason}"; any other path with an audio suffix contributes
// itself, whether or not it exists; everything else contributes nothing. Each path is made absolute by
// absolute_keeping_name; paths naming the same file count once (the first one given stays), and
// the list is sorted by the lower-cased file name (then by the whole path, so the order is
// always the same).
std::vector<std::filesystem::path> expand_audio_paths(const std::vector<std::filesystem::path>& paths,
                                                      std::vector<std::string>* unreadable = nullptr);

}  // namespace sorvana::core
