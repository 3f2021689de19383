#include "core/update/curl_session.h"

#include <mutex>
#include <stdexcept>

namespace sorvana::core::detail {

namespace {
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
}  // namespace

CurlHandle make_curl_handle(const TlsContext& tls) {
    global_init();
    CurlHandle handle(curl_easy_init());
    if (!handle) throw std::runtime_error("libcurl could not create a request");
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Only the shipped bundle: clear the default file and folder so the system store plays no part.
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_blob blob{};
    blob.data = const_cast<char*>(tls.ca_bundle_pem.data());
    blob.len = tls.ca_bundle_pem.size();
    blob.flags = CURL_BLOB_COPY;
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    return handle;
}

CurlHeaders::CurlHeaders(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        curl_slist* next = curl_slist_append(list_, line.c_str());
        if (!next) {
            curl_slist_free_all(list_);
            throw std::runtime_error("libcurl could not build the request headers");
        }
        list_ = next;
    }
}

CurlHeaders::~CurlHeaders() { curl_slist_free_all(list_); }

long response_code(CURL* handle) {
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

}  // namespace sorvana::core::detail
