#include "support/scoped_locale.h"

#include <clocale>
#include <cstdlib>

namespace sorvana::test {

ScopedLocale::ScopedLocale(int category, const std::string& name) : category_(category) {
#ifndef _WIN32
    if (std::setlocale(category, name.c_str()) != nullptr) {
        active_ = true;
        return;
    }
    // "vi_VN.UTF-8" -> source "vi_VN", charmap "UTF-8" (needs localedef and the locale sources).
    const auto dot = name.find('.');
    if (dot == std::string::npos) return;
    built_ = std::make_unique<TempDir>("sorvana-locale-");
    const auto target = built_->path() / name;
    std::string out, err;
    if (run_program("localedef", {"-i", name.substr(0, dot), "-f", name.substr(dot + 1), target.string()}, &out,
                    &err) != 0 &&
        !std::filesystem::exists(target / "LC_CTYPE")) {
        return;
    }
    ::setenv("LOCPATH", built_->path().c_str(), 1);
    active_ = std::setlocale(category, name.c_str()) != nullptr;
#endif
}

ScopedLocale::~ScopedLocale() {
    std::setlocale(category_, "C");
#ifndef _WIN32
    if (built_) ::unsetenv("LOCPATH");
#endif
}

}  // namespace sorvana::test
