#include "core/update/time_utils.h"

#include "core/update/update_errors.h"

#include <cctype>
#include <optional>

namespace sorvana::core {

namespace {
using namespace std::chrono;

struct Cursor {
    const std::string& s;
    size_t i = 0;
    bool done() const { return i >= s.size(); }
    bool peek(char c) const { return i < s.size() && s[i] == c; }
    bool digit() const { return i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); }
    // Exactly `n` digits.
    std::optional<int> number(int n) {
        if (i + static_cast<size_t>(n) > s.size()) return std::nullopt;
        int v = 0;
        for (int k = 0; k < n; ++k) {
            char c = s[i + static_cast<size_t>(k)];
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
            v = v * 10 + (c - '0');
        }
        i += static_cast<size_t>(n);
        return v;
    }
    // Fraction digits after "." or ",", as microseconds (extra digits cut off).
    std::optional<long> fraction() {
        if (!(peek('.') || peek(','))) return 0L;
        ++i;
        if (!digit()) return std::nullopt;
        long micros = 0;
        int count = 0;
        while (digit()) {
            if (count < 6) micros = micros * 10 + (s[i] - '0');
            ++count;
            ++i;
        }
        for (; count < 6; ++count) micros *= 10;
        return micros;
    }
};

// HH[:MM[:SS[.f]]] or HH[MM[SS[.f]]]; returns microseconds since midnight.
std::optional<long long> parse_clock(Cursor& c, int max_hour) {
    auto h = c.number(2);
    if (!h || *h > max_hour) return std::nullopt;
    int m = 0, sec = 0;
    long micros = 0;
    const bool extended = c.peek(':');
    if (extended) ++c.i;
    if (extended || c.digit()) {
        auto mm = c.number(2);
        if (!mm || *mm > 59) return std::nullopt;
        m = *mm;
        const bool more = extended ? c.peek(':') : c.digit();
        if (more) {
            if (extended) ++c.i;
            auto ss = c.number(2);
            if (!ss || *ss > 59) return std::nullopt;
            sec = *ss;
            auto f = c.fraction();
            if (!f) return std::nullopt;
            micros = *f;
        }
    }
    return ((static_cast<long long>(*h) * 60 + m) * 60 + sec) * 1000000LL + micros;
}

std::optional<UtcTime> parse_iso(const std::string& text) {
    Cursor c{text};
    auto y = c.number(4);
    if (!y || *y < 1) return std::nullopt;
    const bool extended = c.peek('-');
    if (extended) ++c.i;
    auto mo = c.number(2);
    if (!mo) return std::nullopt;
    if (extended) {
        if (!c.peek('-')) return std::nullopt;
        ++c.i;
    }
    auto d = c.number(2);
    if (!d) return std::nullopt;
    const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    if (!ymd.ok()) return std::nullopt;
    long long local_micros = 0;
    long long offset_micros = 0;
    if (!c.done()) {
        if (!(c.peek('T') || c.peek(' '))) return std::nullopt;
        ++c.i;
        auto clock = parse_clock(c, 23);
        if (!clock) return std::nullopt;
        local_micros = *clock;
        if (c.peek('+') || c.peek('-')) {
            const bool negative = c.peek('-');
            ++c.i;
            auto off = parse_clock(c, 23);
            if (!off) return std::nullopt;
            offset_micros = negative ? -*off : *off;
        }
        if (!c.done()) return std::nullopt;
    }
    return UtcTime(sys_days(ymd).time_since_epoch() + microseconds(local_micros - offset_micros));
}
}  // namespace

UtcTime parse_utc(const std::string& text) {
    bool blank = true;
    for (unsigned char ch : text)
        if (!std::isspace(ch)) blank = false;
    if (blank) throw InvalidValueError("Thiếu thời gian UTC từ server.");
    std::string normalised;
    for (char ch : text) {
        if (ch == 'Z') normalised += "+00:00";
        else normalised += ch;
    }
    auto parsed = parse_iso(normalised);
    if (!parsed) throw InvalidValueError("Thời gian UTC không hợp lệ: " + text);
    return *parsed;
}

UtcTime parse_utc(const nlohmann::json& value) {
    if (!value.is_string()) throw InvalidValueError("Thiếu thời gian UTC từ server.");
    return parse_utc(value.get<std::string>());
}

double utc_timestamp(const nlohmann::json& value) {
    return static_cast<double>(parse_utc(value).time_since_epoch().count()) / 1e6;
}

double now_utc_seconds() {
    return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1e6;
}

}  // namespace sorvana::core
