// Switches one category of the C library's locale (as QApplication does from the environment on
// Unix), so tests can prove that number texts and case rules do not depend on it. Test thread
// only; restores the "C" locale of that category when it goes away.
#pragma once

#include "support/temp_dir.h"

#include <clocale>
#include <memory>
#include <string>

namespace sorvana::test {

class ScopedLocale {
public:
    // `name` such as "vi_VN.UTF-8"; compiled with localedef into a private folder when not installed.
    ScopedLocale(int category, const std::string& name);
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    // False when the locale is neither installed nor buildable here (tests then skip).
    bool active() const { return active_; }

private:
    int category_;
    std::unique_ptr<TempDir> built_;
    bool active_ = false;
};

}  // namespace sorvana::test
