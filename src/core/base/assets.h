// Where the application's data files live: the resource root and the files under its
// `assets` folder. Any thread.
#pragma once

#include <filesystem>
#include <string>

namespace sorvana::core {

// Packaged: the folder the installer puts next to the program (`../share/sorvana` on Linux,
// `../Resources` in a macOS bundle, the program's own folder on Windows).
// Development: the project's top folder, fixed when the build is configured.
std::filesystem::path resource_root();

// The asset's location under `assets` in the resource root; existence is not checked.
std::filesystem::path asset_path(const std::string& file_name);

}  // namespace sorvana::core
