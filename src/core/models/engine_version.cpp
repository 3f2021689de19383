#include "core/models/engine_version.h"

#include <cstddef>

namespace sorvana::core {

namespace {

// The numeric value of the dotted part at `pos` (0 when it is not a number); moves past it.
long long next_part(std::string_view text, std::size_t& pos) {
    long long value = 0;
    bool digits = true;
    while (pos < text.size() && text[pos] != '.') {
        const char c = text[pos++];
        if (c >= '0' && c <= '9' && digits) {
            value = value * 10 + (c - '0');
            if (value > 1'000'000'000) value = 1'000'000'000;
        } else {
            digits = false;
            value = 0;
        }
    }
    if (pos < text.size()) ++pos;  // the dot
    return value;
}

}  // namespace

int compare_engine_versions(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        const long long x = i < a.size() ? next_part(a, i) : 0;
        const long long y = j < b.size() ? next_part(b, j) : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool made_by_older_engine(std::string_view version) {
    return compare_engine_versions(version.empty() ? DEFAULT_ENGINE_VERSION : version, ANALYSIS_ENGINE_VERSION) < 0;
}

}  // namespace sorvana::core
