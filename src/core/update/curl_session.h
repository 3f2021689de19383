// One libcurl easy handle set up the way every update request needs it: https only, TLS 1.2 or
// later, peer and host verified against the application's CA bundle alone, no redirects, no
// signals. Internal to the update module; a handle belongs to one thread.
#pragma once

#include "core/update/api_client.h"

#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

namespace sorvana::core::detail {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlEasyDeleter>;

// Throws std::runtime_error when libcurl cannot create a handle.
CurlHandle make_curl_handle(const TlsContext& tls);

class CurlHeaders {
public:
    explicit CurlHeaders(const std::vector<std::string>& lines);
    ~CurlHeaders();
    CurlHeaders(const CurlHeaders&) = delete;
    CurlHeaders& operator=(const CurlHeaders&) = delete;
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

long response_code(CURL* handle);

}  // namespace sorvana::core::detail
