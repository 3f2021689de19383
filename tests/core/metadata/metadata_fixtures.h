// Fixtures for the metadata tests: short mono audio files of every container, made by the
// ffmpeg program once per test process; tiny cover images; an independent tag reader
// (mutagen, through dump_tags.py); the decoded-PCM checksum; read-only guards.
#pragma once

#include "core/models/track_result.h"
#include "core/models/user_error.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sorvana::test {

// Fixture kinds: every supported extension ("mp3", "aif", "aiff", "wav", "wave", "flac",
// "ogg", "oga", "opus", "m4a", "mp4", "aac"), plus "mp3_320", "alac" and "alac_ipod" (Apple Lossless .m4a, two muxers),
// "adts" (raw ADTS stream .aac), "flac_24" (24-bit 96 kHz), "oga_flac" (FLAC in Ogg, .oga),
// "wavpack" (.wv with APE tags: artist "Mỹ Tâm", title "Ước gì").
std::vector<std::string> all_extensions();

// The cached fixture of a kind (never write to it).
const std::filesystem::path& fixture(const std::string& kind);
// A fresh copy of the fixture in `dir`, under `utf8_name` (default "track.<ext>").
std::filesystem::path copy_fixture(const std::string& kind, const TempDir& dir, const std::string& utf8_name = "");

// Tiny real images, made once per process.
const std::string& jpeg_cover();
const std::string& png_cover();

// What mutagen reads from the file (see dump_tags.py).
nlohmann::json independent_tags(const std::filesystem::path& file);
// Writes tags as other software would (see seed_tags.py for the JSON shapes).
void seed_tags(const std::filesystem::path& file, const nlohmann::json& spec);
// Tags a file as a DJ's library arrives from other programs (see seed_foreign_tags.py).
void seed_foreign_tags(const std::filesystem::path& file, bool id3v23 = false);
// What exiftool (a reader independent of TagLib and mutagen) sees: one "Group:Tag=value" per
// tag, repeated tags apart, binary payloads in base64; the ID3 group names the version
// (ID3v2_3, ID3v2_4). File-system, stream and padding entries are left out.
std::multiset<std::string> exif_entries(const std::filesystem::path& file);
// Tag family of a fixture kind or extension: "id3", "vorbis" or "mp4".
std::string family_of(const std::string& kind);
// Every value an independent reader sees, by role: key, bpm, energy, energy_level (TXXX),
// energy_comment (ID3 COMM "CadenzoLiteEnergy"), comment (other comment frames or the comment
// field), artist, label. Repeated frames or values all appear, so duplicates show.
std::map<std::string, std::vector<std::string>> analysis_view(const nlohmann::json& dump);

// What the independent reader sees for each editable field ("title" … "track_number", and
// "cover" as "{mime} {md5}"), every value, so duplicates show. Checks that FLAC pictures are
// front covers described "Cover".
std::map<std::string, std::vector<std::string>> editable_view(const nlohmann::json& dump);

// MD5 of the decoded audio (ffmpeg's md5 muxer): equal before and after a tag write.
std::string pcm_md5(const std::filesystem::path& file);
std::string md5_hex(const std::string& bytes);

// An analysed record for a file.
core::TrackResult analysed_track(const std::filesystem::path& file, const std::string& camelot = "8A",
                                 double bpm = 128.0, int energy = 7);

// Makes a file or folder unwritable for the life of the object (root needs the immutable
// attribute, since permission bits do not stop it); `effective()` tells whether it worked.
class ReadOnly {
public:
    explicit ReadOnly(std::filesystem::path path);
    ~ReadOnly();
    ReadOnly(const ReadOnly&) = delete;
    ReadOnly& operator=(const ReadOnly&) = delete;
    bool effective() const { return effective_; }

private:
    std::filesystem::path path_;
    std::filesystem::perms old_perms_{};
    bool immutable_ = false;
    bool effective_ = false;
};

// The message of the UserError that `action` raises; "<no error>" when it raises none.
template <class F>
std::string user_error(F&& action) {
    try {
        action();
    } catch (const core::UserError& e) {
        return e.what();
    }
    return "<no error>";
}

// Names of the entries of a folder, sorted (to show that no temporary file stayed behind).
std::vector<std::string> folder_entries(const std::filesystem::path& dir);

}  // namespace sorvana::test
