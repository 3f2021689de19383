#include "core/history/history_values.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace sorvana::core {

namespace {
std::string trimmed(const std::string& s) {
    const char* ws = " \t\n\r\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}
}  // namespace

std::optional<double> _optional_float(const nlohmann::json& v) {
    if (v.is_number()) {
        double d = v.get<double>();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (v.is_string()) {
        std::string s = trimmed(v.get<std::string>());
        if (s.empty()) return std::nullopt;
        errno = 0;
        char* end = nullptr;
        double d = std::strtod(s.c_str(), &end);
        if (end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(d)) return std::nullopt;
        // strtod also reads hexadecimal; a history number is decimal.
        if (s.find_first_of("xX") != std::string::npos) return std::nullopt;
        return d;
    }
    return std::nullopt;
}

std::optional<long long> _optional_int(const nlohmann::json& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<unsigned long long>() > static_cast<unsigned long long>(
                                          std::numeric_limits<long long>::max()))
            return std::nullopt;
        return v.get<long long>();
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
        return static_cast<long long>(std::trunc(d));
    }
    if (v.is_string()) {
        std::string s = trimmed(v.get<std::string>());
        std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
        if (i == s.size()) return std::nullopt;
        for (std::size_t k = i; k < s.size(); ++k)
            if (s[k] < '0' || s[k] > '9') return std::nullopt;
        errno = 0;
        long long n = std::strtoll(s.c_str(), nullptr, 10);
        if (errno == ERANGE) return std::nullopt;
        return n;
    }
    return std::nullopt;
}

std::optional<long long> history_whole_number(const nlohmann::json& v) { return _optional_int(v); }

std::optional<double> history_float(const nlohmann::json& obj, const char* key) {
    const auto* v = member(obj, key);
    return v ? _optional_float(*v) : std::nullopt;
}

std::optional<long long> history_int(const nlohmann::json& obj, const char* key) {
    const auto* v = member(obj, key);
    return v ? _optional_int(*v) : std::nullopt;
}

std::string history_text(const nlohmann::json& obj, const char* key, const std::string& fallback) {
    const auto* v = member(obj, key);
    if (!v || !v->is_string()) return fallback;
    const auto& s = v->get_ref<const std::string&>();
    return s.empty() ? fallback : s;
}

bool history_flag(const nlohmann::json& obj, const char* key) {
    const auto* v = member(obj, key);
    return v && v->is_boolean() && v->get<bool>();
}

std::map<std::string, double> history_features(const nlohmann::json& obj) {
    std::map<std::string, double> out;
    const auto* v = member(obj, "features");
    if (!v || !v->is_object()) return out;
    for (auto it = v->begin(); it != v->end(); ++it) {
        if (it.value().is_number()) out[it.key()] = it.value().get<double>();
    }
    return out;
}

}  // namespace sorvana::core
