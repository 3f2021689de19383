#include "core/update/security_config.h"

#include "core/base/app_info.h"
#include "core/base/assets.h"
#include "core/text/plain_text.h"

#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <cctype>

#ifndef _WIN32
#include <sys/utsname.h>
#endif

namespace sorvana::core {

const char* const APP_ID = SORVANA_APP_ID;
const char* const UPDATE_CHANNEL = SORVANA_UPDATE_CHANNEL;
const int NETWORK_TIMEOUT_SECONDS = SORVANA_NETWORK_TIMEOUT_SECONDS;
const char* const SERVER_PUBLIC_KEY_B64 = SORVANA_SERVER_PUBLIC_KEY_B64;

namespace {
std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}
}  // namespace

std::string built_in_api_base_url() { return without_trailing_slashes(SORVANA_API_BASE_URL); }

std::string api_base_url() {
    if (!is_packaged()) {
        const QString env = qEnvironmentVariable(API_BASE_URL_ENV);
        if (!env.isEmpty()) return without_trailing_slashes(env.toStdString());
    }
    return built_in_api_base_url();
}

std::vector<std::string> official_update_hosts() {
    std::vector<std::string> hosts;
    std::string list = SORVANA_OFFICIAL_UPDATE_HOSTS;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(start, end - start);
        if (!item.empty()) hosts.push_back(item);
        start = end + 1;
    }
    return hosts;
}

std::string update_platform() {
    std::string configured = SORVANA_UPDATE_PLATFORM;
    if (!configured.empty()) return configured;
#ifdef __APPLE__
    return "macos";
#else
    return "windows";
#endif
}

std::string update_arch() {
    std::string configured = SORVANA_UPDATE_ARCH;
    if (!configured.empty()) return configured;
#ifdef __APPLE__
    struct utsname info {};
    if (uname(&info) == 0) {
        std::string machine = ascii_lower(info.machine);
        if (machine == "arm64" || machine == "aarch64") return "arm64";
    }
    return "x64";
#else
    return "x64";
#endif
}

std::filesystem::path bundled_ca_path() {
    if (is_packaged()) return resource_root() / "certs" / "ca-bundle.pem";
    const std::string built = SORVANA_BUILD_CA_BUNDLE;
    return std::filesystem::path(std::u8string(built.begin(), built.end()));
}

std::filesystem::path security_dir(const std::filesystem::path& data_dir) { return data_dir / "security"; }
std::filesystem::path updates_dir(const std::filesystem::path& data_dir) { return data_dir / "updates"; }

}  // namespace sorvana::core
