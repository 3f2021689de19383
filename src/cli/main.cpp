// sorvana-cli: the analysis, tag and update tools of the application for the terminal.
#include "cli/commands.h"
#include "cli/option_parser.h"
#include "core/base/app_info.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdio>
#include <iostream>
#include <string_view>

namespace sorvana::cli {

namespace {

struct Command {
    std::string_view name;
    std::string_view summary;  // one line for --help
    int (*run)(const std::vector<std::string>& args);
};

// Every command, in the order --help lists them.
constexpr std::array<Command, 6> COMMANDS = {{
    {"analyze", "analyse audio files and folders: tempo, key and energy (table, JSON lines or CSV)", run_analyze},
    {"probe", "technical quality of audio files as JSON lines", run_probe},
    {"tags", "editable tags and cover of audio files as JSON lines", run_tags},
    {"undo", "list the change journal, or give files their names and tags back (undo [--list] [ID])", run_undo},
    {"update", "check for, download and verify a new version (check|download)", run_update},
    {"export", "export analysed tracks for DJ programs (rekordbox XML, Traktor NML, list of moves)", run_export},
}};

void print_help(std::ostream& out) {
    out << "Usage: sorvana-cli [--help] [--version] COMMAND [ARGS...]\n\n"
           "Analyses local audio files (tempo, key, energy) and works with their tags.\n\n"
           "Commands:\n";
    for (const auto& command : COMMANDS) {
        out << "  " << command.name << std::string(10 - command.name.size(), ' ') << command.summary << "\n";
    }
    out << "\nRun 'sorvana-cli COMMAND --help' for the options of a command.\n";
}

// Decoders that libsndfile loads (libmpg123) print notes about damaged frames on the C library's
// stderr stream; the failure itself reaches the user as the file's own error line. So the C
// stream is pointed at nothing. std::cerr keeps the stream it was built on, and file descriptor
// 2 stays as it is for crash and sanitizer reports. Qt's own errors are still ours to show.
void keep_library_notes_off_stderr() {
#if defined(__GLIBC__)
    // glibc documents stderr as an ordinary variable that a program may set.
    if (FILE* nowhere = std::fopen("/dev/null", "w")) stderr = nowhere;
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg) std::cerr << "sorvana-cli: " << message.toStdString() << "\n";
    });
#endif
}

int run(const std::vector<std::string>& args) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        print_help(args.empty() ? std::cerr : std::cout);
        return args.empty() ? EXIT_USAGE : EXIT_OK;
    }
    if (args[0] == "--version") {
        std::cout << "sorvana-cli " << core::app_display_version() << "\n";
        return EXIT_OK;
    }
    const auto command =
        std::find_if(COMMANDS.begin(), COMMANDS.end(), [&](const Command& c) { return c.name == args[0]; });
    if (command == COMMANDS.end()) {
        std::cerr << "sorvana-cli: unknown command '" << args[0] << "'\n";
        print_help(std::cerr);
        return EXIT_USAGE;
    }
    return command->run(std::vector<std::string>(args.begin() + 1, args.end()));
}

}  // namespace

}  // namespace sorvana::cli

int main(int argc, char** argv) {
    using namespace sorvana;
    cli::keep_library_notes_off_stderr();
    QCoreApplication app(argc, argv);
    // Qt adopts the user's locale; numbers in files, tags and notes must keep the "." decimal
    // point whatever the language settings, so the C library's numeric locale stays "C".
    std::setlocale(LC_NUMERIC, "C");
    QCoreApplication::setApplicationName(core::APP_NAME);
    QCoreApplication::setOrganizationName(core::ORGANIZATION_NAME);
    return cli::run(std::vector<std::string>(argv + 1, argv + argc));
}
