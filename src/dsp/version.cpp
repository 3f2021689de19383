#include "dsp/version.h"

namespace sorvana::dsp {

const char* dsp_version() { return DSP_VERSION; }

}  // namespace sorvana::dsp
