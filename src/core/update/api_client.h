// JSON client of the vendor's HTTPS service: https only, the server's certificate and host name
// verified against the CA bundle shipped with the application, no redirects followed.
// Synchronous; one thread at a time per client (the GUI thread in the application).
#pragma once

#include "core/update/update_errors.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace sorvana::core {

// The trust configuration shared by the policy request and the package download: the PEM text
// of the CA bundle, read once. Nothing else (no system store) is trusted.
struct TlsContext {
    std::filesystem::path ca_bundle_path;
    std::string ca_bundle_pem;
};

using QueryParams = std::vector<std::pair<std::string, std::string>>;

class ApiClient {
public:
    // Throws ConfigurationError when the base URL's scheme is not https, it names no host, carries
    // user information, a port outside 1-65535, a query or a fragment, or when the CA bundle is not
    // a readable regular file of at most 16 MB with a certificate. Trailing "/" characters of the
    // base URL are removed.
    ApiClient(std::string base_url, int timeout_seconds, const std::filesystem::path& ca_bundle);

    // GET base URL + path [+ "?" + form-encoded params in the given order]; returns the answer's
    // JSON object. Throws NetworkUnavailable when the service cannot be reached (also on timeout
    // and TLS failures) and ApiError for error statuses (redirects included) and answers that are
    // not a JSON object.
    nlohmann::json get(const std::string& path, const QueryParams& params = {}) const;

    const TlsContext& tls_context() const { return tls_; }
    const std::string& base_url() const { return base_url_; }
    int timeout_seconds() const { return timeout_seconds_; }

private:
    std::string base_url_;
    std::string host_;
    int timeout_seconds_;
    TlsContext tls_;
};

// application/x-www-form-urlencoded: letters, digits and "_.-~" as they are, blanks as "+",
// every other byte as %XX.
std::string form_encode(const QueryParams& params);

}  // namespace sorvana::core
