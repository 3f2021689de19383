// `analyze --write-tags [--energy-target T]` and `analyze --rename N [--zero-pad]
// [--key-format F]`: after each file's analysis, write its tags and then rename it after the
// pattern, as the application's automatic fix does; report each file on standard error.
// Main thread only (the finishing steps run there).
#include "cli/cli_analyze_options.h"
#include "core/metadata/analysis_tags.h"
#include "core/metadata/rename.h"
#include "core/models/user_error.h"

#include <algorithm>
#include <charconv>
#include <iostream>

namespace sorvana::cli {

namespace {

namespace fs = std::filesystem;

struct FixSettings {
    bool write_tags = false;
    core::EnergyTarget energy_target = core::EnergyTarget::Energy;
    std::optional<int> pattern;  // index into core::PATTERNS
    bool zero_pad = false;
    core::KeyFormat key_format = core::KeyFormat::Camelot;
};

std::string file_name(const fs::path& p) { return core::path_text(p.filename()); }

// The base stem of a file that already carries this pattern name for the same results
// (possibly with a " (n)" counter), so that a second run does not stack key and tempo twice.
std::optional<std::string> existing_pattern_base(const core::TrackResult& result, const FixSettings& s) {
    const std::string stem = core::path_text(result.path.stem());
    std::vector<std::string> candidates = {stem};
    if (const auto open = stem.rfind(" ("); open != std::string::npos && stem.back() == ')' &&
                                            stem.size() > open + 3 &&
                                            std::all_of(stem.begin() + open + 2, stem.end() - 1,
                                                        [](unsigned char c) { return c >= '0' && c <= '9'; })) {
        candidates.push_back(stem.substr(0, open));
    }
    const std::string label(core::PATTERNS[*s.pattern].label);
    const std::string marker = "\x01";  // never part of a built name
    const std::string shape = core::path_text(
        core::build_renamed_path(result, label, s.zero_pad, marker, s.key_format).stem());
    const auto count = static_cast<std::size_t>(std::count(shape.begin(), shape.end(), '\x01'));
    const std::size_t literal = shape.size() - count;
    for (const auto& candidate : candidates) {
        if (count == 0 || candidate.size() <= literal || (candidate.size() - literal) % count != 0) continue;
        // Every {filename} takes the same text: read it at the first marker, then rebuild.
        const std::size_t length = (candidate.size() - literal) / count;
        const std::string base = candidate.substr(shape.find('\x01'), length);
        const std::string rebuilt =
            core::path_text(core::build_renamed_path(result, label, s.zero_pad, base, s.key_format).stem());
        if (rebuilt == candidate && !base.empty()) return base;
    }
    return std::nullopt;
}

std::optional<std::string> apply_fixes(core::TrackResult& result, const FixSettings& s) {
    if (!s.write_tags && !s.pattern) return std::nullopt;
    const std::string before = file_name(result.path);
    std::vector<std::string> errors, done;
    if (s.write_tags) {
        try {
            core::write_tags(result, s.energy_target);
            done.push_back("tags written (energy as " + std::string(core::state_text(s.energy_target)) + ")");
        } catch (const std::exception& e) {
            errors.push_back(std::string("Tag: ") + e.what());
        }
    }
    if (s.pattern) {
        try {
            const auto base = existing_pattern_base(result, s);
            const fs::path old_path = result.path;
            const std::string label(core::PATTERNS[*s.pattern].label);
            const fs::path now = core::rename_track(result, label, s.zero_pad, base, s.key_format);
            done.push_back(now == old_path ? "name unchanged" : "renamed to " + file_name(now));
        } catch (const std::exception& e) {
            errors.push_back(std::string("Tên file: ") + e.what());
        }
    }
    std::string joined;
    for (const auto& e : errors) joined += (joined.empty() ? "" : "; ") + e;
    if (errors.empty()) {
        result.status = !s.pattern      ? core::TrackStatus::AutoFixedTags
                        : !s.write_tags ? core::TrackStatus::AutoFixedName
                                        : core::TrackStatus::AutoFixed;
        result.error.clear();
        std::string summary;
        for (const auto& d : done) summary += (summary.empty() ? "" : "; ") + d;
        std::cerr << before << ": " << summary << "\n";
        return std::nullopt;
    }
    result.status = core::TrackStatus::AutoFixIncomplete;
    result.error = joined;
    std::cerr << before << ": " << joined << "\n";
    return joined;
}

// The settings of the run being parsed; one finisher per parsed option set applies them.
FixSettings& settings_for(AnalyzeOptions& options) {
    static FixSettings settings;
    static const AnalyzeOptions* attached = nullptr;
    if (attached != &options) {
        attached = &options;
        settings = FixSettings{};
        options.finishers.push_back([](core::TrackResult& result) -> std::optional<std::string> {
            return apply_fixes(result, settings);
        });
    }
    return settings;
}

using Apply = std::function<std::optional<std::string>(AnalyzeOptions&, const std::string&)>;

const AnalyzeOptionRegistration write_tags_option({
    "--write-tags", "", "write key, BPM and energy into each analysed file's tags",
    Apply([](AnalyzeOptions& o, const std::string&) -> std::optional<std::string> {
        settings_for(o).write_tags = true;
        return std::nullopt;
    })});

const AnalyzeOptionRegistration energy_target_option({
    "--energy-target", "energy|comment|artist|label", "where --write-tags puts the energy (default: energy)",
    Apply([](AnalyzeOptions& o, const std::string& v) -> std::optional<std::string> {
        const auto target = core::state_from_text<core::EnergyTarget>(v);
        if (!target) return "--energy-target must be energy, comment, artist or label, not '" + v + "'";
        settings_for(o).energy_target = *target;
        return std::nullopt;
    })});

std::string rename_help() {
    std::string text = "after the tags, rename each file after a pattern (an occupied name gets \" (2)\"):";
    for (std::size_t i = 0; i < core::PATTERNS.size(); ++i) {
        text += "\n" + std::string(28, ' ') + std::to_string(i + 1) + "  " + std::string(core::PATTERNS[i].label);
    }
    return text;
}

const AnalyzeOptionRegistration rename_option({
    "--rename", "PATTERN_NUMBER", rename_help(),
    Apply([](AnalyzeOptions& o, const std::string& v) -> std::optional<std::string> {
        int n = 0;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (ec != std::errc() || end != v.data() + v.size() || n < 1 || n > static_cast<int>(core::PATTERNS.size())) {
            return "--rename needs a pattern number from 1 to 11, not '" + v + "'";
        }
        settings_for(o).pattern = n - 1;
        return std::nullopt;
    })});

const AnalyzeOptionRegistration zero_pad_option({
    "--zero-pad", "", "with --rename: two-digit Camelot numbers (05A)",
    Apply([](AnalyzeOptions& o, const std::string&) -> std::optional<std::string> {
        settings_for(o).zero_pad = true;
        return std::nullopt;
    })});

const AnalyzeOptionRegistration key_format_option({
    "--key-format", "camelot|musical", "with --rename: the key as Camelot code or key name (default: camelot)",
    Apply([](AnalyzeOptions& o, const std::string& v) -> std::optional<std::string> {
        if (v != "camelot" && v != "musical") return "--key-format must be camelot or musical, not '" + v + "'";
        settings_for(o).key_format = core::key_format_from_text(v);
        return std::nullopt;
    })});

}  // namespace

}  // namespace sorvana::cli
