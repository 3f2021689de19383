/*
 * Makes the test audio and reads it back through outside programs. ffmpeg runs a recipe on the
 * first request for a kind and the resulting path is kept for the process; tests copy that file,
 * tag the copy and compare. The readers run python scripts, exiftool or ffmpeg as child processes
 * and turn a failing exit into an exception carrying its stderr. The JSON from independent_tags
 * feeds analysis_view and editable_view, which flatten the ID3, MP4 and Vorbis layouts into one
 * map of names to values. ReadOnly stands apart and blocks writes to a path during its lifetime.
 */
#include "metadata_fixtures.h"

#include <QCryptographicHash>
#include <QFile>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace sorvana::test {

namespace fs = std::filesystem;

namespace {

// One way to encode a fixture. The extension includes its dot and codec_args go to ffmpeg as
// output options, so they can also choose the container with -f.
struct Recipe {
    std::string extension;
    std::vector<std::string> codec_args;
    // A recipe that names no source gets 1.5 seconds of a 440 Hz tone, and the quality tests
    // expect that length.
    std::string source = "sine=frequency=440:duration=1.5";
};

// Several kinds may share an extension: "m4a" and "alac" both end in .m4a. For MP3,
// "-id3v2_version 0" keeps ffmpeg from writing an ID3v2 tag of its own, so a test starts untagged.
// "mp3_320" also turns off the Xing header, which leaves the bitrate to be read from the audio
// frames.
const std::map<std::string, Recipe>& recipes() {
    static const std::map<std::string, Recipe> table = {
        {"mp3", {".mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0"}}},
        {"mp3_320",
         {".mp3", {"-c:a", "libmp3lame", "-b:a", "320k", "-id3v2_version", "0", "-write_xing", "0"},
          "sine=frequency=440:duration=2"}},
        {"aif", {".aif", {"-c:a", "pcm_s16be", "-f", "aiff"}}},
        {"aiff", {".aiff", {"-c:a", "pcm_s16be", "-f", "aiff"}}},
        {"wav", {".wav", {"-c:a", "pcm_s16le", "-f", "wav"}}},
        {"wave", {".wave", {"-c:a", "pcm_s16le", "-f", "wav"}}},
        {"flac", {".flac", {"-c:a", "flac"}}},
        {"flac_24", {".flac", {"-c:a", "flac", "-sample_fmt", "s32", "-ar", "96000"}}},
        {"ogg", {".ogg", {"-c:a", "libvorbis", "-f", "ogg"}}},
        {"oga", {".oga", {"-c:a", "libvorbis", "-f", "ogg"}}},
        {"oga_flac", {".oga", {"-c:a", "flac", "-f", "ogg"}}},
        {"opus", {".opus", {"-c:a", "libopus", "-f", "ogg"}}},
        {"m4a", {".m4a", {"-c:a", "aac", "-b:a", "96k", "-f", "mp4"}}},
        {"alac", {".m4a", {"-c:a", "alac", "-f", "mp4"}}},  // with a btrt box TagLib leaves unread
        {"alac_ipod", {".m4a", {"-c:a", "alac", "-f", "ipod"}}},
        {"mp4", {".mp4", {"-c:a", "aac", "-b:a", "96k", "-f", "mp4"}}},
        {"aac", {".aac", {"-c:a", "aac", "-b:a", "96k", "-f", "mp4"}}},
        {"adts", {".aac", {"-c:a", "aac", "-f", "adts"}}},
        // A container outside the tag families (APE tags), for readers given a mislabelled file.
        {"wavpack", {".wv", {"-c:a", "wavpack", "-metadata", "artist=Mỹ Tâm", "-metadata", "title=Ước gì"}}},
    };
    return table;
}

// Created on first use and then shared by the audio fixtures and the cover images, whose file
// names therefore must not clash.
TempDir& cache_dir() {
    static TempDir dir("sorvana-meta-fixtures-");
    return dir;
}

// Renders one 16x16 test frame and returns the encoded bytes. ffmpeg picks the image format from
// the extension in the name, so "cover.jpg" gives JPEG and "cover.png" gives PNG.
std::string ffmpeg_image(const std::string& name) {
    const fs::path out = cache_dir() / name;
    std::string err;
    const int rc = run_program("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=16x16:rate=1",
                                          "-frames:v", "1", out.string()},
                               nullptr, &err);
    if (rc != 0) throw std::runtime_error("ffmpeg could not make " + name + ": " + err);
    return read_file(out);
}


}  // namespace

