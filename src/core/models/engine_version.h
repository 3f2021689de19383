// The analysis engine's version, stamped into every result and diagnostics record, and the short
// history of what each version changed. A record stamped by an older engine may be analysed again
// (the window offers it; nothing re-analyses on its own). Constants and pure functions; any thread.
#pragma once

#include <array>
#include <string_view>

namespace sorvana::core {

inline constexpr const char* ANALYSIS_ENGINE_VERSION = "2.5.8";
// The version a record carries when it was stored without one.
inline constexpr const char* DEFAULT_ENGINE_VERSION = "2.4.x";

struct EngineChange {
    std::string_view version;
    std::string_view change;
};
// Newest first; the first entry is ANALYSIS_ENGINE_VERSION.
inline constexpr std::array<EngineChange, 9> ENGINE_CHANGELOG = {{
    {"2.5.8", "tempo: the octave band is a choice (70-180 by default; 70-140, 88-175, 100-200)"},
    {"2.5.7", "tempo: the beat and bar fits reach a beat two frames from the whole-lag peak"},
    {"2.5.6", "the decision rules after the scoring form one visible chain in the diagnostics"},
    {"2.5.5", "tempo: bar and bar-pair fits where the beats' multiples show no steady peaks"},
    {"2.5.4", "key: the opening bass root and a held final chord may name the home"},
    {"2.5.3", "key: bass partials leave the chroma; the tonic's own chords settle a parallel mode"},
    {"2.5.2", "tempo: a peak at 2/3, 3/4, 4/3 or 3/2 of the beat gives way to clearly repeating bars"},
    {"2.5.1", "tempo: the beat period refined to a fraction of a frame"},
    {"2.5.0", "the first engine of this form"},
}};

// Orders dotted versions by their numeric parts ("2.5.10" after "2.5.9"); a part that is not a
// number (the "x" of "2.4.x") counts as 0. Negative, zero or positive like a comparison.
int compare_engine_versions(std::string_view a, std::string_view b);

// True when a record stamped `version` was made by an engine older than this one (an empty
// version counts as DEFAULT_ENGINE_VERSION).
bool made_by_older_engine(std::string_view version);

}  // namespace sorvana::core
