// The bundle self-check: proves that a build loads its libraries, finds its logo, decodes a WAV
// file and analyses a synthetic 120 BPM A-minor signal correctly. Runs on the main thread before
// any window exists; it never touches the network.
#pragma once

#include "core/models/track_result.h"

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace sorvana::core {

inline constexpr const char* SMOKE_TEST_VARIABLE = "SORVANA_SMOKE_TEST";
inline constexpr int SMOKE_TEST_FAILED_STATUS = 19;

struct SelfCheckOptions {
    // Where the logo must be; empty means asset_path("cadenzo-lite-logo.png").
    std::filesystem::path logo_path;
};

// True only when SORVANA_SMOKE_TEST is exactly "1".
bool smoke_test_requested();

// Steps 1 to 10; returns the "SORVANA bundle smoke test passed: ..." line (no newline).
// Throws UserError (or another std::exception) with the message of the first failing step.
std::string run_self_check(const SelfCheckOptions& options = {});

// The self-check road of main(): the passed line on `out` and 0, or
// "SORVANA bundle smoke test failed: {message}" on `err` and 19.
int run_smoke_test(std::ostream& out, std::ostream& err, const SelfCheckOptions& options = {});

}  // namespace sorvana::core
