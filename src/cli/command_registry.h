// sorvana-cli's commands register themselves here, one source file per command family.
// Main thread only.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sorvana::cli {

// Exit statuses shared by every command.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

struct Command {
    std::string summary;  // one line for --help
    std::function<int(const std::vector<std::string>& args)> run;
};

std::map<std::string, Command>& commands();

struct CommandRegistration {
    CommandRegistration(const std::string& name, std::string summary,
                        std::function<int(const std::vector<std::string>&)> run) {
        commands()[name] = Command{std::move(summary), std::move(run)};
    }
};

}  // namespace sorvana::cli
