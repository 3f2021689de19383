// Run-time CPU feature checks for the few hot loops that carry an AVX2 variant next to their
// portable one (both give the same bits: the variants use the same operations lane by lane,
// never fused multiply-add). Internal to the DSP module; any thread.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SORVANA_DSP_X86_AVX2 1
#define SORVANA_DSP_TARGET_AVX2 __attribute__((target("avx2")))
// Only for code that must repeat a library's own fused multiply-adds (the decibel logarithm).
#define SORVANA_DSP_TARGET_AVX2_FMA __attribute__((target("avx2,fma")))
#endif

namespace sorvana::dsp {

// True when the processor runs AVX2 code (always false off x86-64 or with other compilers).
bool cpu_has_avx2();
// True when it also runs fused multiply-add (FMA3).
bool cpu_has_avx2_fma();

}  // namespace sorvana::dsp