// Only the plain extensions are listed. Special kinds such as "flac_24" or "adts" have to be
// requested by name.
std::vector<std::string> all_extensions() {
    return {"mp3", "aif", "aiff", "wav", "wave", "flac", "ogg", "oga", "opus", "m4a", "mp4", "aac"};
}

// The reference stays valid after the lock is released, because std::map never moves its nodes on
// insertion and nothing is erased here.
const fs::path& fixture(const std::string& kind) {
    static std::mutex mutex;
    static std::map<std::string, fs::path> made;
    // Held while ffmpeg runs as well, so two threads asking for the same new kind cannot write the
    // same output file at once. The price is that different kinds are also made one after another.
    std::lock_guard lock(mutex);
    if (auto it = made.find(kind); it != made.end()) return it->second;
    const auto recipe = recipes().find(kind);
    if (recipe == recipes().end()) throw std::invalid_argument("unknown fixture kind " + kind);
    // The kind is part of the name because extensions repeat: "m4a" becomes fixture-m4a.m4a and
    // "alac" becomes fixture-alac.m4a.
    const fs::path out = cache_dir() / ("fixture-" + kind + recipe->second.extension);
    // Input metadata is dropped and bitexact keeps encoder version strings out, so leftovers of
    // the tool do not show up as tags.
    std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i", recipe->second.source, "-ac", "1",
                                     "-map_metadata", "-1", "-fflags", "+bitexact", "-flags:a", "+bitexact"};
    // The recipe's options follow the common ones, after the input and before the output path, so
    // ffmpeg applies them to the output. The "wavpack" artist and title are added here, on top of
    // the cleared metadata.
    args.insert(args.end(), recipe->second.codec_args.begin(), recipe->second.codec_args.end());
    args.push_back(out.string());
    std::string err;
    if (run_program("ffmpeg", args, nullptr, &err) != 0) throw std::runtime_error("ffmpeg failed for " + kind + ": " + err);
    // Recorded only after success. A kind whose encoding failed is tried again on the next call.
    return made.emplace(kind, out).first->second;
}

// With no name given, a "flac_24" copy becomes track.flac.
fs::path copy_fixture(const std::string& kind, const TempDir& dir, const std::string& utf8_name) {
    const fs::path& source = fixture(kind);
    const fs::path target = utf8_name.empty() ? dir.path() / ("track" + source.extension().string()) : dir / utf8_name;
    // A second copy under the same name replaces the first. "mp3" and "mp3_320" both default to
    // track.mp3, so a test that needs both in one folder must name them.
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    return target;
}

// If ffmpeg fails, the exception leaves the static uninitialised and the next call tries again.
const std::string& jpeg_cover() {
    static const std::string bytes = ffmpeg_image("cover.jpg");
    return bytes;
}

const std::string& png_cover() {
    static const std::string bytes = ffmpeg_image("cover.png");
    return bytes;
}

// The script prints its JSON on stdout and keeps errors on stderr. Output that is not valid JSON
// makes parse throw, so a broken dump cannot pass for an empty tag.
nlohmann::json independent_tags(const fs::path& file) {
    const std::string script = std::string(SORVANA_SOURCE_ROOT_FOR_TESTS) + "/tests/core/metadata/dump_tags.py";
    std::string out, err;
    const int rc = run_program(python3_program(), {script, file.string()}, &out, &err);
    if (rc != 0) throw std::runtime_error("dump_tags.py failed (is python3-mutagen installed?): " + err);
    return nlohmann::json::parse(out);
}

void seed_tags(const fs::path& file, const nlohmann::json& spec) {
    const std::string script = std::string(SORVANA_SOURCE_ROOT_FOR_TESTS) + "/tests/core/metadata/seed_tags.py";
    std::string err;
    if (run_program(python3_program(), {script, file.string(), spec.dump()}, nullptr, &err) != 0) {
        throw std::runtime_error("seed_tags.py failed: " + err);
    }
}

