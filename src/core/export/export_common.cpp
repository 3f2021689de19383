#include "core/base/atomic_file.h"
#include "core/camelot/camelot.h"
#include "core/journal/change_journal.h"
#include "core/export/export_internal.h"
#include "core/metadata/editable.h"
#include "core/text/path_text.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <cstdio>
#include <utility>

namespace sorvana::core {

namespace {

constexpr std::array<std::pair<ExportFormat, std::string_view>, 3> FORMAT_TEXTS = {{
    {ExportFormat::RekordboxXml, "rekordbox-xml"},
    {ExportFormat::TraktorNml, "traktor-nml"},
    {ExportFormat::Moves, "moves"},
}};

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// One CSV field: quoted when it holds a comma, a quote or a line break (quotes doubled).
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string_view export_format_text(ExportFormat format) {
    for (const auto& [f, text] : FORMAT_TEXTS)
        if (f == format) return text;
    return {};
}

std::optional<ExportFormat> export_format_from_text(std::string_view text) {
    for (const auto& [f, name] : FORMAT_TEXTS)
        if (name == text) return f;
    return std::nullopt;
}

namespace detail {

std::string file_uri(const std::filesystem::path& path) {
    std::string text = path_text(path.lexically_normal());
    for (char& c : text)
        if (c == '\\') c = '/';
    if (!text.empty() && text.front() == '/') text.erase(0, 1);
    std::string out = "file://localhost/";
    char buf[4];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool drive_colon = c == ':' && i == 1;
        if (unreserved(c) || c == '/' || drive_colon) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

NmlLocation nml_location(const std::filesystem::path& path) {
    const std::filesystem::path p = path.lexically_normal();
    NmlLocation out;
    out.volume = path_text(p.root_name());
    out.file = path_text(p.filename());
    out.dir = "/:";
    for (const auto& part : p.parent_path().relative_path()) {
        const std::string name = path_text(part);
        if (name.empty()) continue;
        out.dir += name + "/:";
    }
    return out;
}

std::optional<PitchKey> record_key(const TrackResult& record) {
    if (record.camelot.empty()) return std::nullopt;
    try {
        const auto [root, mode] = from_camelot(record.camelot);
        for (std::size_t i = 0; i < NOTE_NAMES.size(); ++i)
            if (NOTE_NAMES[i] == root) return PitchKey{static_cast<int>(i), mode == KeyMode::Minor};
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::string short_key_name(PitchKey key) {
    return NOTE_NAMES[static_cast<std::size_t>(key.root % 12)] + (key.minor ? "m" : "");
}

std::string energy_comment(const ExportTrack& track) {
    std::string out;
    if (track.record.energy) out = "Energy " + std::to_string(*track.record.energy);
    if (!track.comment.empty() && track.comment != out) out += (out.empty() ? "" : " - ") + track.comment;
    return out;
}

std::optional<double> track_seconds(const TrackResult& record) {
    if (record.quality.duration && *record.quality.duration > 0.0) return record.quality.duration;
    return record.duration;
}

}  // namespace detail

ExportTrack export_track(const TrackResult& record) {
    ExportTrack t;
    t.record = record;
    try {
        const EditableMetadata tags = read_editable_metadata(record.path);
        t.title = tags.title;
        t.artist = tags.artist;
        t.album = tags.album;
        t.genre = tags.genre;
        t.comment = tags.comment;
    } catch (const std::exception&) {
        // A file whose tags cannot be read is still exported, under its name.
    }
    if (t.title.empty()) t.title = path_text(record.path.stem());
    std::error_code ec;
    const auto size = std::filesystem::file_size(record.path, ec);
    if (!ec) t.size_bytes = size;
    return t;
}

std::vector<FileMove> journal_moves(const std::optional<std::filesystem::path>& folder) {
    std::vector<FileMove> out;
    try {
        journal::ChangeJournal book(folder.value_or(journal::ChangeJournal::default_folder()));
        // Current name -> first name, in the order the renames happened (undos are renames too).
        std::map<std::string, std::filesystem::path> first_name;
        std::vector<std::string> order;
        for (const journal::BatchInfo& info : book.list()) {
            const auto batch = book.read(info.id);
            if (!batch) continue;
            for (const journal::JournalEntry& e : batch->entries) {
                if (e.kind != journal::JournalEntry::Kind::Rename) continue;
                const std::string from = path_text(e.path), to = path_text(e.to);
                auto it = first_name.find(from);
                std::filesystem::path origin = it == first_name.end() ? e.path : it->second;
                if (it != first_name.end()) first_name.erase(it);
                if (std::find(order.begin(), order.end(), to) == order.end()) order.push_back(to);
                first_name[to] = std::move(origin);
            }
        }
        for (const std::string& now : order) {
            const auto it = first_name.find(now);
            if (it == first_name.end() || path_text(it->second) == now) continue;
            out.push_back(FileMove{it->second, path_from_text(now)});
        }
    } catch (const std::exception&) {
        return {};
    }
    return out;
}

std::vector<FileMove> record_moves(const std::vector<TrackResult>& records, const std::vector<FileMove>& journal) {
    std::vector<FileMove> out;
    std::set<std::string> current;
    for (const TrackResult& r : records) current.insert(path_text(r.path));
    std::set<std::string> covered;
    for (const FileMove& m : journal) {
        if (!current.contains(path_text(m.to))) continue;
        out.push_back(m);
        covered.insert(path_text(m.to));
    }
    for (const TrackResult& r : records) {
        if (!r.original_path || r.original_path->empty() || *r.original_path == r.path) continue;
        if (covered.contains(path_text(r.path))) continue;
        out.push_back(FileMove{*r.original_path, r.path});
    }
    return out;
}

std::string moves_csv(const std::vector<FileMove>& moves) {
    std::string out = "old_path,new_path\n";
    for (const FileMove& m : moves) out += csv_field(path_text(m.from)) + "," + csv_field(path_text(m.to)) + "\n";
    return out;
}

std::string moves_csv(const std::vector<TrackResult>& records) { return moves_csv(record_moves(records)); }

void write_export(const std::filesystem::path& output, ExportFormat format, const std::vector<ExportTrack>& tracks,
                  const std::string& playlist, const std::optional<std::filesystem::path>& journal_folder) {
    std::string text;
    switch (format) {
        case ExportFormat::RekordboxXml: text = rekordbox_xml(tracks, playlist); break;
        case ExportFormat::TraktorNml: text = traktor_nml(tracks, playlist); break;
        case ExportFormat::Moves: {
            std::vector<TrackResult> records;
            records.reserve(tracks.size());
            for (const ExportTrack& t : tracks) records.push_back(t.record);
            text = moves_csv(record_moves(records, journal_moves(journal_folder)));
            break;
        }
    }
    std::filesystem::path temp = output;
    temp += ".tmp";
    write_file_atomically(output, temp, text);
}

}  // namespace sorvana::core
