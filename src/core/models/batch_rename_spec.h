// The rule of a batch rename, filled in by the batch rename dialog and handed to the
// planner. Treated as immutable once built; any thread may read it.
#pragma once

#include "core/models/state_text.h"

#include <string>

namespace sorvana::core {

struct BatchRenameSpec {
    std::string mode = "template";  // prefix | suffix | replace | number | template (anything else: template)
    std::string prefix;             // text before the name, or a pattern containing {filename}
    std::string suffix;             // text after the name, or a pattern containing {filename}
    std::string find;               // replace mode: exact text to find
    std::string replace;            // replace mode: its replacement
    std::string template_text = "{title} - {artist}";  // template mode ("template" is a C++ keyword)
    int number_width = 3;                               // number mode: digits of the running number
    KeyFormat key_format = KeyFormat::Camelot;

    bool operator==(const BatchRenameSpec&) const = default;
};

}  // namespace sorvana::core
