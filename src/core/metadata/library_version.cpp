#include "core/metadata/library_version.h"

#include <taglib/taglib.h>
#include <taglib/tstring.h>

namespace sorvana::core {

std::string tag_library_version() {
    // TagLib 1.x has no run-time version call; converting a number runs code of the library.
    const TagLib::String v = TagLib::String::number(TAGLIB_MAJOR_VERSION) + "." +
                             TagLib::String::number(TAGLIB_MINOR_VERSION) + "." +
                             TagLib::String::number(TAGLIB_PATCH_VERSION);
    return v.to8Bit(true);
}

}  // namespace sorvana::core
