#include "support/comma_locale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace sorvana::test {

namespace {
bool use(const char* name) {
    return std::setlocale(LC_NUMERIC, name) != nullptr && std::strcmp(std::localeconv()->decimal_point, ",") == 0;
}
}  // namespace

CommaDecimalLocale::CommaDecimalLocale() {
#ifndef _WIN32
    for (const char* name : {"vi_VN.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        if (use(name)) {
            active_ = true;
            return;
        }
    }
    // Not installed: compile one into a private folder (needs localedef and the locale sources).
    built_ = std::make_unique<TempDir>("sorvana-locale-");
    const auto target = built_->path() / "vi_VN.UTF-8";
    std::string out, err;
    if (run_program("localedef", {"-i", "vi_VN", "-f", "UTF-8", target.string()}, &out, &err) != 0 &&
        !std::filesystem::exists(target / "LC_NUMERIC")) {
        return;
    }
    ::setenv("LOCPATH", built_->path().c_str(), 1);
    active_ = use("vi_VN.UTF-8");
#endif
}

CommaDecimalLocale::~CommaDecimalLocale() {
    std::setlocale(LC_NUMERIC, "C");
#ifndef _WIN32
    if (built_) ::unsetenv("LOCPATH");
#endif
}

}  // namespace sorvana::test
