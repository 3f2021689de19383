// Splitting an absolute URL into the parts the update checks look at (scheme, user
// information, host, port, path), without any normalisation beyond what is documented.
// Internal to the update module; any thread.
#pragma once

#include <optional>
#include <string>

namespace sorvana::core {

struct UrlParts {
    std::string scheme;                  // lower-cased
    std::optional<std::string> userinfo; // everything before the last "@" of the authority
    std::string host;                    // lower-cased, IPv6 brackets removed
    std::optional<std::string> port;     // the text after the host's ":", maybe empty or not a number
    std::string path;                    // from the first "/" after the authority, without query or fragment
};

// Nullopt when the text has no "scheme://authority" start or holds blanks or control characters.
std::optional<UrlParts> split_url(const std::string& url);

}  // namespace sorvana::core
