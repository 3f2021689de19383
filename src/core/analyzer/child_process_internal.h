// Not part of the analyzer's API: the runner of the decoder program, declared for the analyzer's
// own units and tests. Runs one program with an argument list (no shell), with a deadline and
// capped output; the program and everything it starts are killed when the deadline passes, when
// the run fails, and (on Linux) when the calling thread dies. Reentrant; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace sorvana::core::detail {

struct ChildLimits {
    std::chrono::milliseconds time_limit{120'000};
    std::size_t stdout_cap = 0;  // bytes kept of each stream; the rest is read and dropped
    std::size_t stderr_cap = 0;
};

struct ChildResult {
    bool started = false;
    bool timed_out = false;
    bool exited = false;  // ended by itself, not by a signal
    int exit_code = -1;
    std::string out;  // the first stdout_cap bytes
    std::string err;  // the first stderr_cap bytes
};

// Throws std::runtime_error when the operating system refuses pipes or a process.
ChildResult run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const ChildLimits& limits);

}  // namespace sorvana::core::detail
