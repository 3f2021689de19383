// Files made to break parsers, for the tests of the readers' limits. Any thread.
#pragma once

#include <string>

namespace sorvana::test {

// The bytes of an MP4 file: an ftyp box, then `depth` moov boxes each holding the next.
std::string nested_mp4(int depth);

}  // namespace sorvana::test
