#include "dsp/rounding.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace sorvana::dsp {

double round_half_even(double x, int decimals) {
    if (!std::isfinite(x)) return x;
    if (decimals < 0) throw std::invalid_argument("round_half_even: negative decimals");
    // glibc's printf rounds the exact binary value correctly, ties to even in the default
    // rounding mode; reading the text back gives the nearest double to the rounded decimal.
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
    if (n <= 0 || n >= static_cast<int>(sizeof buf)) return x;  // huge magnitudes are whole already
    double r = std::strtod(buf, nullptr);
    return r + 0.0;  // no negative zero in shown numbers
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
