// `sorvana-cli analyze PATH...`: analyses files and folders on a fixed pool of threads and
// prints each result in input order as soon as it and every earlier file are done. A failing
// file never stops the others. Workers only analyse; printing and finishing steps stay on the
// main thread.
#include "cli/cli_analyze_fixes.h"
#include "cli/cli_analyze_options.h"
#include "cli/cli_analyze_output.h"
#include "cli/commands.h"
#include "core/analyzer/analyzer.h"
#include "core/journal/batch_recorder.h"
#include "core/metadata/quality.h"
#include "core/text/audio_paths.h"
#include "core/text/plain_text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#if defined(_WIN32)
#include <io.h>
#define SORVANA_ISATTY _isatty
#else
#include <unistd.h>
#define SORVANA_ISATTY isatty
#endif

namespace sorvana::cli {

namespace {

AnalyzeOutcome analyze_one(const std::filesystem::path& path, bool diagnostics, const core::BpmRange& bpm_range,
                           std::atomic<int>& percent) {
    AnalyzeOutcome outcome;
    outcome.path = path;
    try {
        nlohmann::ordered_json record;
        outcome.result = core::analyze_file(path, [&percent](int p) { percent.store(p); },
                                            diagnostics ? &record : nullptr, bpm_range);
        outcome.path = outcome.result->path;
        // Headers only, so the record is as complete as the window's.
        outcome.result->quality = core::read_audio_quality(outcome.path);
        if (diagnostics) outcome.diagnostics = std::move(record);
    } catch (const std::exception& e) {
        outcome.error = core::trimmed_ascii(e.what());
        if (outcome.error.empty()) outcome.error = "Loi khong xac dinh khi phan tich file.";
    } catch (...) {
        outcome.error = "Loi khong xac dinh khi phan tich file.";
    }
    percent.store(100);
    return outcome;
}

// Fixed threads pulling files in input order. Workers run at most `window` files ahead of the
// first result not yet printed, so waiting results stay few however slow one file is. The last
// `window` files start longest first, so that no job is left alone with a long file at the end
// while the other cores idle (their lengths come from the headers, read before the batch).
class OrderedAnalysis {
public:
    OrderedAnalysis(std::vector<std::filesystem::path> paths, int jobs, bool diagnostics, core::BpmRange bpm_range)
        : paths_(std::move(paths)),
          diagnostics_(diagnostics),
          bpm_range_(bpm_range),
          done_(paths_.size()),
          percent_(std::make_unique<std::atomic<int>[]>(paths_.size())),
          window_(static_cast<std::size_t>(jobs) * 4 + 8),
          order_(start_order(paths_, window_)) {
        for (std::size_t i = 0; i < paths_.size(); ++i) percent_[i].store(0);
        const int threads = std::max(1, std::min<int>(jobs, static_cast<int>(paths_.size())));
        for (int t = 0; t < threads; ++t) workers_.emplace_back([this] { work(); });
    }

    ~OrderedAnalysis() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (auto& w : workers_) w.join();
    }

    // Results that are ready in input order from the last call on; waits up to `wait` for one.
    std::vector<AnalyzeOutcome> take_ready(std::chrono::milliseconds wait) {
        std::vector<AnalyzeOutcome> ready;
        {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, wait, [this] { return next_emit_ < done_.size() && done_[next_emit_]; });
            while (next_emit_ < done_.size() && done_[next_emit_]) {
                ready.push_back(std::move(*done_[next_emit_]));
                done_[next_emit_].reset();
                ++next_emit_;
            }
        }
        if (!ready.empty()) changed_.notify_all();
        return ready;
    }

    bool all_taken() const {
        std::lock_guard lock(mutex_);
        return next_emit_ >= done_.size();
    }

