// `probe` and `tags`: the quality record and the editable tags of audio files as JSON, one
// line per file. Folders are searched recursively for audio files. Main thread.
#include "cli/command_registry.h"
#include "core/metadata/editable.h"
#include "core/metadata/quality.h"
#include "core/models/record_fields.h"
#include "core/models/track_result.h"
#include "core/text/audio_paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>
#include <optional>

namespace sorvana::cli {

namespace {

namespace fs = std::filesystem;
using core::path_from_text;
using core::path_text;
using Json = nlohmann::ordered_json;

// A folder gives its audio files (any depth, in the analysis order; unreadable folders are
// reported); any other argument stands for itself.
std::vector<fs::path> expand(const std::string& command, const std::vector<std::string>& args) {
    std::vector<fs::path> out;
    for (const auto& arg : args) {
        const fs::path p = path_from_text(arg);
        std::error_code ec;
        if (!fs::is_directory(p, ec)) {
            out.push_back(p);
            continue;
        }
        std::vector<std::string> unreadable;
        const auto found = core::expand_audio_paths({p}, &unreadable);
        for (const auto& folder : unreadable) {
            std::cerr << "sorvana-cli " << command << ": skipped unreadable folder " << folder << "\n";
        }
        out.insert(out.end(), found.begin(), found.end());
    }
    return out;
}

struct PathArguments {
    std::vector<std::string> paths;
    bool help = false;
    std::string error;  // a usage error, already worded
};

// PATH... with --help/-h; "--" ends the options; anything else that starts with "-" is refused.
PathArguments parse_path_arguments(const std::vector<std::string>& args) {
    PathArguments out;
    bool only_paths = false;
    for (const auto& arg : args) {
        if (only_paths || arg.empty() || arg == "-" || arg[0] != '-') {
            out.paths.push_back(arg);
        } else if (arg == "--") {
            only_paths = true;
        } else if (arg == "--help" || arg == "-h") {
            out.help = true;
        } else if (out.error.empty()) {
            out.error = "unknown option '" + arg.substr(0, arg.find('=')) + "'";
        }
    }
    if (out.error.empty() && out.paths.empty()) out.error = "no files or folders given";
    return out;
}

// Prints the help or the usage error; nullopt when the command should go on.
std::optional<int> usage_outcome(const std::string& command, const PathArguments& parsed, const char* usage) {
    if (parsed.help) {
        std::cout << usage;
        return EXIT_OK;
    }
    if (parsed.error.empty()) return std::nullopt;
    std::cerr << "sorvana-cli " << command << ": " << parsed.error << "\n"
              << "Run 'sorvana-cli " << command << " --help' for the options.\n";
    return EXIT_USAGE;
}

// A quality field as the history file stores it.
template <class T>
Json stored_json(const T& v) {
    if constexpr (std::is_enum_v<T>) return std::string(core::state_text(v));
    else if constexpr (std::is_same_v<T, core::AudioQuality>) return nullptr;  // the label row: export only
    else return Json(v);
}
template <class T>
Json stored_json(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

void print_line(const Json& j) {
    std::cout << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

constexpr const char* PROBE_USAGE =
    "Usage: sorvana-cli probe PATH...\n\n"
    "Prints the technical quality of each audio file (folders are searched recursively)\n"
    "as one JSON object per line: codec, bitrate, sample_rate, bit_depth, channels,\n"
    "duration, lossless, state and error. Reads headers only. The exit status is 1 when\n"
    "any file could not be read, 2 for bad arguments.\n";

constexpr const char* TAGS_USAGE =
    "Usage: sorvana-cli tags PATH...\n\n"
    "Prints the editable tags of each audio file (folders are searched recursively) as\n"
    "one JSON object per line; the cover appears as its MIME type and size in bytes.\n"
    "A file that cannot be read gives {\"path\": ..., \"error\": ...}; the exit status is\n"
    "then 1 (2 for bad arguments).\n";

int run_probe(const std::vector<std::string>& args) {
    const PathArguments parsed = parse_path_arguments(args);
    if (const auto done = usage_outcome("probe", parsed, PROBE_USAGE)) return *done;
    int status = EXIT_OK;
    for (const auto& path : expand("probe", parsed.paths)) {
        const auto q = core::read_audio_quality(path);
        Json j;
        j["path"] = path_text(path);
        core::visit_fields(q, [&j](core::FieldKeys keys, const auto& value, auto...) {
            if (keys.stored) j[keys.stored] = stored_json(value);
        });
        if (!q.error.empty()) status = EXIT_FAILED;
        print_line(j);
    }
    return status;
}

int run_tags(const std::vector<std::string>& args) {
    const PathArguments parsed = parse_path_arguments(args);
    if (const auto done = usage_outcome("tags", parsed, TAGS_USAGE)) return *done;
    int status = EXIT_OK;
    for (const auto& path : expand("tags", parsed.paths)) {
        Json j;
        j["path"] = path_text(path);
        try {
            const auto m = core::read_editable_metadata(path);
            for (const auto name : core::EDITABLE_TEXT_FIELDS) {
                j[std::string(name)] = *core::editable_field(m, name);
            }
            j["cover"] = m.cover_data ? Json{{"mime", m.cover_mime}, {"size", m.cover_data->size()}} : Json(nullptr);
        } catch (const std::exception& e) {
            j = Json{{"path", path_text(path)}, {"error", e.what()}};
            status = EXIT_FAILED;
        }
        print_line(j);
    }
    return status;
}

const CommandRegistration probe_command("probe", "technical quality of audio files as JSON lines", run_probe);
const CommandRegistration tags_command("tags", "editable tags and cover of audio files as JSON lines", run_tags);

}  // namespace

}  // namespace sorvana::cli
