// The one exception type whose message the user reads as it stands. Caught at the job or
// command boundary; never crosses the Qt event loop.
#pragma once

#include <stdexcept>

namespace sorvana::core {

class UserError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace sorvana::core
