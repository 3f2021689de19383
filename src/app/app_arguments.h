// The desktop program's own command line, read before any Qt object exists so that --help and
// --version work without a display. Main thread, before the application object is created.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace sorvana::app {

struct AppArguments {
    std::vector<std::string> paths;  // files and folders to add, as typed
    // Set when the program should end at once with this status (help, version, usage error).
    std::optional<int> exit_status;
};

// Reads argv[1..]: "--help"/"-h" and "--version" print to `out` and end with 0; any other
// option that is neither ours nor one of Qt's own prints the usage to `err` and ends with 2;
// everything else (and everything after "--") is a path. Qt's options are left in argv for the
// application object to take.
AppArguments read_app_arguments(int argc, char** argv, std::ostream& out, std::ostream& err);

// The --help text (also the source of the manual page).
std::string app_usage();

}  // namespace sorvana::app
