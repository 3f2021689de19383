#include "dsp/cpu_features.h"

namespace sorvana::dsp {

bool cpu_has_avx2()
{
#ifdef SORVANA_DSP_X86_AVX2
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
#else
    return false;
#endif
}

bool cpu_has_avx2_fma()
{
#ifdef SORVANA_DSP_X86_AVX2
    static const bool yes = [] {
        __builtin_cpu_init();
        return cpu_has_avx2() && __builtin_cpu_supports("fma") != 0;
    }();
    return yes;
#else
    return false;
#endif
}

}  // namespace sorvana::dsp
