/*
 * Turns a named tempo band into the numbers the tempo estimate works with, widening only the peak
 * search, not the band itself.
 */
#include "core/analyzer/bpm_range.h"

#include <algorithm>
#include <cmath>

namespace sorvana::core {

BpmRange bpm_range_of(BpmRangeChoice choice) {
    // For 100-200 the centre is about 141.4 and the search 70-200; for 70-140, about 99 and
    // 70-180.
    auto centred = [](double minimum, double maximum) {
        const BpmRange standard;
        return BpmRange{minimum, maximum, std::sqrt(minimum * maximum), std::min(minimum, standard.search_minimum),
                        std::max(maximum, standard.search_maximum)};
    };
    switch (choice) {
        case BpmRangeChoice::From70To140: return centred(70.0, 140.0);
        case BpmRangeChoice::From88To175: return centred(88.0, 175.0);
        case BpmRangeChoice::From100To200: return centred(100.0, 200.0);
        // Leaves the switch, so a value outside the enumerators also gets the default band.
        case BpmRangeChoice::Default: break;
    }
    return BpmRange{};
}

}  // namespace sorvana::core
