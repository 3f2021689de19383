// `probe` and `tags`: the quality record and the editable tags of audio files as JSON, one
// line per file. Folders are searched recursively for audio files. Main thread.
#include "cli/commands.h"
#include "cli/json_line.h"
#include "cli/option_parser.h"
#include "core/journal/batch_recorder.h"
#include "core/metadata/editable.h"
#include "core/metadata/quality.h"
#include "core/models/record_fields.h"
#include "core/models/track_result.h"
#include "core/text/audio_paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <iostream>
#include <optional>

namespace sorvana::cli {

namespace {

namespace fs = std::filesystem;
using core::path_from_text;
using core::path_text;
using Json = nlohmann::ordered_json;

// A folder gives its audio files (any depth, in the analysis order; folders skipped are
// reported); any other argument stands for itself.
std::vector<fs::path> expand(const std::string& command, const std::vector<std::string>& args) {
    // Operands keep their order on the command line, and a folder's files take the folder's place
    // in it. A file that is both named and found in a folder appears twice.
    std::vector<fs::path> out;
    for (const auto& arg : args) {
        const fs::path p = path_from_text(arg);
        std::error_code ec;
        // A path that does not exist, or cannot be examined, is not a directory either. It
        // therefore stays in the list, and a mistyped name shows up later as a failed file instead
        // of vanishing.
        if (!fs::is_directory(p, ec)) {
            out.push_back(p);
            continue;
        }
        std::vector<std::string> unreadable;
        const auto found = core::expand_audio_paths({p}, &unreadable);
        for (const auto& folder : unreadable) {
            std::cerr << "sorvana-cli " << command << ": skipped folder " << folder << "\n";
        }
        out.insert(out.end(), found.begin(), found.end());
    }
    return out;
}

// PATH...: no options besides the help.
ParsedArguments parse_path_arguments(const std::vector<std::string>& args) {
    // The parser's own error has priority; the complaint about missing operands is set only when
    // there is none yet.
    ParsedArguments parsed = parse_arguments({}, args);
    if (parsed.error.empty() && parsed.operands.empty()) parsed.error = "no files or folders given";
    return parsed;
}

// A quality field as the history file stores it.
template <class T>
Json stored_json(const T& v) {
    // if constexpr compiles only the branch that fits T, so visit_fields can pass fields of
    // different types through this one name. Enums are stored as their text.
    if constexpr (std::is_enum_v<T>) return std::string(core::state_text(v));
    else if constexpr (std::is_same_v<T, core::AudioQuality>) return nullptr;  // the label row: export only
    else return Json(v);
}
template <class T>
Json stored_json(const std::optional<T>& v) {
    // An empty optional becomes JSON null, so the key stays in the line and the reader can tell
    // "no value" from a missing field.
    return v ? Json(*v) : Json(nullptr);
}

// Nothing is added after the text, so the line end has to come from json_line.
void print_line(const Json& j) { std::cout << json_line(j); }

constexpr const char* PROBE_USAGE =
    "Usage: sorvana-cli probe PATH...\n\n"
    "Prints the technical quality of each audio file (folders are searched recursively)\n"
    "as one JSON object per line: codec, bitrate, sample_rate, bit_depth, channels,\n"
    "duration, lossless, state and error. Reads headers only. The exit status is 1 when\n"
    "any file could not be read, 2 for bad arguments.\n";

// What `tags` changes: the fields to set and the cover.
struct TagEdits {
    // Keyed by field name, so setting the same field twice keeps the last value. An empty value is
    // still an edit, and writes an empty text.
    std::map<std::string, std::string> fields;
    std::optional<std::string> cover_file;
    bool remove_cover = false;
    // Decides whether `tags` writes at all. When it is false, run_tags only reads, and no journal
    // recording is started.
    bool any() const { return !fields.empty() || cover_file || remove_cover; }
};

std::string field_names() {
    std::string out;
    for (const auto name : core::EDITABLE_TEXT_FIELDS) out += (out.empty() ? "" : ", ") + std::string(name);
    return out;
}

// The handlers and the --remove-cover flag refer to `e`, which must outlive the returned table.
std::vector<OptionSpec> tags_option_table(TagEdits& e) {
    return {
        {"--set", "FIELD=VALUE", "set a field (repeatable): " + field_names(),
         [&e](const std::string& v) -> std::optional<std::string> {
             // Splits at the first '=' only, so "NAME=a=b" gives the field NAME and the value
             // "a=b". Without any '=', substr returns the whole text, and the npos test below
             // refuses it.
             const auto eq = v.find('=');
             const std::string name = v.substr(0, eq);
             // The empty EditableMetadata serves only to ask whether the name is known. It is a
             // temporary, so the returned pointer may be tested here but not kept.
             if (eq == std::string::npos || !core::editable_field(core::EditableMetadata{}, name)) {
                 return "--set needs FIELD=VALUE with FIELD one of " + field_names() + ", not '" + v + "'";
             }
             e.fields[name] = v.substr(eq + 1);
             return std::nullopt;
         }},
        {"--cover", "FILE", "replace the cover with a JPEG or PNG image",
         [&e](const std::string& v) -> std::optional<std::string> {
             e.cover_file = v;
             return std::nullopt;
         }},
        flag_option("--remove-cover", "remove the cover", e.remove_cover),
    };
}

std::string tags_usage() {
    // The help text is made from the same table as the parser's, which needs an object to refer
    // to; no handler runs on this one.
    TagEdits unused;
    return "Usage: sorvana-cli tags [--set FIELD=VALUE ...] [--cover FILE | --remove-cover] PATH...\n\n"
           "Prints the editable tags of each audio file (folders are searched recursively) as\n"
           "one JSON object per line; the cover appears as its MIME type and size in bytes.\n"
           "With --set, --cover or --remove-cover the files are changed first, as the track\n"
           "dialog changes them (only the named fields; every other tag item stays), as one\n"
           "batch of the change journal ('sorvana-cli undo' gives the old tags back).\n"
           "A file that cannot be read or changed gives {\"path\": ..., \"error\": ...}; the\n"
           "exit status is then 1 (2 for bad arguments).\n\n"
           "Options:\n" +
           options_help(tags_option_table(unused));
}

// The image's type from its first bytes; nothing for anything but JPEG and PNG.
std::optional<std::string> image_mime(const std::string& bytes) {
    // The size test comes first and asks for at least one byte beyond the signature, so a file
    // holding only the signature is refused. The bytes decide, not the file's name.
    if (bytes.size() > 3 && bytes.compare(0, 3, "\xFF\xD8\xFF") == 0) return "image/jpeg";
    if (bytes.size() > 8 && bytes.compare(0, 8, "\x89PNG\r\n\x1A\n") == 0) return "image/png";
    return std::nullopt;
}

// Returns nullopt only when the file cannot be opened. An empty file gives an empty string, which
// image_mime then rejects. Binary mode keeps the image bytes from being translated on Windows.
std::optional<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The fields as the track dialog saves them: the file's own values with the edits on top, and
// only the edited fields (and the cover, when asked) written.
void apply_edits(const fs::path& path, const TagEdits& edits, const std::optional<std::string>& cover,
                 const std::string& cover_mime) {
    // Starting from the file's current values keeps the unedited members of `m` as they were read.
    // Names in `edits.fields` were checked while parsing, which is why the pointer from
    // editable_field is used without a test. Exceptions pass to run_tags, which reports them per
    // file.
    core::EditableMetadata m = core::read_editable_metadata(path);
    std::set<std::string> changed;
    for (const auto& [name, value] : edits.fields) {
        *core::editable_field(m, name) = value;
        changed.insert(name);
    }
    if (cover) {
        m.cover_data = *cover;
        m.cover_mime = cover_mime;
    } else if (edits.remove_cover) {
        m.cover_data.reset();
        m.cover_mime.clear();
    }
    // The third argument says whether the cover is to be written, and `changed` names the text
    // fields to write. With only --set it is false, so the cover in `m` is not part of the edit.
    core::write_editable_metadata(path, m, cover || edits.remove_cover, changed);
}

}  // namespace

int run_probe(const std::vector<std::string>& args) {
    const ParsedArguments parsed = parse_path_arguments(args);
    if (const auto status = report_usage("probe", parsed, PROBE_USAGE)) return *status;
    const auto paths = expand("probe", parsed.operands);
    if (paths.empty()) return report_no_audio_files("probe");
    int status = EXIT_OK;
    for (const auto& path : paths) {
        // Failures arrive in `q.error` and not as exceptions. The line is printed either way, and
        // one failed file makes the exit status 1 without stopping the rest.
        const auto q = core::read_audio_quality(path);
        Json j;
        j["path"] = path_text(path);
        core::visit_fields(q, [&j](core::FieldKeys keys, const auto& value, auto...) {
            // Fields without a stored key are left out of the line.
            if (keys.stored) j[keys.stored] = stored_json(value);
        });
        if (!q.error.empty()) status = EXIT_FAILED;
        print_line(j);
    }
    return status;
}

int run_tags(const std::vector<std::string>& args) {
    TagEdits edits;
    ParsedArguments parsed = parse_arguments(tags_option_table(edits), args);
    if (parsed.error.empty() && parsed.operands.empty()) parsed.error = "no files or folders given";
    // Each check runs only while no error is set, so the user sees the first problem found.
    if (parsed.error.empty() && edits.cover_file && edits.remove_cover) {
        parsed.error = "--cover and --remove-cover exclude each other";
    }
    std::optional<std::string> cover;
    std::string cover_mime;
    if (parsed.error.empty() && edits.cover_file) {
        // The cover is read once, before any audio file is touched. A bad image therefore ends the
        // run as an argument error with no file changed, and the same bytes serve for all paths.
        cover = read_whole(path_from_text(*edits.cover_file));
        const auto mime = cover ? image_mime(*cover) : std::nullopt;
        if (!cover) parsed.error = "cannot read the cover file '" + *edits.cover_file + "'";
        else if (!mime) parsed.error = "the cover file '" + *edits.cover_file + "' is not a JPEG or PNG image";
        else cover_mime = *mime;
    }
    if (const auto status = report_usage("tags", parsed, tags_usage())) return *status;

    // Declared outside the loop so that the edits of all files belong to one batch, and still
    // alive when the batch number is asked for at the end.
    std::optional<core::journal::Recording> recording;
    if (edits.any()) {
        recording.emplace(std::make_shared<core::journal::BatchRecorder>(
            core::journal::ChangeJournal::default_folder(), core::journal::BatchCommand::ScriptedTags,
            "sorvana-cli tags"));
    }
    const auto paths = expand("tags", parsed.operands);
    if (paths.empty()) return report_no_audio_files("tags");
    int status = EXIT_OK;
    for (const auto& path : paths) {
        Json j;
        j["path"] = path_text(path);
        try {
            if (edits.any()) apply_edits(path, edits, cover, cover_mime);
            // Read again after the edit, so the line shows what the file now holds and not what
            // was asked for.
            const auto m = core::read_editable_metadata(path);
            for (const auto name : core::EDITABLE_TEXT_FIELDS) {
                j[std::string(name)] = *core::editable_field(m, name);
            }
            j["cover"] = m.cover_data ? Json{{"mime", m.cover_mime}, {"size", m.cover_data->size()}} : Json(nullptr);
        } catch (const std::exception& e) {
            // Replaces the whole object, so fields filled in before the exception do not appear
            // beside the error. The loop then goes on with the next file.
            j = Json{{"path", path_text(path)}, {"error", e.what()}};
            status = EXIT_FAILED;
        }
        print_line(j);
    }
    if (recording) {
        // The id is optional, and the undo hint is printed only when there is one. It goes to
        // stderr, which keeps stdout to the JSON lines.
        if (const auto id = core::journal::current_recorder()->id()) {
            std::cerr << "sorvana-cli tags: changes recorded as batch " << *id << " ('sorvana-cli undo " << *id
                      << "' gives the old tags back)\n";
        }
    }
    return status;
}

}  // namespace sorvana::cli
