// The commands of sorvana-cli, one source file per command family; main.cpp lists them in its
// command table. Each takes the arguments after its name and returns the exit status
// (option_parser.h). Main thread only.
#pragma once

#include <string>
#include <vector>

namespace sorvana::cli {

int run_analyze(const std::vector<std::string>& args);  // cli_analyze.cpp
int run_probe(const std::vector<std::string>& args);    // cli_metadata.cpp
int run_tags(const std::vector<std::string>& args);     // cli_metadata.cpp
int run_update(const std::vector<std::string>& args);   // cli_update.cpp
int run_undo(const std::vector<std::string>& args);     // cli_undo.cpp
int run_export(const std::vector<std::string>& args);   // cli_export.cpp

}  // namespace sorvana::cli
