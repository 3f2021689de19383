#include "core/history/history.h"

#include "core/base/atomic_file.h"
#include "core/base/data_dir.h"
#include "core/history/history_values.h"
#include "core/history/json_value.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <unordered_set>

namespace sorvana::core {

namespace {

// 2026-12-13T23:10:00.123456+00:00; the fraction is left out when it is zero.
std::string utc_now_iso() {
    using namespace std::chrono;
    auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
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

template <class T>
void optional_number(JsonWriter& w, const char* key, const std::optional<T>& v) {
    w.key(key);
    if (!v) w.null();
    else if constexpr (std::is_floating_point_v<T>) w.real(*v);
    else w.integer(*v);
}

void text_field(JsonWriter& w, const char* key, const std::string& v) {
    w.key(key);
    w.string(v);
}

void write_quality(JsonWriter& w, const AudioQuality& q) {
    w.begin_object();
    text_field(w, "codec", q.codec);
    optional_number(w, "bitrate", q.bitrate);
    optional_number(w, "sample_rate", q.sample_rate);
    optional_number(w, "bit_depth", q.bit_depth);
    optional_number(w, "channels", q.channels);
    optional_number(w, "duration", q.duration);
    w.key("lossless");
    w.boolean(q.lossless);
    text_field(w, "state", std::string(state_text(q.state)));
    text_field(w, "error", q.error);
    w.end_object();
}

void write_track(JsonWriter& w, const TrackResult& t) {
    w.begin_object();
    text_field(w, "path", path_text(t.path));
    text_field(w, "original_path", path_text(t.original_path.value_or(t.path)));
    text_field(w, "status", std::string(state_text(t.status)));
    optional_number(w, "bpm", t.bpm);
    text_field(w, "bpm_type", t.bpm_type);
    optional_number(w, "bpm_min", t.bpm_min);
    optional_number(w, "bpm_max", t.bpm_max);
    optional_number(w, "bpm_transition_at", t.bpm_transition_at);
    optional_number(w, "grid_confidence", t.grid_confidence);
    text_field(w, "time_signature", t.time_signature);
    text_field(w, "bpm_note", t.bpm_note);
    text_field(w, "musical_key", t.musical_key);
    text_field(w, "camelot", t.camelot);
    optional_number(w, "energy", t.energy);
    optional_number(w, "duration", t.duration);
    optional_number(w, "confidence", t.confidence);
    w.key("key_ambiguous");
    w.boolean(t.key_ambiguous);
    text_field(w, "analysis_engine_version", t.analysis_engine_version);
    text_field(w, "error", t.error);
    w.key("added_at");
    w.real(t.added_at);
    w.key("features");
    w.begin_object();
    for (const auto& [name, value] : t.features) {
        w.key(name);
        w.real(value);
    }
    w.end_object();
    w.key("quality");
    write_quality(w, t.quality);
    w.end_object();
}

AudioQuality read_quality(const JsonValue* raw) {
    static const JsonValue EMPTY = [] {
        JsonValue v;
        v.type = JsonValue::Type::Object;
        return v;
    }();
    const JsonValue& q = (raw && raw->is_object()) ? *raw : EMPTY;
    std::string codec = history_text(q, "codec", "");
    bool lossless = history_flag(q, "lossless");
    const JsonValue* bitrate = q.find("bitrate");
    bool has_result = !codec.empty() || (bitrate && !bitrate->is_null()) || lossless;
    // A state outside the four known ones counts as "unknown".
    const std::string stored = history_text(q, "state", "");
    const QualityState state = stored.empty() ? (has_result ? QualityState::Valid : QualityState::Unknown)
                                              : state_from_text<QualityState>(stored).value_or(QualityState::Unknown);
    return AudioQuality::make(codec, history_int(q, "bitrate"), history_int(q, "sample_rate"),
                              history_int(q, "bit_depth"), history_int(q, "channels"), history_float(q, "duration"),
                              lossless, state, history_text(q, "error", ""));
}

// Everything of one entry that does not depend on the file's version, which may come later.
std::optional<TrackResult> read_entry(const JsonValue& entry, std::size_t position) {
    if (!entry.is_object()) return std::nullopt;
    std::string path = history_text(entry, "path", "");
    if (path.empty()) return std::nullopt;
    TrackResult t(path_from_text(path));
    t.features = history_features(entry);
    t.bpm = history_float(entry, "bpm");
    t.musical_key = history_text(entry, "musical_key", "");
    t.camelot = history_text(entry, "camelot", "");
    if (auto e = history_int(entry, "energy"); e && *e >= INT32_MIN && *e <= INT32_MAX) t.energy = static_cast<int>(*e);
    t.confidence = history_float(entry, "confidence");
    t.quality = read_quality(entry.find("quality"));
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
    t.added_at = (added && *added != 0.0) ? *added : static_cast<double>(position);
    // A status text this program never wrote says nothing reliable: the results decide.
    const std::string status = history_text(entry, "status", "");
    t.status = status.empty() ? TrackStatus::Pending
                              : state_from_text<TrackStatus>(status).value_or(t.analyzed() ? TrackStatus::Analysed
                                                                                             : TrackStatus::Pending);
    return t;
}

// Path text after lexical normalisation; most stored paths are normal already, and the check
// is far cheaper than building a normalised path.
std::string normalised_path_key(const std::filesystem::path& p) {
    std::string text = path_text(p);
    bool plain = text.find("//") == std::string::npos && text.find("/.") == std::string::npos &&
                 text.find('\\') == std::string::npos && (text.empty() || text.back() != '/') &&
                 text.rfind("./", 0) != 0 && text != ".";
    return plain ? text : path_text(p.lexically_normal());
}

}  // namespace

std::filesystem::path default_history_path() { return user_data_dir() / "history.json"; }

void save_history(const std::filesystem::path& path, const std::vector<TrackResult>& tracks) {
    std::string text;
    text.reserve(256 + tracks.size() * 2048);
    JsonWriter w(text, 2);
    w.begin_object();
    w.key("version");
    w.integer(HISTORY_VERSION);
    text_field(w, "saved_at", utc_now_iso());
    w.key("tracks");
    w.begin_array();
    for (const auto& t : tracks) write_track(w, t);
    w.end_array();
    w.end_object();
    text += '\n';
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
        auto size = std::filesystem::file_size(path, ec);
        if (ec) return {};
        text.resize(size);
        in.read(text.data(), static_cast<std::streamsize>(size));
        if (static_cast<std::uintmax_t>(in.gcount()) != size) return {};
    }

