#include "support/hostile_media.h"

#include <cstddef>

namespace sorvana::test {

std::string nested_mp4(int depth) {
    auto box = [](std::size_t size, const char* type) {
        std::string h(4, '\0');
        for (int i = 0; i < 4; ++i) h[static_cast<std::size_t>(i)] = static_cast<char>(size >> (24 - 8 * i));
        return h + type;
    };
    std::string out = box(20, "ftyp") + "M4A " + std::string(4, '\0') + "M4A ";
    for (int i = 0; i < depth; ++i) out += box(static_cast<std::size_t>(depth - i) * 8, "moov");
    return out;
}

}  // namespace sorvana::test