    // Files finished and the mean progress in percent over all files.
    std::pair<std::size_t, int> progress() const {
        long long sum = 0;
        for (std::size_t i = 0; i < paths_.size(); ++i) sum += percent_[i].load();
        std::lock_guard lock(mutex_);
        const int mean = paths_.empty() ? 100 : static_cast<int>(sum / static_cast<long long>(paths_.size()));
        return {finished_, mean};
    }

private:
    // Input order, the tail of `tail` files rearranged longest first.
    static std::vector<std::size_t> start_order(const std::vector<std::filesystem::path>& paths, std::size_t tail) {
        std::vector<std::size_t> order(paths.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        const std::size_t first = paths.size() > tail ? paths.size() - tail : 0;
        std::vector<std::optional<double>> durations;
        for (std::size_t i = first; i < paths.size(); ++i) durations.push_back(core::duration_hint(paths[i]));
        const std::vector<std::size_t> longest = core::longest_first(durations);
        for (std::size_t j = 0; j < longest.size(); ++j) order[first + j] = first + longest[j];
        return order;
    }

    void work() {
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] {
                    return stopping_ || next_task_ >= paths_.size() || next_task_ < next_emit_ + window_;
                });
                if (stopping_ || next_task_ >= paths_.size()) return;
                index = order_[next_task_++];
            }
            AnalyzeOutcome outcome = analyze_one(paths_[index], diagnostics_, bpm_range_, percent_[index]);
            {
                std::lock_guard lock(mutex_);
                done_[index] = std::move(outcome);
                ++finished_;
            }
            changed_.notify_all();
        }
    }

    const std::vector<std::filesystem::path> paths_;
    const bool diagnostics_;
    const core::BpmRange bpm_range_;
    std::vector<std::optional<AnalyzeOutcome>> done_;
    std::unique_ptr<std::atomic<int>[]> percent_;
    const std::size_t window_;
    const std::vector<std::size_t> order_;  // files in the order they start
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_task_ = 0;
    std::size_t next_emit_ = 0;
    std::size_t finished_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    void draw(std::size_t finished, std::size_t total, int percent) {
        if (!enabled_) return;
        constexpr int width = 30;
        const int filled = std::clamp(percent, 0, 100) * width / 100;
        std::string bar = "\r\033[K[" + std::string(static_cast<std::size_t>(filled), '#') +
                          std::string(static_cast<std::size_t>(width - filled), '-') + "] " +
                          std::to_string(finished) + "/" + std::to_string(total) + " files  " +
                          std::to_string(percent) + "%";
        std::cerr << bar << std::flush;
        shown_ = true;
    }
    void clear() {
        if (!enabled_ || !shown_) return;
        std::cerr << "\r\033[K" << std::flush;
        shown_ = false;
    }

private:
    bool enabled_;
    bool shown_ = false;
};

}  // namespace

int run_analyze(const std::vector<std::string>& args) {
    const AnalyzeParse parsed = parse_analyze_arguments(args);
    if (const auto status = report_usage("analyze", parsed.arguments, analyze_usage())) return *status;
    const AnalyzeOptions& options = parsed.options;
    core::limit_numeric_library_threads();

    bool failed = false;
    std::vector<std::filesystem::path> inputs;
    for (const std::string& text : options.inputs) {
        const std::filesystem::path path = core::path_from_text(text);
        std::error_code ec;
        const bool exists = std::filesystem::exists(path, ec);
        if (!exists && !core::has_audio_extension(path)) {
            std::cerr << "sorvana-cli analyze: " << text << ": no such file or folder\n";
            failed = true;
        } else if (exists && !std::filesystem::is_directory(path, ec) && !core::has_audio_extension(path)) {
            std::cerr << "sorvana-cli analyze: " << text << ": skipped, not an audio file\n";
        }
        inputs.push_back(path);
    }
    std::vector<std::string> unreadable;
    const std::vector<std::filesystem::path> files = core::expand_audio_paths(inputs, &unreadable);
    for (const auto& folder : unreadable) std::cerr << "sorvana-cli analyze: skipped folder " << folder << "\n";
    if (files.empty()) return report_no_audio_files("analyze");

    const int wanted = options.jobs > 0 ? options.jobs : core::recommended_analysis_workers();
    const int jobs = options.jobs > 0 ? core::analysis_jobs_within_memory(wanted) : core::default_analysis_jobs();
    if (jobs < wanted) {
        std::cerr << "sorvana-cli analyze: running " << jobs << " jobs instead of " << wanted
                  << ": each needs about " << core::ANALYSIS_JOB_MEMORY_BYTES / (1024 * 1024)
                  << " MB of free memory\n";
    }
    const AnalyzeWriter writer(options.format, files, std::filesystem::current_path(), options.bom);
    // The descriptor, not the C stream: main() points that stream away from the terminal.
    ProgressBar bar(options.progress && SORVANA_ISATTY(2));
    std::cout << writer.header() << std::flush;

    // One journal batch for every file this run changes: `sorvana-cli undo` gives them back.
    std::optional<core::journal::Recording> recording;
    if (options.fixes_wanted() && !options.dry_run) {
        recording.emplace(std::make_shared<core::journal::BatchRecorder>(
            core::journal::ChangeJournal::default_folder(),
            options.fixes.pattern ? core::journal::BatchCommand::AutoFix : core::journal::BatchCommand::WriteTags,
            "sorvana-cli analyze"));
    }
    OrderedAnalysis run(files, jobs, options.diagnostics, core::bpm_range_of(options.bpm_range));
    while (!run.all_taken()) {
        std::vector<AnalyzeOutcome> ready = run.take_ready(std::chrono::milliseconds(200));
        if (!ready.empty()) bar.clear();
        for (AnalyzeOutcome& outcome : ready) {
            if (outcome.result) {
                if (options.dry_run) {
                    if (print_planned_fixes(*outcome.result, options.fixes)) failed = true;
                } else if (options.fixes_wanted()) {
                    if (auto error = apply_fixes(*outcome.result, options.fixes)) {
                        outcome.result->error = *error;
                        failed = true;
                    }
                }
            } else {
                failed = true;
            }
            std::cout << writer.line(outcome) << std::flush;
        }
        const auto [finished, percent] = run.progress();
        bar.draw(finished, files.size(), percent);
    }
    bar.clear();
    return failed ? EXIT_FAILED : EXIT_OK;
}

}  // namespace sorvana::cli
