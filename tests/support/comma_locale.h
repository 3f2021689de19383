// Switches the C library's number formatting to a locale whose decimal mark is a comma, as
// QApplication does from the environment on Unix, so tests can prove that number texts do not
// depend on it. Test thread only; restores the "C" numeric locale when it goes away.
#pragma once

#include "support/temp_dir.h"

#include <memory>

namespace sorvana::test {

class CommaDecimalLocale {
public:
    CommaDecimalLocale();
    ~CommaDecimalLocale();
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;
    // False when no such locale is installed and none could be built (tests then skip).
    bool active() const { return active_; }

private:
    std::unique_ptr<TempDir> built_;
    bool active_ = false;
};

}  // namespace sorvana::test
