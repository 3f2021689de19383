#include "dsp/rounding.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace sorvana::dsp {

namespace {

// glibc's printf rounds the exact binary value correctly, ties to even in the default rounding
// mode. False when the text does not fit (huge magnitudes, which are whole already).
bool print_fixed(double x, int decimals, char* buf, std::size_t size) {
    const int n = std::snprintf(buf, size, "%.*f", decimals, x);
    return n > 0 && static_cast<std::size_t>(n) < size;
}

}  // namespace

double round_half_even(double x, int decimals) {
    if (!std::isfinite(x)) return x;
    if (decimals < 0) throw std::invalid_argument("round_half_even: negative decimals");
    // Reading the rounded text back gives the nearest double to the rounded decimal.
    char buf[512];
    if (!print_fixed(x, decimals, buf, sizeof buf)) return x;
    double r = std::strtod(buf, nullptr);
    return r + 0.0;  // no negative zero in shown numbers
}

std::string fixed_decimal(double x, int decimals) {
    if (decimals < 0) throw std::invalid_argument("fixed_decimal: negative decimals");
    char buf[512];
    if (print_fixed(x, decimals, buf, sizeof buf)) return buf;
    std::string text(static_cast<std::size_t>(std::snprintf(nullptr, 0, "%.*f", decimals, x)) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%.*f", decimals, x);
    text.pop_back();
    return text;
}

long long round_to_int(double x) { return static_cast<long long>(round_half_even(x, 0)); }

std::string shortest_decimal(double x) {
    if (!std::isfinite(x)) return std::isnan(x) ? "nan" : (x > 0 ? "inf" : "-inf");
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x);
    std::string s(buf, res.ptr);
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

}  // namespace sorvana::dsp
