// sorvana-cli: the analysis, tag and update tools of the application for the terminal.
#include "cli/command_registry.h"
#include "core/base/app_info.h"

#include <QCoreApplication>
#include <clocale>
#include <iostream>

namespace sorvana::cli {

std::map<std::string, Command>& commands() {
    static std::map<std::string, Command> registry;
    return registry;
}

namespace {
void print_help(std::ostream& out) {
    out << "Usage: sorvana-cli [--help] [--version] COMMAND [ARGS...]\n\n"
           "Analyses local audio files (tempo, key, energy) and works with their tags.\n\n"
           "Commands:\n";
    for (const auto& [name, cmd] : commands()) out << "  " << name << "  " << cmd.summary << "\n";
    out << "\nRun 'sorvana-cli COMMAND --help' for the options of a command.\n";
}
}  // namespace

}  // namespace sorvana::cli

int main(int argc, char** argv) {
    using namespace sorvana;
    QCoreApplication app(argc, argv);
    // Qt adopts the user's locale; numbers in files, tags and notes must keep the "." decimal
    // point whatever the language settings, so the C library's numeric locale stays "C".
    std::setlocale(LC_NUMERIC, "C");
    QCoreApplication::setApplicationName(core::APP_NAME);
    QCoreApplication::setOrganizationName(core::ORGANIZATION_NAME);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        cli::print_help(args.empty() ? std::cerr : std::cout);
        return args.empty() ? cli::EXIT_USAGE : cli::EXIT_OK;
    }
    if (args[0] == "--version") {
        std::cout << "sorvana-cli " << core::app_display_version() << "\n";
        return cli::EXIT_OK;
    }
    auto it = cli::commands().find(args[0]);
    if (it == cli::commands().end()) {
        std::cerr << "sorvana-cli: unknown command '" << args[0] << "'\n";
        cli::print_help(std::cerr);
        return cli::EXIT_USAGE;
    }
    return it->second.run(std::vector<std::string>(args.begin() + 1, args.end()));
}
