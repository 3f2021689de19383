// `sorvana-cli undo`: lists the batches of the change journal the window shares, or undoes one
// (the newest not yet undone by default). Main thread.
#include "cli/commands.h"
#include "cli/option_parser.h"
#include "core/journal/change_journal.h"
#include "core/metadata/change_undo.h"
#include "core/text/path_text.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace sorvana::cli {

namespace {

using Json = nlohmann::ordered_json;

// Both flags start false, so plain `undo` means undoing a batch with table output. `json` applies
// to the list as well as to the report of an undo.
struct UndoOptions {
    bool list = false;
    bool json = false;
};

std::vector<OptionSpec> undo_option_table(UndoOptions& o) {
    return {
        flag_option("--list", "print one line per batch (id, time, command, files) instead of undoing", o.list),
        {"--format", "table|json", "output format (default: table)",
         [&o](const std::string& v) -> std::optional<std::string> {
             // Checked before `json` is set, so a refused value leaves the earlier choice in
             // place.
             if (v != "table" && v != "json") return "--format must be table or json, not '" + v + "'";
             o.json = v == "json";
             return std::nullopt;
         }},
    };
}

std::string usage() {
    UndoOptions unused;
    return "Usage: sorvana-cli undo [--list] [--format json|table] [BATCH_ID]\n\n"
           "Every command that changes files (here and in the window) records a batch in the\n"
           "change journal. Without --list, gives the files of BATCH_ID (default: the newest\n"
           "batch not yet undone) their names and tags back, newest change first; a file\n"
           "changed since by something else is skipped and named. The undo is a batch too.\n\n"
           "Options:\n" +
           options_help(undo_option_table(unused)) +
           "\nExit status: 0 when every file was restored, 1 when nothing could be undone or any\n"
           "file was skipped, 2 for bad arguments.\n";
}

// Whole seconds in UTC, with the milliseconds cut off: 1500 gives 1970-01-01T00:00:01Z. The Z is
// plain text in the format, and is right only because the gmtime functions convert to UTC.
std::string utc_time(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
#ifdef _WIN32
    // The Windows function takes the result first and the time second, the reverse of the POSIX
    // call below.
    gmtime_s(&tm, &seconds);
#else
    gmtime_r(&seconds, &tm);
#endif
    std::ostringstream out;
    out << std::put_time(&tm, "%Y-%m-%dT%H:%M:%SZ");
    return out.str();
}

std::string state_of(const core::journal::BatchInfo& b) {
    // Tested first, so a batch that is still live shows as running whatever its undone flag says.
    if (b.live) return "running";
    return b.undone ? "undone" : "done";
}

// Shared by the list and the undo report, so both give a batch the same keys in the same order.
// run_undo appends its own keys to this object.
Json batch_json(const core::journal::BatchInfo& b) {
    Json j;
    j["id"] = b.id;
    j["time"] = utc_time(b.created_ms);
    j["command"] = std::string(core::journal::command_code(b.command));
    j["files"] = b.file_count;
    j["state"] = state_of(b);
    // Null when the batch does not undo another one.
    j["undoes"] = b.undoes ? Json(b.undoes) : Json(nullptr);
    j["label"] = b.label;
    j["program"] = b.program;
    j["journal_bytes"] = b.bytes;
    return j;
}

// Indent -1 puts the object on one line, and non-ASCII text is written as it is. The replace
// handler turns invalid UTF-8, which a label or path might hold, into the replacement character;
// the library's default would throw.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

void print_list(const std::vector<core::journal::BatchInfo>& batches, bool json) {
    if (json) {
        // An empty journal prints nothing at all in JSON, while the table below still prints its
        // header.
        for (const auto& b : batches) std::cout << dump(batch_json(b)) << "\n";
        return;
    }
    // setw holds for the next item only and so is repeated for each column, and the widths here
    // must match those of the rows. A time is 20 characters, which leaves two spaces in its column
    // of 22. The label comes last because its length is open.
    std::cout << std::left << std::setw(8) << "ID" << std::setw(22) << "TIME" << std::setw(14) << "COMMAND"
              << std::setw(7) << "FILES" << std::setw(9) << "STATE"
              << "LABEL\n";
    for (const auto& b : batches) {
        std::cout << std::left << std::setw(8) << b.id << std::setw(22) << utc_time(b.created_ms) << std::setw(14)
                  << core::journal::command_code(b.command) << std::setw(7) << b.file_count << std::setw(9)
                  << state_of(b) << b.label << "\n";
    }
}

// These words are part of the JSON and table output. The switch has no default, so compilers that
// check enum switches can point out a new enumerator; the "?" covers a value outside the enum.
std::string_view result_code(core::UndoFileOutcome::Result r) {
    switch (r) {
        case core::UndoFileOutcome::Result::Restored: return "restored";
        case core::UndoFileOutcome::Result::AlreadyAsBefore: return "unchanged";
        case core::UndoFileOutcome::Result::Skipped: return "skipped";
    }
    return "?";
}

}  // namespace

