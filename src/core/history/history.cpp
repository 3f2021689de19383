#include "core/history/history.h"

#include "core/base/atomic_file.h"
#include "core/base/data_dir.h"
#include "core/history/history_values_internal.h"
#include "core/history/json_value.h"
#include "core/models/record_fields.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <unordered_set>

namespace sorvana::core {

namespace {

using namespace detail;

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

// Writes each stored field of a record under its key (record_fields.h gives keys and order).
class FieldWriter {
public:
    FieldWriter(JsonWriter& w, const TrackResult* track) : w_(w), track_(track) {}

    template <class T, class... ExportOnly>
    void operator()(FieldKeys keys, const T& value, ExportOnly...) {
        if (!keys.stored) return;
        w_.key(keys.stored);
        write(value);
    }
    // An optional field: left out while empty, so that older readers see nothing new.
    void operator()(FieldKeys keys, const ReplacedValues& replaced) {
        if (!keys.stored || replaced.empty()) return;
        w_.key(keys.stored);
        w_.begin_object();
        for (const auto& [field, values] : replaced) {
            w_.key(field);
            w_.begin_array();
            for (const auto& v : values) w_.string(v);
            w_.end_array();
        }
        w_.end_object();
    }

private:
    void write(const std::string& v) { w_.string(v); }
    void write(const std::filesystem::path& v) { w_.string(path_text(v)); }
    // The current path when the record has no original path.
    void write(const std::optional<std::filesystem::path>& v) { write(v.value_or(track_->path)); }
    void write(bool v) { w_.boolean(v); }
    void write(double v) { w_.real(v); }
    template <class T>
    void write(const std::optional<T>& v) {
        if (!v) w_.null();
        else if constexpr (std::is_floating_point_v<T>) w_.real(*v);
        else w_.integer(*v);
    }
    template <class E>
        requires std::is_enum_v<E>
    void write(E state) {
        w_.string(state_text(state));
    }
    void write(const std::map<std::string, double>& features) {
        w_.begin_object();
        for (const auto& [name, value] : features) {
            w_.key(name);
            w_.real(value);
        }
        w_.end_object();
    }
    void write(const AudioQuality& q) {
        w_.begin_object();
        visit_fields(q, *this);
        w_.end_object();
    }

    JsonWriter& w_;
    const TrackResult* track_;
};

void write_track(JsonWriter& w, const TrackResult& t) {
    w.begin_object();
    visit_fields(t, FieldWriter(w, &t));
    w.end_object();
}

const JsonValue& object_or_empty(const JsonValue* raw) {
    static const JsonValue EMPTY = [] {
        JsonValue v;
        v.type = JsonValue::Type::Object;
        return v;
    }();
    return (raw && raw->is_object()) ? *raw : EMPTY;
}

// Reads each stored field of a record with the tolerant value readers; an absent or unreadable
// value leaves the field as it was (the record's default). A state text that is empty or unknown
// is kept aside for the record's own rule.
class FieldReader {
public:
    FieldReader(const JsonValue& obj, const TrackResult* track) : obj_(obj), track_(track) {}

    template <class T, class... ExportOnly>
    void operator()(FieldKeys keys, T& value, ExportOnly...) {
        if (keys.stored) read(keys.stored, value);
    }

    // The state text when it named no known state ("" when absent).
    const std::optional<std::string>& unread_state_text() const { return unread_state_text_; }

private:
    void read(const char* key, std::string& v) { v = history_text(obj_, key, v); }
    void read(const char* key, std::filesystem::path& v) { v = path_from_text(history_text(obj_, key, "")); }
    // Read after `path`; the track's path when absent.
    void read(const char* key, std::optional<std::filesystem::path>& v) {
        const std::string text = history_text(obj_, key, "");
        v = text.empty() ? track_->path : path_from_text(text);
    }
    void read(const char* key, bool& v) { v = history_flag(obj_, key); }
    void read(const char* key, double& v) {
        if (auto x = history_float(obj_, key)) v = *x;
    }
    void read(const char* key, std::optional<double>& v) { v = history_float(obj_, key); }
    void read(const char* key, std::optional<long long>& v) { v = history_int(obj_, key); }
    void read(const char* key, std::optional<int>& v) {
        if (auto x = history_int(obj_, key); x && *x >= INT32_MIN && *x <= INT32_MAX) v = static_cast<int>(*x);
    }
    template <class E>
        requires std::is_enum_v<E>
    void read(const char* key, E& state) {
        const std::string text = history_text(obj_, key, "");
        if (auto known = state_from_text<E>(text)) state = *known;
        else unread_state_text_ = text;
    }
    void read(const char* key, std::map<std::string, double>& v) { v = history_features(obj_, key); }
    // Field name -> list of texts; anything else in it is left out.
    void read(const char* key, ReplacedValues& v) {
        const JsonValue* raw = obj_.find(key);
        if (!raw || !raw->is_object()) return;
        for (const auto& [field, list] : raw->members) {
            if (!list.is_array()) continue;
            std::vector<std::string> texts;
            for (const auto& item : list.items) {
                if (item.is_string()) texts.push_back(item.text);
            }
            if (!texts.empty()) v[field] = std::move(texts);
        }
    }
    void read(const char* key, AudioQuality& q) { q = read_quality(object_or_empty(obj_.find(key))); }

    static AudioQuality read_quality(const JsonValue& obj) {
        AudioQuality q;
        FieldReader reader(obj, nullptr);
        visit_fields(q, reader);
        if (const auto& text = reader.unread_state_text()) {
            // No state: the results decide; a state outside the known ones counts as "unknown".
            const bool has_result = !q.codec.empty() || q.bitrate || q.lossless || object_has_bitrate(obj);
            q.state = text->empty() && has_result ? QualityState::Valid : QualityState::Unknown;
        }
        return q.normalised();
    }
    static bool object_has_bitrate(const JsonValue& obj) {
        const JsonValue* bitrate = obj.find("bitrate");
        return bitrate && !bitrate->is_null();
    }

    const JsonValue& obj_;
    const TrackResult* track_;
    std::optional<std::string> unread_state_text_;
};

// Everything of one entry that does not depend on the file's version, which may come later.
std::optional<TrackResult> read_entry(const JsonValue& entry, std::size_t position) {
    if (!entry.is_object()) return std::nullopt;
    TrackResult t;
    t.added_at = 0.0;  // absent or zero: the entry's position
    FieldReader reader(entry, &t);
    visit_fields(t, reader);
    if (t.path.empty()) return std::nullopt;
    if (t.added_at == 0.0) t.added_at = static_cast<double>(position);
    // A status text this program never wrote says nothing reliable: the results decide.
    if (const auto& text = reader.unread_state_text()) {
        t.status = !text->empty() && t.analyzed() ? TrackStatus::Analysed : TrackStatus::Pending;
    }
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
    w.key("saved_at");
    w.string(utc_now_iso());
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
        auto parsed = detail::optional_int(v);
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
