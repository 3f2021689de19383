#include "core/update/url_parts.h"

#include "core/text/plain_text.h"

#include <algorithm>
#include <cctype>

namespace sorvana::core {

std::optional<UrlParts> split_url(const std::string& url) {
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    const size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
        return std::nullopt;
    for (size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    if (url.compare(colon + 1, 2, "//") != 0) return std::nullopt;
    UrlParts parts;
    parts.scheme = ascii_lower(url.substr(0, colon));
    const size_t authority_start = colon + 3;
    size_t authority_end = url.find_first_of("/?#", authority_start);
    if (authority_end == std::string::npos) authority_end = url.size();
    std::string authority = url.substr(authority_start, authority_end - authority_start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        parts.userinfo = authority.substr(0, at);
        authority.erase(0, at + 1);
    }
    std::string host_port = authority;
    if (!host_port.empty() && host_port[0] == '[') {
        const size_t close = host_port.find(']');
        if (close == std::string::npos) return std::nullopt;
        parts.host = host_port.substr(1, close - 1);
        std::string rest = host_port.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return std::nullopt;
            parts.port = rest.substr(1);
        }
    } else {
        const size_t port_colon = host_port.find(':');
        parts.host = host_port.substr(0, port_colon);
        if (port_colon != std::string::npos) parts.port = host_port.substr(port_colon + 1);
    }
    parts.host = ascii_lower(parts.host);
    if (authority_end < url.size() && url[authority_end] == '/') {
        const size_t path_end = url.find_first_of("?#", authority_end);
        parts.path = url.substr(authority_end, path_end == std::string::npos ? std::string::npos
                                                                              : path_end - authority_end);
    }
    return parts;
}

}  // namespace sorvana::core
