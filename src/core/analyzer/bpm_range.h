// The BPM range a DJ chooses for the tempo's octave: the default 70-180 band with its preference
// centred on 120 BPM, or a named band whose preference centres on its geometric middle (a ballad
// DJ reads 75 BPM as 75, a drum and bass DJ 174 as 174). Constants and pure functions; any thread.
#pragma once

#include "core/analyzer/analyzer_tempo.h"
#include "core/models/state_text.h"

#include <array>
#include <string_view>
#include <utility>

namespace sorvana::core {

enum class BpmRangeChoice { Default, From70To140, From88To175, From100To200 };

template <>
struct StateTexts<BpmRangeChoice> {
    static constexpr std::array<std::pair<BpmRangeChoice, std::string_view>, 4> rows = {{
        {BpmRangeChoice::Default, "70-180"},
        {BpmRangeChoice::From70To140, "70-140"},
        {BpmRangeChoice::From88To175, "88-175"},
        {BpmRangeChoice::From100To200, "100-200"},
    }};
};

inline constexpr auto BPM_RANGE_CHOICES = all_states<BpmRangeChoice>();

// The band of a choice: its limits and the centre of the octave preference.
BpmRange bpm_range_of(BpmRangeChoice choice);

}  // namespace sorvana::core
