// Analysis tags: key, BPM and energy written into an audio file's own tags, and removal of every
// tag block. On the thread the file was handed to whole (GUI thread, the window's fix job, the
// command's thread); failures raise core::UserError.
#pragma once

#include "core/models/track_result.h"

#include <filesystem>

namespace sorvana::core {

// How the analysis tags are spelled for the DJ programs that read them; the defaults are the
// plain form (Camelot key, whole-number BPM, the energy comment in a frame of its own).
struct TagStyle {
    TagKeyNotation key_notation = TagKeyNotation::Camelot;
    // Also the BPM with two decimals where the container has a free-text field for it (Vorbis
    // BPM itself, ID3 TXXX:BPM beside TBPM, MP4 freeform BPM beside tmpo).
    bool bpm_decimals = false;
    // Target comment in ID3 tags: the marker in front of the main comment (no description),
    // which DJ programs show, instead of a comment frame of its own.
    bool energy_in_main_comment = false;
    bool operator==(const TagStyle&) const = default;
};

// Writes key, BPM and energy into the file's tags, then sets the status TagsWritten. A shared
// field the marker takes over keeps its values in a private field and in
// `track.replaced_by_marker`; they are written back when the marker leaves that field.
void write_tags(TrackResult& track, EnergyTarget energy_target = EnergyTarget::Energy, const TagStyle& style = {});
// Removes every tag block (cover art included); the audio stays.
void remove_all_tags(const std::filesystem::path& path);

}  // namespace sorvana::core
