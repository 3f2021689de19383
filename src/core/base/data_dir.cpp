#include "core/base/data_dir.h"

#include "core/base/app_info.h"

#include <QStandardPaths>

namespace sorvana::core {

namespace {

std::filesystem::path app_dir_under(QStandardPaths::StandardLocation location) {
    const QString base = QStandardPaths::writableLocation(location);
#ifdef _WIN32
    std::filesystem::path root(base.toStdWString());
    return root / std::filesystem::u8path(DATA_AUTHOR_NAME) / std::filesystem::u8path(DATA_APP_NAME);
#else
    const std::string utf8 = base.toStdString();
    std::filesystem::path root(std::u8string(utf8.begin(), utf8.end()));
    return root / std::filesystem::u8path(DATA_APP_NAME);
#endif
}

}  // namespace

std::filesystem::path user_data_dir() { return app_dir_under(QStandardPaths::GenericDataLocation); }

std::filesystem::path user_cache_dir() { return app_dir_under(QStandardPaths::GenericCacheLocation); }

}  // namespace sorvana::core