void seed_foreign_tags(const fs::path& file, bool id3v23) {
    const std::string script = std::string(SORVANA_SOURCE_ROOT_FOR_TESTS) + "/tests/core/metadata/seed_foreign_tags.py";
    std::vector<std::string> args = {script, file.string()};
    // Without the flag the script runs with its own default.
    if (id3v23) args.emplace_back("--id3v23");
    std::string err;
    if (run_program(python3_program(), args, nullptr, &err) != 0) {
        throw std::runtime_error("seed_foreign_tags.py failed: " + err);
    }
}

std::multiset<std::string> exif_entries(const fs::path& file) {
    // -G1:4 names each tag by its group and copy number, so repeated tags stay apart; -b gives
    // binary payloads in full (base64), so a changed byte shows.
    std::string out, err;
    const int rc = run_program("exiftool", {"-j", "-a", "-u", "-b", "-G1:4", "-charset", "filename=utf8", file.string()},
                               &out, &err);
    if (rc != 0) throw std::runtime_error("exiftool failed (is libimage-exiftool-perl installed?): " + err);
    // Groups of the file system, the reader itself, the stream and container bookkeeping
    // (padding, chunk offsets) are not tags.
    static const std::set<std::string> skipped = {"SourceFile", "ExifTool", "System", "File",     "Composite",
                                                  "MPEG",       "FLAC",     "QuickTime", "Track1", "Meta"};
    std::multiset<std::string> entries;
    // exiftool's -j output is an array with one object per file, and one file was given.
    const nlohmann::json tags = nlohmann::json::parse(out).at(0);
    for (const auto& [key, value] : tags.items()) {
        const auto colon = key.find(':');
        const std::string group = key.substr(0, colon);
        // A key without a colon, such as "SourceFile", has no group and is dropped. For such a key
        // substr returns the whole text, so the test on colon is what catches names not in the
        // set.
        if (skipped.count(group) || colon == std::string::npos) continue;
        const auto last = key.rfind(':');
        const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
        // The copy number between the first and last colon is left out: "ID3v2_4:Copy1:Artist" is
        // stored as "ID3v2_4:Artist=…". The multiset still counts repeated tags, and their order
        // in the file does not matter.
        entries.insert(group + ":" + key.substr(last + 1) + "=" + text);
    }
    return entries;
}

std::string family_of(const std::string& kind) {
    static const std::set<std::string> id3 = {"mp3", "mp3_320", "aif", "aiff", "wav", "wave"};
    // "aac" belongs here because its recipe writes an MP4 container under an .aac name.
    static const std::set<std::string> mp4 = {"m4a", "mp4", "aac", "alac"};
    if (id3.count(kind)) return "id3";
    if (mp4.count(kind)) return "mp4";
    return "vorbis";
}

// The dump's top-level key selects the layout: "frames" for ID3, "atoms" for MP4, "comments" for
// Vorbis. A role with no value gets no entry, and a dump with none of these keys gives an empty
// map.
std::map<std::string, std::vector<std::string>> analysis_view(const nlohmann::json& dump) {
    std::map<std::string, std::vector<std::string>> view;
    // Brings three value shapes to text: strings as they are, integers in decimal (a tmpo of 128
    // becomes "128"), and objects by their "freeform" member. Other shapes are skipped.
    const auto add = [&](const std::string& role, const nlohmann::json& values) {
        for (const auto& v : values) {
            if (v.is_string()) {
                view[role].push_back(v.get<std::string>());
            } else if (v.is_number_integer()) {
                view[role].push_back(std::to_string(v.get<long long>()));
            } else if (v.is_object() && v.contains("freeform")) {
                view[role].push_back(v["freeform"].get<std::string>());
            }
        }
    };
    if (dump.contains("frames")) {
        for (const auto& f : dump["frames"]) {
            const std::string id = f["id"];
            // Frames may lack a description or text. The defaults turn that into an empty string
            // and no values instead of an exception.
            const std::string desc = f.value("desc", "");
            const nlohmann::json text = f.value("text", nlohmann::json::array());
            if (id == "TKEY") add("key", text);
            if (id == "TBPM") add("bpm", text);
            if (id == "TXXX" && desc == "ENERGY") add("energy", text);
            if (id == "TXXX" && desc == "EnergyLevel") add("energy_level", text);
            // ID3 keeps several COMM frames apart by description. The energy one gets its own
            // role, so "comment" holds the rest whatever their description.
            if (id == "COMM") add(desc == "CadenzoLiteEnergy" ? "energy_comment" : "comment", text);
            if (id == "TPE1") add("artist", text);
            if (id == "TPUB") add("label", text);
        }
    } else if (dump.contains("atoms")) {
        const std::map<std::string, std::string> roles = {
            {"----:com.apple.iTunes:initialkey", "key"}, {"tmpo", "bpm"},
            {"----:com.apple.iTunes:ENERGY", "energy"},  {"\u00a9cmt", "comment"},
            {"\u00a9ART", "artist"},                     {"----:com.apple.iTunes:LABEL", "label"}};
        for (const auto& [atom, role] : roles) {
            if (dump["atoms"].contains(atom)) add(role, dump["atoms"][atom]);
        }
    } else if (dump.contains("comments")) {
        const std::map<std::string, std::string> roles = {{"initialkey", "key"}, {"bpm", "bpm"},
                                                          {"energy", "energy"},  {"comment", "comment"},
                                                          {"artist", "artist"},  {"label", "label"}};
        for (const auto& [field, role] : roles) {
            if (dump["comments"].contains(field)) add(role, dump["comments"][field]);
        }
    }
    return view;
}

