// Not part of the update module's API: how the code-signature checks run their tools, open to
// the tests. Caller's thread.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace sorvana::core::detail {

// The PowerShell invocation. The file's path travels in the environment variable
// AUTHENTICODE_PATH_ENV, never in the script text nor as a trailing argument (which
// powershell.exe would append to the -Command text).
inline constexpr const char* AUTHENTICODE_PATH_ENV = "SORVANA_SIGNED_FILE";
struct ToolCommand {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> environment;  // added to the inherited one
};
ToolCommand authenticode_command(const std::filesystem::path& executable);
// The decision on PowerShell's result: trimmed output split at the first "|".
bool accept_authenticode_output(int exit_code, const std::string& output, const std::string& expected_thumbprint);

struct ToolRun {
    bool started = false;
    bool finished = false;  // within the timeout
    int exit_code = -1;
    std::string output;     // standard output
};
// Runs a program without a console window, output captured, killed after `timeout_ms`.
ToolRun run_tool(const ToolCommand& command, int timeout_ms);

}  // namespace sorvana::core::detail
