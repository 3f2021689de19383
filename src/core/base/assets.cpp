#include "core/base/assets.h"

#include "core/base/app_info.h"

#include <QCoreApplication>

namespace sorvana::core {

namespace {
std::filesystem::path program_dir() {
    if (QCoreApplication::instance()) {
        return std::filesystem::path(QCoreApplication::applicationDirPath().toStdString());
    }
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : self.parent_path();
}
}  // namespace

std::filesystem::path resource_root() {
    if (!is_packaged()) return std::filesystem::u8path(SORVANA_SOURCE_ROOT);
#if defined(_WIN32)
    return program_dir();
#elif defined(__APPLE__)
    return program_dir().parent_path() / "Resources";
#else
    return program_dir().parent_path() / "share" / "sorvana";
#endif
}

std::filesystem::path asset_path(const std::string& file_name) {
    return resource_root() / "assets" / std::filesystem::u8path(file_name);
}

}  // namespace sorvana::core