std::string pcm_md5(const fs::path& file) {
    std::string out, err;
    // Mapping only the audio streams keeps an embedded cover out of the checksum. The muxer's text
    // is returned whole, "MD5=" prefix and newline included, so compare it with another pcm_md5
    // result and not with md5_hex.
    const int rc = run_program("ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:a", "-f", "md5", "-"}, &out, &err);
    if (rc != 0) throw std::runtime_error("ffmpeg could not decode " + file.string() + ": " + err);
    return out;
}

// Gives 32 lowercase hex digits. NUL bytes count like any others, so image data can be passed.
std::string md5_hex(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex().toStdString();
}

// The current and original paths are both the given file, as for a track that has not been
// renamed.
core::TrackResult analysed_track(const fs::path& file, const std::string& camelot, double bpm, int energy) {
    core::TrackResult t(file);
    t.camelot = camelot;
    t.bpm = bpm;
    t.energy = energy;
    t.original_path = file;
    return t;
}

// The old permissions are read first, since the destructor needs them. If the path does not exist,
// an exception leaves the constructor and no destructor runs.
ReadOnly::ReadOnly(fs::path path) : path_(std::move(path)) {
    old_perms_ = fs::status(path_).permissions();
    const bool dir = fs::is_directory(path_);
    // A folder keeps its execute bits so that its entries can still be reached.
    fs::permissions(path_, dir ? fs::perms(0555) : fs::perms(0444), fs::perm_options::replace);
#ifndef _WIN32
    // Needs chattr and a file system that knows the attribute. A failure is only remembered as
    // false, and the open attempt below decides whether the guard holds.
    if (::geteuid() == 0) immutable_ = run_program("chattr", {"+i", path_.string()}) == 0;
    if (dir) {
        // Whether a folder refuses writes shows only when a file is created in it. O_EXCL keeps
        // the probe from touching an existing file, and a probe that does get created is removed
        // at once.
        const fs::path probe = path_ / ".write-probe";
        const int fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        effective_ = fd < 0;
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.c_str());
        }
    } else {
        // Opened for writing without O_TRUNC, so the content survives even when the guard does not
        // hold.
        const int fd = ::open(path_.c_str(), O_WRONLY);
        effective_ = fd < 0;
        if (fd >= 0) ::close(fd);
    }
#endif
}

ReadOnly::~ReadOnly() {
#ifndef _WIN32
    // Must come before the permissions are restored, because the system refuses to change the mode
    // of an immutable file.
    if (immutable_) run_program("chattr", {"-i", path_.string()});
#endif
    // The error code overload is used so that a path deleted in the meantime does not throw out of
    // the destructor.
    std::error_code ec;
    fs::permissions(path_, old_perms_, fs::perm_options::replace, ec);
}