    std::vector<TrackResult> out;
    std::unordered_set<std::string> seen;
    std::size_t position = 0;
    bool tracks_is_array = false;
    auto doc = parse_json_streaming(
        text, "tracks",
        [&](JsonValue&& entry) {
            const std::size_t p = position++;
            auto t = read_entry(entry, p);
            if (!t) return;
            // The first entry of a path wins; paths compare after ordinary normalisation, case kept.
            if (!seen.insert(normalised_path_key(t->path)).second) return;
            out.push_back(std::move(*t));
        },
        &tracks_is_array);
    if (!doc || !tracks_is_array) return {};

    long long version = 0;
    if (const JsonValue* v = doc->find("version"); v && !v->is_null()) {
        auto parsed = _optional_int(v);
        if (!parsed) return {};
        version = *parsed;
    }

    for (auto& t : out) {
        // Key results of files before version 2 are not trusted.
        if (version < 2 && !t.camelot.empty()) {
            t.status = TrackStatus::KeyReanalysisNeeded;
            t.musical_key.clear();
            t.camelot.clear();
            t.confidence.reset();
        }
        if (!std::filesystem::exists(t.path, ec)) {
            t.status = TrackStatus::Missing;
        } else if (t.status == TrackStatus::Analysing) {
            t.status = TrackStatus::Pending;  // an analysis interrupted by closing the program
        }
    }
    return out;
}

}  // namespace sorvana::core