int run_undo(const std::vector<std::string>& args) {
    UndoOptions options;
    ParsedArguments parsed = parse_arguments(undo_option_table(options), args);
    // Stays empty when no operand is given, which leaves the choice of batch to undo_batch.
    std::optional<std::uint64_t> id;
    if (parsed.error.empty() && parsed.operands.size() > 1) parsed.error = "at most one BATCH_ID";
    if (parsed.error.empty() && parsed.operands.size() == 1) {
        if (options.list) {
            parsed.error = "--list takes no BATCH_ID";
        } else {
            const std::string& text = parsed.operands[0];
            std::uint64_t n = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
            // from_chars stops at the first character that is not a digit, so "12x" yields 12 and
            // only the end test refuses it. The error code covers text without leading digits and
            // numbers too large for 64 bits; zero is refused separately.
            if (ec != std::errc() || end != text.data() + text.size() || n == 0) {
                parsed.error = "BATCH_ID must be a batch number from --list, not '" + text + "'";
            }
            id = n;
        }
    }
    if (const auto status = report_usage("undo", parsed, usage())) return *status;

    core::journal::ChangeJournal journal(core::journal::ChangeJournal::default_folder());
    // Called after the journal was listed or changed, so that notes added by that work are printed
    // too. They go to stderr, apart from the results.
    const auto print_notes = [&] {
        for (const auto& note : journal.notes()) std::cerr << "sorvana-cli undo: journal: " << note << "\n";
    };
    if (options.list) {
        print_list(journal.list(), options.json);
        print_notes();
        return EXIT_OK;
    }
    const core::UndoReport report = core::undo_batch(journal, id);
    print_notes();
    // No batch in the report means that nothing was undone, and `refusal` holds the reason. The
    // code below relies on this test when it dereferences `report.batch`.
    if (!report.batch) {
        std::cerr << "sorvana-cli undo: " << report.refusal << "\n";
        return EXIT_FAILED;
    }
    if (options.json) {
        Json j = batch_json(*report.batch);
        j["undo_batch"] = report.undo_batch ? Json(*report.undo_batch) : Json(nullptr);
        Json files = Json::array();
        for (const auto& f : report.files) {
            // `path` is the file's name after the undo and `was` the one before it, so the two
            // differ where a rename was taken back.
            files.push_back({{"path", core::path_text(f.path_after_undo)},
                             {"was", core::path_text(f.path_before_undo)},
                             {"result", std::string(result_code(f.result))},
                             {"message", f.message}});
        }
        j["results"] = files;
        std::cout << dump(j) << "\n";
    } else {
        std::cout << "undid batch " << report.batch->id << " (" << core::journal::command_code(report.batch->command)
                  << ", " << report.batch->file_count << " files)";
        if (report.undo_batch) std::cout << " as batch " << *report.undo_batch;
        std::cout << "\n";
        for (const auto& f : report.files) {
            // The longest result word, "unchanged", has 9 letters, so a width of 10 leaves one
            // space. A skipped file shows its message in place of its path.
            std::cout << std::left << std::setw(10) << result_code(f.result)
                      << (f.result == core::UndoFileOutcome::Result::Skipped ? f.message
                                                                              : core::path_text(f.path_after_undo))
                      << "\n";
        }
    }
    // One skipped file is enough for status 1: with 2 files restored and 1 skipped, the run counts
    // as failed although 2 files were changed. Files already as before do not count against it.
    return report.count(core::UndoFileOutcome::Result::Skipped) ? EXIT_FAILED : EXIT_OK;
}

}  // namespace sorvana::cli
