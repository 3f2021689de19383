// Not part of the update module's API: the steps of the hand-off, open to the tests. Everything
// up to starting the process is plain file work and runs on any system, so it is tested here;
// only the start itself differs per platform. GUI thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sorvana::core::detail {

struct Handoff {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::filesystem::path working_dir;  // empty = inherit
};

// Windows steps 1-5: finds the updater next to `executable` ("Thiếu SORVANAUpdater.exe trong bản
// cài đặt." when none), copies it into `update_root`, removes the old log, writes the status
// file, and returns the command line of step 6.
Handoff prepare_windows_installer(const std::filesystem::path& update_root, const std::filesystem::path& executable,
                                   const std::filesystem::path& staging, long long parent_pid,
                                   const std::string& current_version);

// macOS steps 1-5: finds the running bundle above `executable` and the new one in `staging`,
// writes the replacement script (mode 0700) and returns `/bin/sh script`.
Handoff prepare_macos_installer(const std::filesystem::path& update_root, const std::filesystem::path& executable,
                                 const std::filesystem::path& staging);

// The six lines of the replacement script, each path quoted for the POSIX shell.
std::string macos_install_script(const std::filesystem::path& backup, const std::filesystem::path& running_bundle,
                                  const std::filesystem::path& new_bundle);
// 'text' with every embedded ' written as '"'"'.
std::string shell_quote(const std::string& text);

// The command line CreateProcess receives: each argument quoted as the C runtime's parser
// (CommandLineToArgvW) reads it back unchanged.
std::string windows_command_line(const std::filesystem::path& program, const std::vector<std::string>& args);

// Starts the hand-off detached: a new process group without inherited handles on Windows, a new
// session without inherited descriptors (standard streams on /dev/null) elsewhere. Returns the
// process id; throws UserError when the process cannot be started.
long long start_detached(const Handoff& handoff);

// The running program's own file, canonical.
std::filesystem::path running_executable();

}  // namespace sorvana::core::detail
