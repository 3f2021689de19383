// Shared constants of the analysis engine (decoding, tempo, key, energy). Read-only; any thread.
#pragma once

#include "core/models/track_result.h"  // ANALYSIS_ENGINE_VERSION lives with the record it stamps

namespace sorvana::core {

inline constexpr int SAMPLE_RATE = 22050;                 // Hz of every decoded signal
inline constexpr double MAX_ANALYSIS_SECONDS = 360.0;     // only the first 6 minutes are analysed
inline constexpr int TEMPO_HOP_LENGTH = 256;              // hop of the tempo onset envelope
inline constexpr int KEY_HOP_LENGTH = 2048;               // hop of every chroma frame
inline constexpr double KEY_SECTION_SECONDS = 24.0;       // length of a key-vote section
inline constexpr double KEY_SECTION_TEMPERATURE = 0.12;   // softmax temperature of section votes
inline constexpr int MODE_BAR_BEATS = 4;                  // beats per bar
inline constexpr int MODE_SECTION_BARS = 8;               // bars per mode-vote section
inline constexpr double TEMPO_SECTION_SECONDS = 30.0;     // local tempo window
inline constexpr double TEMPO_SECTION_OVERLAP = 0.5;      // overlap of local tempo windows

}  // namespace sorvana::core
