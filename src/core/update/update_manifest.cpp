#include "core/update/update_manifest.h"
#include "core/update/update_manifest_internal.h"

#include "core/text/plain_text.h"
#include "core/update/update_errors.h"
#include "core/update/url_parts.h"

#include <QString>
#include <cctype>
#include <cmath>

namespace sorvana::core {

namespace {
const char* const BAD_SHA = "Manifest thiếu SHA-256 hợp lệ.";
const char* const BAD_URL = "Download URL phải là HTTPS trên miền chính thức của SORVANA.";

// Parts without leading zeros ("007" -> "7", "0" -> "0"); nullopt when not a version.
std::optional<std::vector<std::string>> version_parts(const std::string& text) {
    std::vector<std::string> parts;
    std::string current;
    bool has_digit = false;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            if (!has_digit) return std::nullopt;
            const size_t first = current.find_first_not_of('0');
            parts.push_back(first == std::string::npos ? "0" : current.substr(first));
            current.clear();
            has_digit = false;
        } else if (std::isdigit(static_cast<unsigned char>(text[i]))) {
            current += text[i];
            has_digit = true;
        } else {
            return std::nullopt;
        }
    }
    return parts;
}

bool truthy(const nlohmann::json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_number()) return v != 0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return !v.empty();  // array, object, binary
}

// The value as text; empty values give "".
std::string text_or_empty(const nlohmann::json& v) {
    if (!truthy(v)) return {};
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return "True";
    return v.dump();
}

std::string element_text(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "None";
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    return v.dump();
}

nlohmann::json field(const nlohmann::json& payload, const char* key) {
    auto it = payload.find(key);
    return it == payload.end() ? nlohmann::json() : *it;
}

std::string version_field(const nlohmann::json& payload, const char* key) {
    const nlohmann::json v = field(payload, key);
    if (!v.is_string() || v.get_ref<const std::string&>().empty())
        throw InvalidValueError(std::string("Manifest thiếu ") + key + " hợp lệ.");
    const std::string text = v.get<std::string>();
    if (!is_valid_version(text)) throw InvalidValueError("Phiên bản không hợp lệ: " + text);
    return text;
}

std::string fold_host(const std::string& host) {
    std::string h = host;
    while (!h.empty() && h.back() == '.') h.pop_back();
    return QString::fromStdString(h).toCaseFolded().toStdString();
}

int64_t parse_size(const nlohmann::json& v) {
    const char* const bad = "Manifest có kích thước gói không hợp lệ.";
    if (v.is_null()) return 0;
    if (v.is_number_unsigned()) {
        if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) throw InvalidValueError(bad);
        return static_cast<int64_t>(v.get<uint64_t>());
    }
    if (v.is_number_integer()) {
        if (v.get<int64_t>() < 0) throw InvalidValueError(bad);
        return v.get<int64_t>();
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || d < 0 || d != std::floor(d) || d >= 9.2e18) throw InvalidValueError(bad);
        return static_cast<int64_t>(d);
    }
    throw InvalidValueError(bad);
}

std::vector<std::string> parse_notes(const nlohmann::json& v) {
    if (!truthy(v)) return {};
    if (v.is_string()) return {v.get<std::string>()};
    if (!v.is_array()) throw InvalidValueError("Manifest có ghi chú phát hành không hợp lệ.");
    std::vector<std::string> notes;
    for (const auto& item : v) notes.push_back(element_text(item));
    return notes;
}
}  // namespace

bool is_valid_version(const std::string& text) { return version_parts(text).has_value(); }

int compare_versions(const std::string& a, const std::string& b) {
    auto pa = version_parts(a);
    if (!pa) throw InvalidValueError("Phiên bản không hợp lệ: " + a);
    auto pb = version_parts(b);
    if (!pb) throw InvalidValueError("Phiên bản không hợp lệ: " + b);
    const size_t n = std::max(pa->size(), pb->size());
    for (size_t i = 0; i < n; ++i) {
        const std::string& x = i < pa->size() ? (*pa)[i] : "0";
        const std::string& y = i < pb->size() ? (*pb)[i] : "0";
        if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
    }
    return 0;
}

