#include "core/history/history_values_internal.h"

#include "core/text/plain_text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace sorvana::core::detail {

namespace {
bool decimal_text(const std::string& s) {
    // Digits, one point, an exponent: no hexadecimal, no "nan" or "inf".
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return false;
    return true;
}
}  // namespace

std::optional<double> optional_float(const JsonValue* v) {
    if (!v) return std::nullopt;
    if (v->is_number()) {
        double d = v->number();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (v->is_string()) {
        std::string s = trimmed_ascii(v->text);
        if (s.empty() || !decimal_text(s)) return std::nullopt;
        // from_chars reads "." whatever the process's numeric locale; it takes no "+" sign itself.
        std::string_view body = s;
        if (body.front() == '+') {
            body.remove_prefix(1);
            if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
        }
        double d = 0.0;
        auto r = std::from_chars(body.data(), body.data() + body.size(), d);
        if (r.ec != std::errc() || r.ptr != body.data() + body.size() || !std::isfinite(d)) return std::nullopt;
        return d;
    }
    return std::nullopt;
}

std::optional<long long> optional_int(const JsonValue* v) {
    if (!v) return std::nullopt;
    if (v->type == JsonValue::Type::Integer) return v->integer;
    if (v->type == JsonValue::Type::Real) {
        if (!std::isfinite(v->real) || std::fabs(v->real) >= 9.2e18) return std::nullopt;
        return static_cast<long long>(std::trunc(v->real));
    }
    if (v->is_string()) {
        std::string s = trimmed_ascii(v->text);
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

std::optional<double> history_float(const JsonValue& obj, const char* key) { return optional_float(obj.find(key)); }

std::optional<long long> history_int(const JsonValue& obj, const char* key) { return optional_int(obj.find(key)); }

std::string history_text(const JsonValue& obj, const char* key, const std::string& fallback) {
    const auto* v = obj.find(key);
    if (!v || !v->is_string() || v->text.empty()) return fallback;
    return v->text;
}

bool history_flag(const JsonValue& obj, const char* key) {
    const auto* v = obj.find(key);
    return v && v->type == JsonValue::Type::Bool && v->boolean;
}

std::map<std::string, double> history_features(const JsonValue& obj, const char* key) {
    std::map<std::string, double> out;
    const auto* v = obj.find(key);
    if (!v || !v->is_object()) return out;
    for (const auto& [name, value] : v->members)
        if (value.is_number()) out[name] = value.number();
    return out;
}

std::vector<GridSegment> history_grid_segments(const JsonValue& obj, const char* key) {
    std::vector<GridSegment> out;
    const auto* v = obj.find(key);
    if (!v || !v->is_array()) return out;
    for (const JsonValue& item : v->items) {
        if (!item.is_object()) return {};
        const auto start = history_float(item, "start");
        const auto bpm = history_float(item, "bpm");
        const auto beats = history_int(item, "beats_per_bar");
        if (!start || !bpm || *bpm <= 0.0 || !beats || *beats < 1 || *beats > 16) return {};
        if (!out.empty() && *start <= out.back().start) return {};
        out.push_back(GridSegment{*start, *bpm, static_cast<int>(*beats)});
    }
    return out;
}

}  // namespace sorvana::core::detail
