// The tag library's version text, for the self-check that proves a build can load it.
// Any thread.
#pragma once

#include <string>

namespace sorvana::core {

std::string tag_library_version();

}  // namespace sorvana::core