std::vector<std::string> folder_entries(const fs::path& dir) {
    std::vector<std::string> names;
    // Looks at one level only. Dot files are included, so hidden temporary files show up too.
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(core::path_text(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// "3/12", or "3" when no total is stored: how the editor shows an MP4 track-number pair.
std::string track_number_text(long long number, long long total) {
    return total ? std::to_string(number) + "/" + std::to_string(total) : std::to_string(number);
}

}  // namespace

// What the independent reader sees for each editable field (every value, so duplicates show).
std::map<std::string, std::vector<std::string>> editable_view(const nlohmann::json& dump) {
    std::map<std::string, std::vector<std::string>> view;
    // Two-element arrays are MP4 number pairs: [3, 12] becomes "3/12" and [3, 0] becomes "3".
    // Plain integers are not taken, unlike in analysis_view.
    const auto add = [&](const std::string& field, const nlohmann::json& values) {
        for (const auto& v : values) {
            if (v.is_string()) view[field].push_back(v);
            if (v.is_object() && v.contains("freeform")) view[field].push_back(v["freeform"]);
            if (v.is_array() && v.size() == 2) view[field].push_back(track_number_text(v[0], v[1]));
        }
    };
    if (dump.contains("frames")) {
        const std::map<std::string, std::string> ids = {
            {"TIT2", "title"}, {"TPE1", "artist"}, {"TPE4", "remixer"}, {"TALB", "album"}, {"TPE2", "album_artist"},
            {"TCON", "genre"}, {"TPUB", "label"},  {"TDRC", "year"},    {"TRCK", "track_number"}};
        for (const auto& f : dump["frames"]) {
            const std::string id = f["id"];
            if (ids.count(id)) add(ids.at(id), f["text"]);
            // Only the comment frame with this description is the editable one. analysis_view
            // lists the same frame under "comment" together with the others.
            if (id == "COMM" && f["desc"] == "CadenzoLiteComment") add("comment", f["text"]);
            if (id == "APIC") view["cover"].push_back(f["mime"].get<std::string>() + " " + f["md5"].get<std::string>());
        }
    } else if (dump.contains("atoms")) {
        const std::map<std::string, std::string> atoms = {
            {"\u00a9nam", "title"}, {"\u00a9ART", "artist"}, {"----:com.apple.iTunes:REMIXER", "remixer"},
            {"\u00a9alb", "album"}, {"aART", "album_artist"}, {"\u00a9gen", "genre"},
            {"----:com.apple.iTunes:LABEL", "label"}, {"\u00a9cmt", "comment"}, {"\u00a9day", "year"},
            {"trkn", "track_number"}};
        for (const auto& [atom, field] : atoms) {
            if (dump["atoms"].contains(atom)) add(field, dump["atoms"][atom]);
        }
        if (dump["atoms"].contains("covr")) {
            for (const auto& c : dump["atoms"]["covr"]) {
                // The atom stores just a format word, so the prefix gives it the "{mime} {md5}"
                // shape of the other layouts: "png" becomes "image/png".
                view["cover"].push_back("image/" + c["format"].get<std::string>() + " " + c["md5"].get<std::string>());
            }
        }
    } else if (dump.contains("comments")) {
        const std::map<std::string, std::string> keys = {
            {"title", "title"}, {"artist", "artist"}, {"remixer", "remixer"}, {"album", "album"},
            {"albumartist", "album_artist"}, {"genre", "genre"}, {"label", "label"}, {"comment", "comment"},
            {"date", "year"}, {"tracknumber", "track_number"}};
        for (const auto& [key, field] : keys) {
            if (dump["comments"].contains(key)) add(field, dump["comments"][key]);
        }
        // Both lists must be present, even if empty, since operator[] on a const json object is
        // undefined for a missing key.
        for (const char* list : {"pictures", "block_pictures"}) {
            for (const auto& p : dump[list]) {
                // EXPECT records a failure in the calling test and goes on, so the picture is
                // still listed below.
                EXPECT_EQ(p["type"], 3);
                EXPECT_EQ(p["desc"], "Cover");
                view["cover"].push_back(p["mime"].get<std::string>() + " " + p["md5"].get<std::string>());
            }
        }
    }
    return view;
}

}  // namespace sorvana::test
