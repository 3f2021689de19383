/*
 * Turns analysis outcomes into the text of the table, JSON or CSV output; it builds strings and
 * leaves printing to the caller. The writer is constructed with the complete file list, because
 * the width of the table's first column has to be known before the first row goes out. After that
 * the caller prints header() once and line() for each outcome. JSON and CSV both draw on the
 * record's export dictionary, and a failed file gets a stand-alone record so that it passes
 * through the same conversion.
 */
#include "cli/cli_analyze_output.h"
#include "cli/json_line.h"

#include "core/analyzer/analyzer_energy.h"
#include "dsp/rounding.h"

#include <cstdio>
#include <set>

namespace sorvana::cli {

namespace {

// Keeps one very long path from widening every row. Longer paths are not cut: pad_right returns
// them whole and the rest of that row shifts right.
constexpr std::size_t MAX_FILE_WIDTH = 80;

using ExportValue = core::TrackResult::ExportValue;

std::string pad_right(std::string text, std::size_t width) {
    // Measured in characters, since padding by byte count would leave rows with accented names too
    // short.
    const std::size_t w = display_width(text);
    if (w < width) text.append(width - w, ' ');
    return text;
}

std::string pad_left(const std::string& text, std::size_t width) {
    const std::size_t w = display_width(text);
    return w < width ? std::string(width - w, ' ') + text : text;
}

std::string minutes_seconds(double seconds) {
    // Fractions are dropped and there is no hours part: 3725.9 becomes 3725 and prints as "62:05".
    const long long whole = static_cast<long long>(seconds);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lld:%02lld", whole / 60, whole % 60);
    return buf;
}

std::string csv_value(const ExportValue& value) {
    struct Visitor {
        std::string operator()(std::monostate) const { return ""; }
        // Text goes through csv_field because it may contain commas, quotes or line breaks.
        std::string operator()(const std::string& s) const { return csv_field(s); }
        std::string operator()(long long v) const { return std::to_string(v); }
        std::string operator()(double v) const { return dsp::shortest_decimal(v); }
        std::string operator()(bool v) const { return v ? "true" : "false"; }
    };
    return std::visit(Visitor{}, value);
}

nlohmann::ordered_json json_value(const ExportValue& value) {
    struct Visitor {
        // A missing value becomes null, so its key still appears in the object.
        nlohmann::ordered_json operator()(std::monostate) const { return nullptr; }
        nlohmann::ordered_json operator()(const std::string& s) const { return s; }
        nlohmann::ordered_json operator()(long long v) const { return v; }
        nlohmann::ordered_json operator()(double v) const { return v; }
        nlohmann::ordered_json operator()(bool v) const { return v; }
    };
    return std::visit(Visitor{}, value);
}

// The record of a file whose analysis failed, as far as the output shows it.
core::TrackResult failed_record(const AnalyzeOutcome& outcome) {
    core::TrackResult record(outcome.path);
    record.status = core::TrackStatus::AnalysisFailed;
    record.error = outcome.error;
    return record;
}

std::string dump_line(const nlohmann::ordered_json& j) { return json_line(j); }

}  // namespace

std::size_t display_width(const std::string& utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, which counts code
        // points: "é" is C3 A9 and counts as 1.
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        // A quote inside a quoted field is doubled, so a"b,c becomes "a""b,c".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

nlohmann::ordered_json result_json(const core::TrackResult& result) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& [key, value] : result.as_export_dict()) j[key] = json_value(value);
    nlohmann::ordered_json features = nlohmann::ordered_json::object();
    std::set<std::string> known;
    // Known features come first, in the order of ENERGY_FEATURE_KEYS, and the rest follow in the
    // map's own order. A known feature the result lacks is left out, not written as null.
    for (const char* key : core::ENERGY_FEATURE_KEYS) {
        known.insert(key);
        if (auto it = result.features.find(key); it != result.features.end()) features[key] = it->second;
    }
    for (const auto& [key, value] : result.features) {
        if (!known.count(key)) features[key] = value;
    }
    j["features"] = std::move(features);
    return j;
}

