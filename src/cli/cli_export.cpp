// `sorvana-cli export --format rekordbox-xml|traktor-nml|moves --output FILE [PATH...]`: the
// analysed records of the history (every one when no PATH is given), with the files that have
// no record, or no grid yet, analysed on a few threads first; the moves come from the change
// journal and the records' first names. The export is written atomically.
// The history is only read. Main thread, with analysis workers.
#include "cli/commands.h"
#include "cli/option_parser.h"
#include "core/analyzer/analyzer.h"
#include "core/export/dj_export.h"
#include "core/history/history.h"
#include "core/metadata/quality.h"
#include "core/text/audio_paths.h"
#include "core/text/path_text.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <thread>

namespace sorvana::cli {

namespace {

using Refusal = std::optional<std::string>;

// The handlers of the option table write straight into this object, and run_export judges the
// result after parsing. A missing format or an empty output is refused there, while an empty
// history or journal selects a default instead.
struct ExportOptions {
    std::optional<core::ExportFormat> format;
    std::string output;
    std::string playlist = core::DEFAULT_EXPORT_PLAYLIST;
    std::string history;  // empty: the application's own history
    std::string journal;  // empty: the application's own change journal
};

// Each handler captures `o` by reference, so the table must not outlive the options it was built
// from. A handler returns the text of its refusal, or nullopt once it has taken the value; called
// again, it overwrites the earlier value.
std::vector<OptionSpec> export_option_table(ExportOptions& o) {
    return {
        {"--format", "rekordbox-xml|traktor-nml|moves",
         "rekordbox XML, Traktor NML, or the CSV of moved files (old path, new path)",
         [&o](const std::string& v) -> Refusal {
             o.format = core::export_format_from_text(v);
             if (!o.format) return "--format needs rekordbox-xml, traktor-nml or moves, not '" + v + "'";
             return std::nullopt;
         }},
        {"--output", "FILE", "the file to write (replaced atomically)",
         [&o](const std::string& v) -> Refusal {
             if (v.empty()) return std::string("--output needs a file name");
             o.output = v;
             return std::nullopt;
         }},
        {"--playlist", "NAME", "name of the playlist holding the exported tracks (default: SORVANA)",
         [&o](const std::string& v) -> Refusal {
             o.playlist = v;
             return std::nullopt;
         }},
        {"--history", "FILE", "read this history file instead of the application's own",
         [&o](const std::string& v) -> Refusal {
             o.history = v;
             return std::nullopt;
         }},
        {"--journal", "FOLDER", "with --format moves: read this change journal instead of the application's own",
         [&o](const std::string& v) -> Refusal {
             o.journal = v;
             return std::nullopt;
         }},
    };
}

std::string export_usage(const std::vector<OptionSpec>& table) {
    return "Usage: sorvana-cli export --format FORMAT --output FILE [OPTIONS] [PATH...]\n\n"
           "Exports analysed tracks for DJ programs: the records of the history for the given files\n"
           "and folders (every record when no PATH is given). Files without a record, or without a\n"
           "beat grid, are analysed first; the history itself is left as it is.\n\n"
           "Options:\n" +
           options_help(table) + "\nExit status: 0 when the export was written, 1 when it failed, 2 for bad arguments.\n";
}

// The record analysed now; the history's own results stay, only the grid is taken when the
// history already holds the track.
struct Pending {
    // Position in the records vector given to analyse_missing. Each index may appear only once in
    // the pending list, because two workers would otherwise write to the same record.
    std::size_t index;
    // True when the record is already analysed and only lacks its grid; false when the whole
    // record is to be replaced.
    bool keep_results;
};

// Fills in the pending records in place. A file that fails keeps the record it had and still goes
// to the export, with its error named on stderr. The vector must not change size while the workers
// run, since they hold references into it.
void analyse_missing(std::vector<core::TrackResult>& records, const std::vector<Pending>& pending) {
    std::atomic<std::size_t> next{0};
    // No more threads than files, and at least one: with 3 pending files and 8 recommended
    // workers, 3 threads start.
    const int workers = std::max(1, std::min<int>(core::recommended_analysis_workers(), static_cast<int>(pending.size())));
    // One slot per pending entry, so that workers can store their errors without a lock.
    std::vector<std::string> errors(pending.size());
    auto work = [&] {
        // fetch_add hands out each position once, whichever thread asks. With 3 entries the
        // threads receive 0, 1 and 2 between them, and a thread that receives 3 or more ends its
        // loop.
        for (std::size_t i; (i = next.fetch_add(1)) < pending.size();) {
            core::TrackResult& r = records[pending[i].index];
            try {
                // Both reads finish before `r` is touched, so an exception from either leaves the
                // record as it was.
                core::TrackResult fresh = core::analyze_file(r.path);
                fresh.quality = core::read_audio_quality(fresh.path);
                // The history's other results win over the fresh ones here. Quality is replaced
                // only when the stored one has no codec.
                if (pending[i].keep_results) {
                    r.grid_first_downbeat = fresh.grid_first_downbeat;
                    r.grid_bpm = fresh.grid_bpm;
                    r.grid_segments = fresh.grid_segments;
                    r.waveform_peaks = fresh.waveform_peaks;
                    if (r.quality.codec.empty()) r.quality = fresh.quality;
                } else {
                    r = std::move(fresh);
                }
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < workers; ++t) threads.emplace_back(work);
    // The workers use this function's locals by reference, so they must all be joined before it
    // returns; after that the errors can be read without synchronisation.
    for (auto& t : threads) t.join();
    // Reporting after the join gives the messages in pending order, whichever thread finished
    // first.
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (!errors[i].empty()) std::cerr << core::path_text(records[pending[i].index].path.filename()) << ": " << errors[i] << "\n";
    }
}

}  // namespace

int run_export(const std::vector<std::string>& args) {
    ExportOptions o;
    const auto table = export_option_table(o);
    const ParsedArguments parsed = parse_arguments(table, args);
    // Comes before the check for the required options, so that a request for help is answered even
    // without --format and --output.
    if (auto status = report_usage("export", parsed, export_usage(table))) return *status;
    if (!o.format || o.output.empty()) {
        std::cerr << "sorvana-cli export: --format and --output are required\n"
                     "Run 'sorvana-cli export --help' for the options.\n";
        return EXIT_USAGE;
    }

    const std::filesystem::path history_path =
        o.history.empty() ? core::default_history_path() : core::path_from_text(o.history);
    std::vector<core::TrackResult> history = core::load_history(history_path);
    std::map<std::string, std::size_t> by_path;
    // Keys are resolved paths, the same form the operands are looked up in below, so different
    // spellings that resolve alike find the same record. emplace keeps the first entry: if records
    // 2 and 5 resolve to one path, the key stays with 2.
    for (std::size_t i = 0; i < history.size(); ++i) by_path.emplace(core::path_text(core::resolved_path(history[i].path)), i);

    std::vector<core::TrackResult> records;
    // Without operands the history itself is the list, less the records marked Missing. With
    // operands the files found decide, and a history record is copied in where one matches.
    if (parsed.operands.empty()) {
        for (const auto& r : history)
            if (r.status != core::TrackStatus::Missing) records.push_back(r);
    } else {
        std::vector<std::filesystem::path> inputs;
        for (const auto& text : parsed.operands) inputs.push_back(core::path_from_text(text));
        std::vector<std::string> unreadable;
        for (const auto& path : core::expand_audio_paths(inputs, &unreadable)) {
            const auto it = by_path.find(core::path_text(core::resolved_path(path)));
            if (it != by_path.end()) {
                records.push_back(history[it->second]);
            } else {
                // A file unknown to the history starts as a bare record. As long as it does not
                // count as analysed, the pending step below picks it up for a full analysis.
                records.emplace_back(path);
                records.back().original_path = path;
            }
        }
        for (const auto& folder : unreadable) std::cerr << "sorvana-cli export: skipped unreadable folder " << folder << "\n";
    }
    if (records.empty()) {
        std::cerr << "sorvana-cli export: no tracks to export\n";
        return EXIT_FAILED;
    }

    // The moves format takes nothing from the audio, so it skips the analysis altogether.
    if (*o.format != core::ExportFormat::Moves) {
        std::vector<Pending> pending;
        for (std::size_t i = 0; i < records.size(); ++i) {
            std::error_code ec;
            // The error_code form returns false instead of throwing, so a file that is gone or
            // cannot be examined is passed over here. Its record stays in `records` and is
            // exported with what it already holds.
            if (!std::filesystem::is_regular_file(records[i].path, ec)) continue;
            // The order of the two tests matters: an unanalysed record needs everything, even if
            // its grid is empty too. Only an analysed one without grid segments keeps its own
            // results.
            if (!records[i].analyzed()) pending.push_back({i, false});
            else if (records[i].grid_segments.empty()) pending.push_back({i, true});
        }
        if (!pending.empty()) analyse_missing(records, pending);
    }

    std::vector<core::ExportTrack> tracks;
    tracks.reserve(records.size());
    for (const auto& r : records) {
        // The DJ formats go through export_track; for moves the plain record is wrapped without
        // that conversion.
        if (*o.format != core::ExportFormat::Moves) {
            tracks.push_back(core::export_track(r));
            continue;
        }
        core::ExportTrack track;
        track.record = r;
        tracks.push_back(std::move(track));
    }
    try {
        // Stays empty unless --journal was given, which leaves the choice of journal to
        // write_export.
        std::optional<std::filesystem::path> journal;
        if (!o.journal.empty()) journal = core::path_from_text(o.journal);
        core::write_export(core::path_from_text(o.output), *o.format, tracks, o.playlist, journal);
    } catch (const std::exception& e) {
        std::cerr << "sorvana-cli export: " << e.what() << "\n";
        return EXIT_FAILED;
    }
    std::cerr << "sorvana-cli export: " << tracks.size() << " tracks written to " << o.output << "\n";
    return EXIT_OK;
}

}  // namespace sorvana::cli
