// The fields of each record, listed once: the key each has in the history file (and in the
// probe's JSON) and in the flat export, in the order both are written. The history reader and
// writer, `TrackResult::as_export_dict` and the CLI's JSON visit these lists, so a new field is
// one line here. Pure templates; any thread.
#pragma once

#include "core/models/track_result.h"

#include <type_traits>

namespace sorvana::core {

// A field's keys; nullptr where the field has no place in that form.
struct FieldKeys {
    const char* stored;    // history file and the probe's JSON
    const char* exported;  // `as_export_dict`, the CLI's CSV and JSON
};
// The export key of a nested record whose own fields become columns of the parent.
inline constexpr const char* FLATTENED = "";

// Export values that are not the field as it stands: the bit rate in kbps, the quality label,
// a state's machine name.
struct ExportedKbps {};
struct ExportedLabel {};
struct ExportedKey {};

// Calls `visit(FieldKeys, member)` for every field of the quality record, then
// `visit(FieldKeys, quality, ExportedLabel)` for the label the export adds. `Quality` is
// AudioQuality, const or not.
template <class Quality, class Visitor>
    requires std::is_same_v<std::remove_const_t<Quality>, AudioQuality>
void visit_fields(Quality& q, Visitor&& visit) {
    visit(FieldKeys{"codec", "codec"}, q.codec);
    visit(FieldKeys{"bitrate", "bitrate_kbps"}, q.bitrate, ExportedKbps{});
    visit(FieldKeys{"sample_rate", "sample_rate"}, q.sample_rate);
    visit(FieldKeys{"bit_depth", "bit_depth"}, q.bit_depth);
    visit(FieldKeys{"channels", "channels"}, q.channels);
    visit(FieldKeys{"duration", nullptr}, q.duration);
    visit(FieldKeys{"lossless", nullptr}, q.lossless);
    visit(FieldKeys{"state", "quality_state"}, q.state);
    visit(FieldKeys{"error", "quality_error"}, q.error);
    visit(FieldKeys{nullptr, "quality"}, q, ExportedLabel{});
}

// The same for the track record; the export adds the status's machine name after its text.
// `original_path` has two places: second in the history file,
// after `error` in the export (both as text, the current path when absent). The quality record
// is one nested object in the history file and flat columns in the export.
template <class Track, class Visitor>
    requires std::is_same_v<std::remove_const_t<Track>, TrackResult>
void visit_fields(Track& t, Visitor&& visit) {
    visit(FieldKeys{"path", "path"}, t.path);
    visit(FieldKeys{"original_path", nullptr}, t.original_path);
    visit(FieldKeys{"status", "status"}, t.status);
    visit(FieldKeys{nullptr, "status_code"}, t.status, ExportedKey{});
    visit(FieldKeys{"bpm", "bpm"}, t.bpm);
    visit(FieldKeys{"bpm_type", "bpm_type"}, t.bpm_type);
    visit(FieldKeys{"bpm_min", "bpm_min"}, t.bpm_min);
    visit(FieldKeys{"bpm_max", "bpm_max"}, t.bpm_max);
    visit(FieldKeys{"bpm_transition_at", "bpm_transition_at"}, t.bpm_transition_at);
    visit(FieldKeys{"grid_confidence", "grid_confidence"}, t.grid_confidence);
    visit(FieldKeys{"time_signature", "time_signature"}, t.time_signature);
    visit(FieldKeys{"bpm_note", "bpm_note"}, t.bpm_note);
    visit(FieldKeys{"musical_key", "musical_key"}, t.musical_key);
    visit(FieldKeys{"camelot", "camelot"}, t.camelot);
    visit(FieldKeys{"energy", "energy"}, t.energy);
    visit(FieldKeys{"duration", "duration"}, t.duration);
    visit(FieldKeys{"confidence", "confidence"}, t.confidence);
    visit(FieldKeys{"key_ambiguous", "key_ambiguous"}, t.key_ambiguous);
    visit(FieldKeys{"analysis_engine_version", "analysis_engine_version"}, t.analysis_engine_version);
    visit(FieldKeys{"error", "error"}, t.error);
    visit(FieldKeys{nullptr, "original_path"}, t.original_path);
    visit(FieldKeys{"grid_first_downbeat", "grid_first_downbeat"}, t.grid_first_downbeat);
    visit(FieldKeys{"grid_bpm", "grid_bpm"}, t.grid_bpm);
    visit(FieldKeys{"grid_segments", "grid_segments"}, t.grid_segments);
    visit(FieldKeys{"waveform_peaks", nullptr}, t.waveform_peaks);
    visit(FieldKeys{"added_at", nullptr}, t.added_at);
    visit(FieldKeys{"features", nullptr}, t.features);
    visit(FieldKeys{"quality", FLATTENED}, t.quality);
    // Optional in the history file: written only when it holds something.
    visit(FieldKeys{"replaced_by_marker", nullptr}, t.replaced_by_marker);
}

}  // namespace sorvana::core
