#include "core/history/history.h"

#include "core/base/atomic_file.h"
#include "core/base/data_dir.h"
#include "core/history/history_values_internal.h"
#include "core/history/json_value.h"
#include "core/models/record_fields.h"
#include "core/models/user_error.h"
#include "core/models/user_messages.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>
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
    // Each segment as an object, so that a reader needs no text format of its own.
    void write(const std::vector<GridSegment>& segments) {
        w_.begin_array();
        for (const GridSegment& g : segments) {
            w_.begin_object();
            w_.key("start");
            w_.real(g.start);
            w_.key("bpm");
            w_.real(g.bpm);
            w_.key("beats_per_bar");
            w_.integer(g.beats_per_bar);
            w_.end_object();
        }
        w_.end_array();
    }
    void write(const std::vector<std::uint8_t>& peaks) { w_.string(waveform_peaks_text(peaks)); }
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
    // A tempo type or meter outside the known texts is no analysis result: none.
    void read(const char* key, BpmType& type) { type = state_from_text<BpmType>(history_text(obj_, key, "")).value_or(BpmType::None); }
    void read(const char* key, Meter& meter) { meter = state_from_text<Meter>(history_text(obj_, key, "")).value_or(Meter::None); }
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
    void read(const char* key, std::vector<GridSegment>& v) { v = history_grid_segments(obj_, key); }
    // Peaks of another length than the overview's are dropped (the next analysis makes them).
    void read(const char* key, std::vector<std::uint8_t>& v) {
        auto peaks = waveform_peaks_from_text(history_text(obj_, key, ""));
        v = peaks && peaks->size() == WAVEFORM_PEAK_COUNT ? std::move(*peaks) : std::vector<std::uint8_t>{};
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

// A history larger than this is no history this program wrote (100,000 tracks take about 150 MB).
constexpr std::uintmax_t MAX_HISTORY_BYTES = 1ull << 30;
constexpr const char* DAMAGED_MARK = ".damaged-";

// Files before version 5 hold no grid: their records load as they were, without one. A grid
// without the tempo it belongs to is not kept.
void migrate_entry(TrackResult& t, long long version) {
    if (version < 5 || !t.bpm) {
        t.grid_first_downbeat.reset();
        t.grid_bpm.reset();
        t.grid_segments.clear();
    }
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
    HistoryReading reading = read_history(path);
    if (reading.damaged) return {};
    return std::move(reading.tracks);
}

HistoryReading read_history(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return {};
    HistoryReading reading;
    reading.damaged = true;  // until the whole file has been read
    std::string text;
    {
        auto size = std::filesystem::file_size(path, ec);
        if (ec || size > MAX_HISTORY_BYTES) return reading;
        std::ifstream in(path, std::ios::binary);
        if (!in) return reading;
        text.resize(size);
        in.read(text.data(), static_cast<std::streamsize>(size));
        if (static_cast<std::uintmax_t>(in.gcount()) != size) return reading;
    }
    // An empty file holds nothing to lose.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return {};
    std::string_view body = text;
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);  // added by some editors

    std::vector<TrackResult> out;
    std::unordered_set<std::string> seen;
    std::size_t position = 0;
    JsonStream stream;
    stream.streamed_key = "tracks";
    stream.keep_invalid_utf8 = true;  // a path that is not UTF-8 keeps its record
    stream.on_element = [&](JsonValue&& entry) {
        const std::size_t p = position++;
        auto t = read_entry(entry, p);
        if (!t) return;
        // The first entry of a path wins; paths compare after ordinary normalisation, case kept.
        if (!seen.insert(normalised_path_key(t->path)).second) return;
        out.push_back(std::move(*t));
    };
    const bool complete = parse_json_streaming(body, stream);
    if (!stream.streamed_key_was_array) return reading;

    // The version is written before the tracks: a file cut short still has it. Without it, the
    // entries of a damaged file cannot be trusted to need no migration.
    long long version = 0;
    if (const JsonValue* v = stream.top.find("version"); v && !v->is_null()) {
        auto parsed = detail::optional_int(v);
        if (!parsed) return reading;
        version = *parsed;
    } else if (!complete) {
        return reading;
    }

    for (auto& t : out) {
        migrate_entry(t, version);
        // Key results of files before version 2 are not trusted.
        if (version < 2 && !t.camelot.empty()) {
            t.status = TrackStatus::KeyReanalysisNeeded;
            t.musical_key.clear();
            t.camelot.clear();
            t.confidence.reset();
        }
        if (!std::filesystem::exists(t.path, ec)) {
            mark_file_missing(t);
        } else if (t.status == TrackStatus::Analysing) {
            t.status = TrackStatus::Pending;  // an analysis interrupted by closing the program
        }
    }
    reading.tracks = std::move(out);
    reading.damaged = !complete;
    return reading;
}

std::filesystem::path damaged_history_name(const std::filesystem::path& path) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &now);
#else
    gmtime_r(&now, &tm);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const std::string base = path_text(path.filename()) + DAMAGED_MARK + stamp;
    // Numbered after every copy of the same second still there, so that names sort by age.
    int highest = 0;
    std::error_code ec;
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = path_text(it->path().filename());
        if (name == base) highest = std::max(highest, 1);
        else if (name.starts_with(base + "-")) highest = std::max(highest, std::atoi(name.c_str() + base.size() + 1));
    }
    return path.parent_path() / path_from_text(highest == 0 ? base : base + "-" + std::to_string(highest + 1));
}

void keep_damaged_history(const std::filesystem::path& path, const std::filesystem::path& aside) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return;
    // The name was free a moment ago; a file that took it since is never replaced.
    if (std::filesystem::exists(std::filesystem::symlink_status(aside, ec))) {
        throw UserError(messages::history_not_kept(std::generic_category().message(EEXIST)));
    }
    std::filesystem::rename(path, aside, ec);
    if (ec) throw UserError(messages::history_not_kept(ec.message()));
    // The newest copies stay; the stamp in their names sorts them by age.
    const std::string prefix = path_text(path.filename()) + DAMAGED_MARK;
    std::vector<std::filesystem::path> kept;
    for (std::filesystem::directory_iterator it(aside.parent_path().empty() ? "." : aside.parent_path(), ec), end;
         !ec && it != end; it.increment(ec)) {
        if (path_text(it->path().filename()).starts_with(prefix)) kept.push_back(it->path());
    }
    // Newest first: by the stamp, then by the number after it.
    const auto age_key = [&](const std::filesystem::path& p) {
        const std::string name = path_text(p.filename()).substr(prefix.size());
        const std::size_t number = name.find('-', name.find('-') + 1);
        return std::make_pair(name.substr(0, number), number == std::string::npos ? 1 : std::atoi(name.c_str() + number + 1));
    };
    std::sort(kept.begin(), kept.end(), [&](const auto& a, const auto& b) { return age_key(a) > age_key(b); });
    for (std::size_t i = DAMAGED_HISTORIES_KEPT; i < kept.size(); ++i) std::filesystem::remove(kept[i], ec);
}

}  // namespace sorvana::core