bool is_official_download_url(const std::string& url, const std::vector<std::string>& official_hosts) {
    auto parts = split_url(url);
    if (!parts || parts->scheme != "https" || parts->userinfo || parts->host.empty()) return false;
    if (parts->path.empty() || parts->path[0] != '/') return false;
    long port = 443;
    if (parts->port) {
        const std::string& p = *parts->port;
        if (p.empty() || p.size() > 5) return false;
        for (char c : p)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        port = std::stol(p);
        if (port > 65535) return false;
    }
    const std::string host = fold_host(parts->host);
    for (const auto& entry : official_hosts) {
        std::string name = entry;
        long allowed_port = 443;
        const size_t colon = entry.rfind(':');
        if (colon != std::string::npos && entry.find(']') == std::string::npos) {
            name = entry.substr(0, colon);
            try {
                allowed_port = std::stol(entry.substr(colon + 1));
            } catch (const std::exception&) {
                continue;
            }
        }
        if (fold_host(name) == host && allowed_port == port) return true;
    }
    return false;
}

namespace detail {

UpdateManifest parse_manifest(const nlohmann::json& payload, const std::vector<std::string>& official_hosts) {
    if (!payload.is_object()) throw InvalidValueError("Manifest cập nhật không hợp lệ.");
    UpdateManifest m;
    m.latest_version = version_field(payload, "latest_version");
    m.minimum_supported_version = version_field(payload, "minimum_supported_version");

    const nlohmann::json sha = field(payload, "sha256");
    if (!sha.is_string()) throw InvalidValueError(BAD_SHA);
    m.sha256 = sha.get<std::string>();
    m.sha256 = ascii_lower(m.sha256);
    if (m.sha256.size() != 64 || m.sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
        throw InvalidValueError(BAD_SHA);

    const nlohmann::json url = field(payload, "download_url");
    if (!url.is_string() || !is_official_download_url(url.get<std::string>(), official_hosts))
        throw InvalidValueError(BAD_URL);
    m.download_url = url.get<std::string>();

    m.mandatory = truthy(field(payload, "mandatory"));
    m.size = parse_size(field(payload, "size"));
    m.release_notes = parse_notes(field(payload, "release_notes"));
    m.published_at = text_or_empty(field(payload, "published_at"));
    m.policy_expires_at = text_or_empty(field(payload, "policy_expires_at"));
    m.signer_thumbprint = ascii_upper(without_ascii_space(text_or_empty(field(payload, "signer_thumbprint"))));
    return m;
}

UpdateDecision decide(const std::string& installed_version, const UpdateManifest& manifest, bool offline) {
    const bool available = compare_versions(installed_version, manifest.latest_version) < 0;
    const bool forced =
        compare_versions(installed_version, manifest.minimum_supported_version) < 0 || (manifest.mandatory && available);
    UpdateDecision d;
    d.update_available = available;
    d.manifest = manifest;
    d.offline = offline;
    if (forced) {
        d.allowed = false;
        d.force_update = true;
        d.message = "Phiên bản " + installed_version + " không còn được hỗ trợ. Cần cập nhật lên " +
                    manifest.latest_version + ".";
    } else {
        d.allowed = true;
        d.force_update = false;
        d.message = available ? "Có bản cập nhật mới." : "Ứng dụng đã mới nhất.";
    }
    return d;
}

}  // namespace detail

nlohmann::json to_json(const UpdateManifest& m) {
    return {{"latest_version", m.latest_version},
            {"minimum_supported_version", m.minimum_supported_version},
            {"mandatory", m.mandatory},
            {"download_url", m.download_url},
            {"sha256", m.sha256},
            {"size", m.size},
            {"release_notes", m.release_notes},
            {"published_at", m.published_at},
            {"policy_expires_at", m.policy_expires_at},
            {"signer_thumbprint", m.signer_thumbprint}};
}

nlohmann::json to_json(const UpdateDecision& d) {
    return {{"allowed", d.allowed},
            {"update_available", d.update_available},
            {"force_update", d.force_update},
            {"message", d.message},
            {"manifest", d.manifest ? to_json(*d.manifest) : nlohmann::json()},
            {"offline", d.offline}};
}

}  // namespace sorvana::core