AnalyzeWriter::AnalyzeWriter(AnalyzeFormat format, const std::vector<std::filesystem::path>& paths,
                             std::filesystem::path cwd, bool bom)
    : format_(format), cwd_(std::move(cwd)), bom_(bom && format == AnalyzeFormat::csv) {
    // display_path reads cwd_, so that member has to be initialised before this loop.
    for (const auto& p : paths) file_width_ = std::max(file_width_, display_width(display_path(p)));
    file_width_ = std::min(file_width_, MAX_FILE_WIDTH);
}

std::string AnalyzeWriter::display_path(const std::filesystem::path& path) const {
    const std::filesystem::path relative = path.lexically_relative(cwd_);
    const std::string text = core::path_text(relative);
    // Files below the working folder are shown relative to it; others keep their full path. With
    // /music as the folder, /music/a/b.flac gives "a/b.flac", while /other/x.mp3 would give
    // "../other/x.mp3" and is shown whole. An empty result means no relative form exists, as
    // between two Windows drives.
    if (!relative.empty() && text.rfind("..", 0) != 0) return text;
    return core::path_text(path);
}

std::string AnalyzeWriter::header() const {
    switch (format_) {
    case AnalyzeFormat::json:
        return "";
    case AnalyzeFormat::csv: {
        std::string line;
        // Column names come from an empty record, so as_export_dict must give the same keys in the
        // same order for every record, or rows would not match this header.
        for (const auto& [key, value] : core::TrackResult().as_export_dict()) {
            if (!line.empty()) line += ',';
            line += key;
        }
        // The byte-order mark belongs at the very start of the output, hence here and not in
        // line().
        return (bom_ ? "\xEF\xBB\xBF" : "") + line + (bom_ ? "\r\n" : "\n");
    }
    case AnalyzeFormat::table:
        break;
    }
    // These widths are repeated in line(); change both together or the columns drift apart.
    return pad_right("FILE", file_width_) + "  " + pad_left("BPM", 7) + "  " + pad_right("KEY", 8) + "  " +
           pad_right("CAMELOT", 7) + "  " + pad_left("CONF", 5) + "  " + pad_left("ENERGY", 6) + "  " +
           pad_left("DURATION", 8) + "\n";
}

std::string AnalyzeWriter::line(const AnalyzeOutcome& outcome) const {
    switch (format_) {
    case AnalyzeFormat::json: {
        if (!outcome.result) {
            const core::TrackResult failed = failed_record(outcome);
            nlohmann::ordered_json j = nlohmann::ordered_json::object();
            for (const auto& [key, value] : failed.as_export_dict()) {
                if (key == "path" || key == "status" || key == "status_code" || key == "error") j[key] = json_value(value);
            }
            return dump_line(j);
        }
        nlohmann::ordered_json j = result_json(*outcome.result);
        if (outcome.diagnostics) j["diagnostics"] = *outcome.diagnostics;
        return dump_line(j);
    }
    case AnalyzeFormat::csv: {
        // A failed file fills only the path, status and error columns.
        const auto fields = outcome.result ? outcome.result->as_export_dict() : failed_record(outcome).as_export_dict();
        std::string line;
        // Testing for an empty line, as header() does, would lose a comma here whenever the first
        // value is empty.
        bool first = true;
        for (const auto& [key, value] : fields) {
            if (!first) line += ',';
            first = false;
            // The comma above is written even when the value is withheld, so a failed row keeps as
            // many fields as the header.
            if (outcome.result || key == "path" || key == "status" || key == "status_code" || key == "error")
                line += csv_value(value);
        }
        return line + (bom_ ? "\r\n" : "\n");
    }
    case AnalyzeFormat::table:
        break;
    }
    const std::string file = pad_right(display_path(outcome.path), file_width_);
    // The error takes the place of all the columns after the file name.
    if (!outcome.result) return file + "  ERROR: " + outcome.error + "\n";
    const core::TrackResult& r = *outcome.result;
    return file + "  " + pad_left(r.bpm ? dsp::fixed_decimal(*r.bpm, 2) : "-", 7) + "  " + pad_right(r.musical_key, 8) + "  " +
           pad_right(r.camelot, 7) + "  " + pad_left(r.confidence ? dsp::fixed_decimal(*r.confidence, 3) : "-", 5) + "  " +
           pad_left(r.energy ? std::to_string(*r.energy) : "-", 6) + "  " +
           pad_left(r.duration ? minutes_seconds(*r.duration) : "-", 8) + "\n";
}

}  // namespace sorvana::cli
