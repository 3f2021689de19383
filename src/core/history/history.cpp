#include "core/history/history.h"

#include "core/app/atomic_file.h"
#include "core/app/data_dir.h"
#include "core/history/history_values.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace sorvana::core {

namespace {

using ordered_json = nlohmann::ordered_json;
using json = nlohmann::json;

const char* STATUS_DEFAULT = "Chờ phân tích";
const char* STATUS_ANALYSING = "Đang phân tích…";
const char* STATUS_MISSING = "Không tìm thấy file";
const char* STATUS_REANALYSE_KEY = "Cần phân tích lại key";

template <class T>
ordered_json nullable(const std::optional<T>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

// 2026-12-13T23:10:00.123456+00:00; the fraction is left out when it is zero.
std::string utc_now_iso() {
    using namespace std::chrono;
    auto now = system_clock::now();
    auto micros = duration_cast<microseconds>(now.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(micros / 1000000);
    long frac = static_cast<long>(micros % 1000000);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &secs);
#else
    gmtime_r(&secs, &tm);
#endif
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = buf;
    if (frac) {
        std::snprintf(buf, sizeof buf, ".%06ld", frac);
        out += buf;
    }
    return out + "+00:00";
}

ordered_json quality_to_json(const AudioQuality& q) {
    ordered_json o;
    o["codec"] = q.codec;
    o["bitrate"] = nullable(q.bitrate);
    o["sample_rate"] = nullable(q.sample_rate);
    o["bit_depth"] = nullable(q.bit_depth);
    o["channels"] = nullable(q.channels);
    o["duration"] = nullable(q.duration);
    o["lossless"] = q.lossless;
    o["state"] = q.state;
    o["error"] = q.error;
    return o;
}

ordered_json track_to_json(const TrackResult& t) {
    ordered_json o;
    o["path"] = path_text(t.path);
    o["original_path"] = path_text(t.original_path.value_or(t.path));
    o["status"] = t.status;
    o["bpm"] = nullable(t.bpm);
    o["bpm_type"] = t.bpm_type;
    o["bpm_min"] = nullable(t.bpm_min);
    o["bpm_max"] = nullable(t.bpm_max);
    o["bpm_transition_at"] = nullable(t.bpm_transition_at);
    o["grid_confidence"] = nullable(t.grid_confidence);
    o["time_signature"] = t.time_signature;
    o["bpm_note"] = t.bpm_note;
    o["musical_key"] = t.musical_key;
    o["camelot"] = t.camelot;
    o["energy"] = nullable(t.energy);
    o["duration"] = nullable(t.duration);
    o["confidence"] = nullable(t.confidence);
    o["key_ambiguous"] = t.key_ambiguous;
    o["analysis_engine_version"] = t.analysis_engine_version;
    o["error"] = t.error;
    o["added_at"] = t.added_at;
    ordered_json features = ordered_json::object();
    for (const auto& [name, value] : t.features) features[name] = value;
    o["features"] = std::move(features);
    o["quality"] = quality_to_json(t.quality);
    return o;
}

AudioQuality quality_from_json(const json& raw) {
    static const json EMPTY = json::object();
    const json& q = raw.is_object() ? raw : EMPTY;
    std::string codec = history_text(q, "codec", "");
    bool lossless = history_flag(q, "lossless");
    bool bitrate_given = q.contains("bitrate") && !q["bitrate"].is_null();
    bool has_result = !codec.empty() || bitrate_given || lossless;
    std::string state = history_text(q, "state", has_result ? "valid" : "unknown");
    if (state != "error" && state != "valid" && state != "pending" && state != "unknown") state = "unknown";
    return AudioQuality::make(codec, history_int(q, "bitrate"), history_int(q, "sample_rate"),
                              history_int(q, "bit_depth"), history_int(q, "channels"), history_float(q, "duration"),
                              lossless, state, history_text(q, "error", ""));
}

std::string normalised_key(const std::filesystem::path& p) { return path_text(p.lexically_normal()); }

}  // namespace

std::filesystem::path default_history_path() { return user_data_dir() / "history.json"; }

void save_history(const std::filesystem::path& path, const std::vector<TrackResult>& tracks) {
    ordered_json doc;
    doc["version"] = HISTORY_VERSION;
    doc["saved_at"] = utc_now_iso();
    ordered_json list = ordered_json::array();
    for (const auto& t : tracks) list.push_back(track_to_json(t));
    doc["tracks"] = std::move(list);
    // Linux file names may hold bytes that are not UTF-8; they are replaced rather than failing the save.
    std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    text += "\n";
    auto temp = path;
    temp += ".tmp";
    write_file_atomically(path, temp, text);
}

std::vector<TrackResult> load_history(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return {};
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) return {};
        std::ostringstream ss;
        ss << in.rdbuf();
        if (in.bad()) return {};
        text = ss.str();
    }
    // The parser rejects invalid UTF-8 and malformed JSON without throwing.
    json doc = json::parse(text, nullptr, false);
    text.clear();
    if (doc.is_discarded() || !doc.is_object()) return {};
    auto tracks_it = doc.find("tracks");
    if (tracks_it == doc.end() || !tracks_it->is_array()) return {};

    int version = 0;
    if (auto v = doc.find("version"); v != doc.end() && !v->is_null()) {
        auto parsed = history_whole_number(*v);
        if (!parsed) return {};
        version = static_cast<int>(*parsed);
    }

    std::vector<TrackResult> out;
    std::set<std::string> seen;
    std::size_t position = 0;
    for (const auto& entry : *tracks_it) {
        const std::size_t p = position++;
        if (!entry.is_object()) continue;
        std::string path_str = history_text(entry, "path", "");
        if (path_str.empty()) continue;
        TrackResult t(path_from_text(path_str));
        if (!seen.insert(normalised_key(t.path)).second) continue;

        t.features = history_features(entry);
        t.status = history_text(entry, "status", STATUS_DEFAULT);
        t.bpm = history_float(entry, "bpm");
        t.musical_key = history_text(entry, "musical_key", "");
        t.camelot = history_text(entry, "camelot", "");
        if (auto e = history_int(entry, "energy")) t.energy = static_cast<int>(*e);
        t.confidence = history_float(entry, "confidence");

        if (version < 2 && !t.camelot.empty()) {
            t.status = STATUS_REANALYSE_KEY;
            t.musical_key.clear();
            t.camelot.clear();
            t.confidence.reset();
        }
        if (!std::filesystem::exists(t.path, ec)) {
            t.status = STATUS_MISSING;
        } else if (t.status == STATUS_ANALYSING) {
            t.status = STATUS_DEFAULT;
        }

        t.quality = quality_from_json(entry.contains("quality") ? entry["quality"] : json());
        std::string original = history_text(entry, "original_path", "");
        t.original_path = original.empty() ? t.path : path_from_text(original);
        t.bpm_type = history_text(entry, "bpm_type", "");
        t.bpm_min = history_float(entry, "bpm_min");
        t.bpm_max = history_float(entry, "bpm_max");
        t.bpm_transition_at = history_float(entry, "bpm_transition_at");
        t.grid_confidence = history_float(entry, "grid_confidence");
        t.time_signature = history_text(entry, "time_signature", "");
        t.bpm_note = history_text(entry, "bpm_note", "");
        t.duration = history_float(entry, "duration");
        t.key_ambiguous = history_flag(entry, "key_ambiguous");
        t.analysis_engine_version = history_text(entry, "analysis_engine_version", DEFAULT_ENGINE_VERSION);
        t.error = history_text(entry, "error", "");
        auto added = history_float(entry, "added_at");
        t.added_at = (added && *added != 0.0) ? *added : static_cast<double>(p);
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace sorvana::core
