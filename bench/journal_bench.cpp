// The cost of the change journal: per-file time of tag writes with and without journaling on
// generated 30-second files of mixed containers (analysis tags; a tag patch with a 100 KB cover,
// the same on every file), in alternating rounds on two copies of the library so that both see
// the same disk and cache; then the journal's bytes per batch and per file against the bytes of
// the files' tags, and the time of an undo. Bench program only.
// Usage: journal_bench [files]   (default 1000)
#include "core/journal/batch_recorder.h"
#include "core/journal/change_journal.h"
#include "core/metadata/analysis_tags.h"
#include "core/metadata/change_undo.h"
#include "core/metadata/editable.h"
#include "bench_media.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>

using namespace sorvana;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<fs::path> copy_library(const std::vector<fs::path>& from, const fs::path& dir) {
    fs::create_directories(dir);
    std::vector<fs::path> out;
    for (const auto& f : from) {
        out.push_back(dir / f.filename());
        fs::copy_file(f, out.back(), fs::copy_options::overwrite_existing);
    }
    return out;
}

// Milliseconds per file of `write` over the library, in one batch of `journal` (none: unjournaled).
double per_file_ms(const std::vector<fs::path>& files, const std::function<void(const fs::path&)>& write,
                   const std::shared_ptr<core::journal::BatchRecorder>& journal) {
    const core::journal::Recording recording(journal);
    const auto start = Clock::now();
    for (const auto& f : files) write(f);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / static_cast<double>(files.size());
}

core::TrackResult analysed(const fs::path& f, int i) {
    core::TrackResult t(f);
    t.status = core::TrackStatus::Analysed;
    t.bpm = 120.0 + i % 20;
    t.camelot = std::to_string(1 + i % 12) + (i % 2 ? "A" : "B");
    t.musical_key = "A Minor";
    t.energy = 1 + i % 10;
    return t;
}

// Bytes of a file's tags: its size less the size of a copy with every tag removed.
std::map<std::string, std::uint64_t> tag_bytes_by_kind(const std::vector<fs::path>& files, const fs::path& scratch) {
    std::map<std::string, std::uint64_t> out;
    for (const auto& f : files) {
        const std::string ext = core::path_text(f.extension());
        if (out.count(ext)) continue;
        const fs::path copy = scratch / core::path_from_text("stripped" + ext);
        fs::copy_file(f, copy, fs::copy_options::overwrite_existing);
        core::remove_all_tags(copy);
        const auto a = fs::file_size(f), b = fs::file_size(copy);
        out[ext] = a > b ? a - b : 0;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    QTemporaryDir tmp(QDir::currentPath() + "/journal-bench-XXXXXX");
    const fs::path dir = tmp.path().toStdString();
    const fs::path folder = dir / "journal";
    std::printf("making %d files of 30 s (8 containers)...\n", count);
    const auto library = bench::mixed_library(dir, count);
    const auto a = copy_library(library, dir / "a"), b = copy_library(library, dir / "b");
    fs::remove_all(dir / "library");

    std::string cover(100 * 1024, '\0');
    std::mt19937 random(11);
    for (auto& c : cover) c = static_cast<char>(random());
    cover.replace(0, 3, "\xFF\xD8\xFF");

    struct Write {
        const char* name;
        core::journal::BatchCommand command;
        std::function<void(const fs::path&)> run;
        std::function<void(const fs::path&)> prepare;  // untimed, unjournaled, before each run
    };
    int counter = 0;
    const std::vector<Write> writes = {
        {"analysis tags", core::journal::BatchCommand::WriteTags,
         [&](const fs::path& f) {
             auto t = analysed(f, counter++);
             core::write_tags(t);
         },
         {}},
        {"tag patch + 100 KB cover", core::journal::BatchCommand::BatchCover,
         [&](const fs::path& f) {
             core::write_metadata_patch(f, {{"artist", "Nghệ sĩ " + std::to_string(counter++)}, {"genre", "House"}},
                                        core::CoverChange::replaced(cover, "image/jpeg"));
         },
         {}},
        // The journal keeps every tag byte here; the cover the files share is kept once.
        {"remove all tags", core::journal::BatchCommand::RemoveTags, [](const fs::path& f) { core::remove_all_tags(f); },
         [&](const fs::path& f) {
             auto t = analysed(f, counter++);
             core::write_tags(t);
             core::write_metadata_patch(f, {{"artist", "Nghệ sĩ"}}, core::CoverChange::replaced(cover, "image/jpeg"));
         }},
    };
    std::map<std::string, std::uint64_t> tags;
    std::uint64_t total_tags = 0;
    for (const auto& w : writes) {
        if (w.prepare) {
            // The tags the removal takes: analysis tags, a text field and the shared cover.
            for (const auto& f : a) w.prepare(f);
            tags = tag_bytes_by_kind(a, dir);
            for (const auto& f : a) total_tags += tags.at(core::path_text(f.extension()));
        }
        double plain = 0, journaled = 0;
        std::uint64_t batch_bytes = 0;
        // Alternating rounds: each library is written once without and once with the journal.
        for (int round = 0; round < 2; ++round) {
            const auto& first = round == 0 ? a : b;
            const auto& second = round == 0 ? b : a;
            if (w.prepare) {
                for (const auto& f : first) w.prepare(f);
                for (const auto& f : second) w.prepare(f);
            }
            plain += per_file_ms(first, w.run, nullptr);
            auto recorder = std::make_shared<core::journal::BatchRecorder>(folder, w.command, w.name);
            journaled += per_file_ms(second, w.run, recorder);
            batch_bytes += recorder->bytes_written();
        }
        std::printf("%-26s files=%d per_file: plain=%.2f ms journaled=%.2f ms ratio=%.3f  journal=%.0f bytes/file\n",
                    w.name, count, plain / 2, journaled / 2, journaled / plain,
                    static_cast<double>(batch_bytes) / (2.0 * count));
    }

    std::printf("tag bytes per file before the removal (by extension):");
    for (const auto& [ext, n] : tags) std::printf(" %s=%llu", ext.c_str(), static_cast<unsigned long long>(n));
    std::printf("  mean=%.0f\n", static_cast<double>(total_tags) / count);

    // The undo of the removal rebuilds every tag; its own batch keeps only what the removal left.
    core::journal::ChangeJournal journal(folder);
    const auto start = Clock::now();
    const core::UndoReport undo = core::undo_batch(journal);
    const double undo_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / count;
    for (const auto& batch : journal.list()) {
        std::printf("batch #%llu %-12s files=%zu journal=%llu bytes (%.0f per file, %.2f x the mean tag bytes)\n",
                    static_cast<unsigned long long>(batch.id), std::string(core::journal::command_code(batch.command)).c_str(),
                    batch.file_count, static_cast<unsigned long long>(batch.bytes),
                    static_cast<double>(batch.bytes) / static_cast<double>(std::max<std::size_t>(1, batch.file_count)),
                    static_cast<double>(batch.bytes) / static_cast<double>(std::max<std::size_t>(1, batch.file_count)) /
                        (static_cast<double>(total_tags) / count));
    }
    std::printf("undo of the last batch: restored=%zu skipped=%zu per_file=%.2f ms\n",
                undo.count(core::UndoFileOutcome::Result::Restored), undo.count(core::UndoFileOutcome::Result::Skipped),
                undo_ms);
    return 0;
}
