/*
 * Turns the command line into an AppArguments value: paths to open and, where the program should
 * stop at once, an exit status. The loop in read_app_arguments sorts every argument into a path,
 * one of the program's own options, an option Qt handles itself, or an unknown one. Nothing is
 * printed until the loop ends, because a later argument can change the outcome. The two tables of
 * Qt options let those pass without being reported.
 */
#include "app/app_arguments.h"

#include "core/base/app_info.h"
#include "core/self_check/self_check.h"
#include "core/text/audio_paths.h"

#include <algorithm>
#include <array>
#include <ostream>
#include <string_view>

namespace sorvana::app {

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_USAGE = 2;

// Options QGuiApplication and the xcb platform take themselves (see QGuiApplication's
// documentation); they stay valid so that scripts and desktop tools can pass them.
constexpr std::array<std::string_view, 12> QT_OPTIONS_WITH_VALUE = {
    "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry", "-qwindowicon",
    "-qwindowtitle", "-style", "-stylesheet", "-session", "-display", "-geometry"};
constexpr std::array<std::string_view, 5> QT_FLAGS = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};

// Qt accepts its options with one dash and with two.
std::string_view single_dash(std::string_view arg) {
    // Drops one dash, so "--platform" matches the table's "-platform"; a bare "--" is left alone.
    return arg.size() > 2 && arg.substr(0, 2) == "--" ? arg.substr(1) : arg;
}

bool contains(auto const& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::string app_usage() {
    return std::string("Usage: sorvana [OPTIONS] [FILE|FOLDER...]\n\n"
                       "Analyses local audio files for DJs: master tempo, musical key (name and Camelot code)\n"
                       "and an energy rating from 1 to 10; writes the results into the files' tags, renames\n"
                       "files after patterns, edits tags and covers, previews tracks and keeps a history.\n"
                       "Files and folders given are added to the track list as a drop would add them;\n"
                       "folders are searched at any depth for these files:\n  ") +
           core::audio_extension_list() +
           "\n\n"
           "Options:\n"
           "  -h, --help     show this help and exit\n"
           "  --version      show the version and exit\n"
           "  --             treat every later argument as a file or folder\n\n"
           "Qt's own options (-platform NAME, -style NAME, -reverse, ...) are accepted too.\n\n"
           "Environment:\n"
           "  " +
           core::SMOKE_TEST_VARIABLE +
           "=1  run the self-check (analyse a synthetic track, print one line)\n"
           "                        instead of opening the window; exit status 0 or 19\n\n"
           "The command-line tool sorvana-cli analyses and tags files without a window.\n";
}

AppArguments read_app_arguments(int argc, char** argv, std::ostream& out, std::ostream& err) {
    AppArguments parsed;
    bool only_paths = false, help = false, version = false;
    // Keeps the first unknown option only, as a view into argv, which outlives this function.
    std::string_view unknown;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An empty argument or a lone "-" counts as a path. After "--" this test catches
        // everything, so "-h" is then a file name.
        if (only_paths || arg.empty() || arg == "-" || arg[0] != '-') {
            parsed.paths.emplace_back(arg);
        } else if (arg == "--") {
            only_paths = true;
        } else if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            // Matched without its "=value" part. "-platform=NAME" is complete in itself, while
            // "-platform NAME" also consumes the next argument, which would otherwise be taken for
            // a path. If the value is missing at the end, the extra step simply ends the loop.
            version = true;
        } else if (contains(QT_OPTIONS_WITH_VALUE, single_dash(arg.substr(0, arg.find('='))))) {
            if (arg.find('=') == std::string_view::npos) ++i;  // its value
        } else if (!contains(QT_FLAGS, single_dash(arg)) && unknown.empty()) {
            unknown = arg;
        }
    }
    // As in sorvana-cli, asking for the help wins over a usage error.
    if (help) {
        // Help and version go to out with a zero status, and both win over an unknown option; help
        // also wins over version.
        out << app_usage();
        parsed.exit_status = EXIT_OK;
    } else if (version) {
        out << "sorvana " << core::app_display_version() << "\n";
        parsed.exit_status = EXIT_OK;
    } else if (!unknown.empty()) {
        err << "sorvana: unknown option '" << unknown << "'\n\n" << app_usage();
        parsed.exit_status = EXIT_USAGE;
    }
    // Without help, version or an unknown option, exit_status is returned as AppArguments
    // initialised it.
    return parsed;
}

}  // namespace sorvana::app
