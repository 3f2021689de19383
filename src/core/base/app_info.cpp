#include "core/base/app_info.h"

namespace sorvana::core {

bool is_packaged() {
#ifdef SORVANA_PACKAGED
    return true;
#else
    return false;
#endif
}

std::string app_display_version() {
    return is_packaged() ? std::string(APP_VERSION) : std::string(APP_VERSION) + " DEV";
}

}  // namespace sorvana::core
