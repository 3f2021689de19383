#include "core/update/api_client.h"

#include "core/models/track_result.h"
#include "core/update/curl_session.h"
#include "core/update/outside_json.h"
#include "core/update/private_file.h"
#include "core/update/security_config.h"
#include "core/update/url_parts.h"

#include <cctype>

namespace sorvana::core {

namespace {
// A policy answer is a few kilobytes; anything far larger is not one.
constexpr size_t MAX_ANSWER_BYTES = 4u << 20;
// The system's whole bundle is a few hundred kilobytes.
constexpr size_t MAX_CA_BUNDLE_BYTES = 16u << 20;

struct Answer {
    std::string body;
    bool too_large = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* answer = static_cast<Answer*>(user);
    const size_t n = size * count;
    if (answer->body.size() + n > MAX_ANSWER_BYTES) {
        answer->too_large = true;
        return 0;
    }
    answer->body.append(data, n);
    return n;
}

std::string json_text_or_empty(const nlohmann::json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "True" : "";
    if (value.is_number()) return value == 0 ? std::string() : value.dump();
    return value.empty() ? std::string() : value.dump();
}

[[noreturn]] void raise_http_error(long status, const std::string& body) {
    nlohmann::json data = parse_outside_json(body);
    if (!data.is_object()) data = nlohmann::json::object();
    std::string message = json_text_or_empty(data.value("message", nlohmann::json()));
    if (message.empty()) message = "Server trả về HTTP " + std::to_string(status) + ".";
    throw ApiError(message, static_cast<int>(status), json_text_or_empty(data.value("code", nlohmann::json())));
}

// No port, or a decimal one from 1 to 65535.
bool valid_port(const std::optional<std::string>& port) {
    if (!port) return true;
    if (port->empty() || port->size() > 5) return false;
    for (unsigned char c : *port)
        if (!std::isdigit(c)) return false;
    const int value = std::stoi(*port);
    return value >= 1 && value <= 65535;
}

TlsContext load_tls(const std::filesystem::path& ca_bundle) {
    TlsContext tls{ca_bundle, {}};
    const auto read = detail::read_small_regular_file(ca_bundle, MAX_CA_BUNDLE_BYTES, tls.ca_bundle_pem);
    const std::string name = path_text(ca_bundle);
    switch (read) {
        case detail::SmallFileRead::Ok: break;
        case detail::SmallFileRead::NotRegular:
            throw ConfigurationError("Bộ chứng chỉ CA không phải là tệp thường: " + name);
        case detail::SmallFileRead::TooLarge:
            throw ConfigurationError("Bộ chứng chỉ CA quá lớn (giới hạn 16 MB): " + name);
        default: throw ConfigurationError("Không đọc được bộ chứng chỉ CA: " + name);
    }
    if (tls.ca_bundle_pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
        throw ConfigurationError("Không đọc được bộ chứng chỉ CA: " + name);
    return tls;
}
}  // namespace

std::string form_encode(const QueryParams& params) {
    static const char* HEX = "0123456789ABCDEF";
    auto encode = [](const std::string& text) {
        std::string out;
        for (unsigned char c : text) {
            if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~') {
                out += static_cast<char>(c);
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                out += HEX[c >> 4];
                out += HEX[c & 15];
            }
        }
        return out;
    };
    std::string out;
    for (const auto& [key, value] : params) {
        if (!out.empty()) out += '&';
        out += encode(key) + "=" + encode(value);
    }
    return out;
}

ApiClient::ApiClient(std::string base_url, int timeout_seconds, const std::filesystem::path& ca_bundle)
    : timeout_seconds_(timeout_seconds) {
    while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
    auto parts = split_url(base_url);
    if (parts && parts->userinfo)
        // Never echoed: the text holds a password. libcurl would send it as Basic authentication.
        throw ConfigurationError("API_BASE_URL không được chứa tên người dùng hoặc mật khẩu.");
    if (!parts || parts->scheme != "https") throw ConfigurationError("API_BASE_URL phải dùng HTTPS: " + base_url);
    if (parts->host.empty() || !valid_port(parts->port) || base_url.find_first_of("?#") != std::string::npos)
        throw ConfigurationError("API_BASE_URL không hợp lệ: " + base_url);
    base_url_ = std::move(base_url);
    host_ = parts->host;
    tls_ = load_tls(ca_bundle);
}

nlohmann::json ApiClient::get(const std::string& path, const QueryParams& params) const {
    // A name under .invalid never resolves (RFC 6761): the development placeholder answers at once
    // instead of waiting on the resolver.
    const std::string invalid = ".invalid";
    if (host_.size() > invalid.size() && host_.compare(host_.size() - invalid.size(), invalid.size(), invalid) == 0)
        throw NetworkUnavailable("Không kết nối được tới " + host_ + ".");
    std::string url = base_url_ + path;
    if (!params.empty()) url += "?" + form_encode(params);

    auto handle = detail::make_curl_handle(tls_);
    CURL* h = handle.get();
    detail::CurlHeaders headers({"Accept: application/json", "Content-Type: application/json"});
    Answer answer;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, POLICY_USER_AGENT);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout_seconds_));
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(timeout_seconds_));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);

    const CURLcode rc = curl_easy_perform(h);
    const long status = detail::response_code(h);
    const bool error_status = status < 200 || status >= 300;
    if (answer.too_large) {
        // An error answer too large to read still reports its status, like any unreadable error body.
        if (error_status) raise_http_error(status, {});
        throw ApiError("Server trả về dữ liệu không hợp lệ.");
    }
    // A URL libcurl cannot even parse is a configuration fault, not an unreachable service.
    if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL)
        throw ApiError("API_BASE_URL không hợp lệ: " + base_url_);
    if (rc != CURLE_OK) throw NetworkUnavailable("Không kết nối được tới " + host_ + ".");
    if (error_status) raise_http_error(status, answer.body);

    nlohmann::json data = parse_outside_json(answer.body);
    if (data.is_discarded()) throw ApiError("Server trả về dữ liệu không hợp lệ.");
    if (!data.is_object()) throw ApiError("Server trả về dữ liệu không đúng cấu trúc.");
    return data;
}

}  // namespace sorvana::core
