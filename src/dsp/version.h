// Version of the feature-extraction conventions this module reproduces. The self-check
// compares what the built library reports with the pinned value. Any thread.
#pragma once

namespace sorvana::dsp {

inline constexpr const char* DSP_VERSION = "0.10.2";

// The version compiled into the library (equals DSP_VERSION unless headers and library differ).
const char* dsp_version();

}  // namespace sorvana::dsp
