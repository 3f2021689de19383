// `probe` and `tags`: the quality record and the editable tags of audio files as JSON, one
// line per file. Folders are searched recursively for audio files. Main thread.
#include "cli/commands.h"
#include "cli/option_parser.h"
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

// A folder gives its audio files (any depth, in the analysis order; folders skipped are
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
            std::cerr << "sorvana-cli " << command << ": skipped folder " << folder << "\n";
        }
        out.insert(out.end(), found.begin(), found.end());
    }
    return out;
}

// PATH...: no options besides the help.
ParsedArguments parse_path_arguments(const std::vector<std::string>& args) {
    ParsedArguments parsed = parse_arguments({}, args);
    if (parsed.error.empty() && parsed.operands.empty()) parsed.error = "no files or folders given";
    return parsed;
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

}  // namespace

int run_probe(const std::vector<std::string>& args) {
    const ParsedArguments parsed = parse_path_arguments(args);
    if (const auto status = report_usage("probe", parsed, PROBE_USAGE)) return *status;
    int status = EXIT_OK;
    for (const auto& path : expand("probe", parsed.operands)) {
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
    const ParsedArguments parsed = parse_path_arguments(args);
    if (const auto status = report_usage("tags", parsed, TAGS_USAGE)) return *status;
    int status = EXIT_OK;
    for (const auto& path : expand("tags", parsed.operands)) {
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

}  // namespace sorvana::cli
