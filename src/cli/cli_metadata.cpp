// `probe` and `tags`: the quality record and the editable tags of audio files as JSON, one
// line per file. Folders are searched recursively for audio files. Main thread.
#include "cli/command_registry.h"
#include "core/metadata/editable.h"
#include "core/metadata/quality.h"
#include "core/models/track_result.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>
#include <set>

namespace sorvana::cli {

namespace {

namespace fs = std::filesystem;
using core::path_from_text;
using core::path_text;
using Json = nlohmann::ordered_json;

const std::set<std::string> AUDIO_SUFFIXES = {".aac", ".aif",  ".m4a", ".mp3",  ".mp4", ".oga",
                                              ".ogg", ".wav",  ".aiff", ".flac", ".opus", ".wave"};

bool is_audio(const fs::path& p) {
    std::string ext = path_text(p.extension());
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return AUDIO_SUFFIXES.count(ext) > 0;
}

// A folder gives its audio files (any depth, sorted); any other argument stands for itself.
std::vector<fs::path> expand(const std::vector<std::string>& args) {
    std::vector<fs::path> out;
    for (const auto& arg : args) {
        const fs::path p = path_from_text(arg);
        std::error_code ec;
        if (!fs::is_directory(p, ec)) {
            out.push_back(p);
            continue;
        }
        std::vector<fs::path> found;
        for (auto it = fs::recursive_directory_iterator(p, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file(ec) && is_audio(it->path())) found.push_back(it->path());
        }
        std::sort(found.begin(), found.end());
        out.insert(out.end(), found.begin(), found.end());
    }
    return out;
}

template <class T>
Json optional_json(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

void print_line(const Json& j) {
    std::cout << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

bool wants_help(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--help") != args.end() ||
           std::find(args.begin(), args.end(), "-h") != args.end();
}

int run_probe(const std::vector<std::string>& args) {
    if (args.empty() || wants_help(args)) {
        (args.empty() ? std::cerr : std::cout)
            << "Usage: sorvana-cli probe PATH...\n\n"
               "Prints the technical quality of each audio file (folders are searched recursively)\n"
               "as one JSON object per line: codec, bitrate, sample_rate, bit_depth, channels,\n"
               "duration, lossless, state and error. Reads headers only.\n";
        return args.empty() ? EXIT_USAGE : EXIT_OK;
    }
    for (const auto& path : expand(args)) {
        const auto q = core::read_audio_quality(path);
        Json j;
        j["path"] = path_text(path);
        j["codec"] = q.codec;
        j["bitrate"] = optional_json(q.bitrate);
        j["sample_rate"] = optional_json(q.sample_rate);
        j["bit_depth"] = optional_json(q.bit_depth);
        j["channels"] = optional_json(q.channels);
        j["duration"] = optional_json(q.duration);
        j["lossless"] = q.lossless;
        j["state"] = std::string(core::state_text(q.state));
        j["error"] = q.error;
        print_line(j);
    }
    return EXIT_OK;
}

int run_tags(const std::vector<std::string>& args) {
    if (args.empty() || wants_help(args)) {
        (args.empty() ? std::cerr : std::cout)
            << "Usage: sorvana-cli tags PATH...\n\n"
               "Prints the editable tags of each audio file (folders are searched recursively) as\n"
               "one JSON object per line; the cover appears as its MIME type and size in bytes.\n"
               "A file that cannot be read gives {\"path\": ..., \"error\": ...}; the exit status is\n"
               "then 1.\n";
        return args.empty() ? EXIT_USAGE : EXIT_OK;
    }
    int status = EXIT_OK;
    for (const auto& path : expand(args)) {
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
