// Statistics with numpy's conventions: quantiles index q (n - 1) into the sorted values and
// interpolate linearly (numpy's two-sided lerp), medians of even counts average the middle pair.
#include "dsp/array_math.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace sorvana::dsp {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

template <class T>
bool has_nan(std::span<const T> v) {
    return std::any_of(v.begin(), v.end(), [](T x) { return std::isnan(x); });
}

template <class T>
double mean_t(std::span<const T> v) {
    if (v.empty()) return NaN;
    double s = 0.0;
    for (T x : v) s += static_cast<double>(x);
    return s / static_cast<double>(v.size());
}

// Linear interpolation as numpy's _lerp: from below for t < 0.5, from above otherwise.
double lerp(double a, double b, double t) {
    const double diff = b - a;
    return t >= 0.5 ? b - diff * (1.0 - t) : a + diff * t;
}

template <class T>
double quantile_t(std::span<const T> v, double q) {
    if (!(q >= 0.0 && q <= 1.0)) throw std::invalid_argument("quantile: q must lie in 0..1, got " + std::to_string(q));
    if (v.empty() || has_nan(v)) return NaN;
    std::vector<double> s(v.begin(), v.end());
    const std::size_t n = s.size();
    const double idx = static_cast<double>(n - 1) * q;  // numpy's virtual index, linear method
    double lo_f = std::floor(idx);
    const double gamma = idx - lo_f;
    lo_f = std::clamp(lo_f, 0.0, static_cast<double>(n - 1));
    const std::size_t lo = static_cast<std::size_t>(lo_f);
    const std::size_t hi = std::min(lo + 1, n - 1);
    std::nth_element(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(lo), s.end());
    const double a = s[lo];
    const double b = hi == lo ? a : *std::min_element(s.begin() + static_cast<std::ptrdiff_t>(lo) + 1, s.end());
    return lerp(a, b, gamma);
}

template <class T>
double median_t(std::span<const T> v) {
    if (v.empty() || has_nan(v)) return NaN;
    std::vector<double> s(v.begin(), v.end());
    const std::size_t mid = s.size() / 2;
    std::nth_element(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(mid), s.end());
    const double upper = s[mid];
    if (s.size() % 2 == 1) return upper;
    const double lower = *std::max_element(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(mid));
    return (lower + upper) / 2.0;
}

template <class T>
double std_t(std::span<const T> v, int ddof) {
    if (ddof < 0) throw std::invalid_argument("std_dev: ddof must be non-negative");
    if (v.size() <= static_cast<std::size_t>(ddof)) return NaN;
    const double m = mean_t(v);
    double ss = 0.0;
    for (T x : v) ss += (static_cast<double>(x) - m) * (static_cast<double>(x) - m);
    return std::sqrt(ss / static_cast<double>(v.size() - static_cast<std::size_t>(ddof)));
}

template <class T>
double pearson_t(std::span<const T> a, std::span<const T> b) {
    if (a.size() != b.size() || a.size() < 2) return NaN;
    const double ma = mean_t(a), mb = mean_t(b);
    double sab = 0.0, saa = 0.0, sbb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double da = static_cast<double>(a[i]) - ma, db = static_cast<double>(b[i]) - mb;
        sab += da * db;
        saa += da * da;
        sbb += db * db;
    }
    if (saa == 0.0 || sbb == 0.0) return NaN;
    return std::clamp(sab / std::sqrt(saa * sbb), -1.0, 1.0);
}

template <class T>
std::vector<double> autocorrelate_t(std::span<const T> v, std::ptrdiff_t max_size) {
    const std::size_t n = v.size();
    const std::size_t lags = max_size < 0 ? n : std::min(n, static_cast<std::size_t>(max_size));
    std::vector<double> r(lags, 0.0);
    for (std::size_t L = 0; L < lags; ++L) {
        double s = 0.0;
        for (std::size_t i = 0; i + L < n; ++i) s += static_cast<double>(v[i]) * static_cast<double>(v[i + L]);
        r[L] = s;
    }
    return r;
}

void check_range(double lo, double hi) {
    if (!(lo <= hi)) throw std::invalid_argument("clip: lower bound above upper bound");
}

}  // namespace

double mean(std::span<const double> v) { return mean_t(v); }
double mean(std::span<const float> v) { return mean_t(v); }
double median(std::span<const double> v) { return median_t(v); }
double median(std::span<const float> v) { return median_t(v); }
double quantile(std::span<const double> v, double q) { return quantile_t(v, q); }
double quantile(std::span<const float> v, double q) { return quantile_t(v, q); }

double percentile(std::span<const double> v, double q) {
    if (!(q >= 0.0 && q <= 100.0)) throw std::invalid_argument("percentile: q must lie in 0..100");
    return quantile_t(v, q / 100.0);
}
double percentile(std::span<const float> v, double q) {
    if (!(q >= 0.0 && q <= 100.0)) throw std::invalid_argument("percentile: q must lie in 0..100");
    return quantile_t(v, q / 100.0);
}

double std_dev(std::span<const double> v, int ddof) { return std_t(v, ddof); }
double std_dev(std::span<const float> v, int ddof) { return std_t(v, ddof); }
double pearson(std::span<const double> a, std::span<const double> b) { return pearson_t(a, b); }
double pearson(std::span<const float> a, std::span<const float> b) { return pearson_t(a, b); }
std::vector<double> autocorrelate(std::span<const double> v, std::ptrdiff_t max_size) { return autocorrelate_t(v, max_size); }
std::vector<double> autocorrelate(std::span<const float> v, std::ptrdiff_t max_size) { return autocorrelate_t(v, max_size); }

double clip(double x, double lo, double hi) {
    check_range(lo, hi);
    if (std::isnan(x)) return x;
    return std::min(std::max(x, lo), hi);
}

namespace {
template <class T>
std::vector<T> clip_values(std::span<const T> values, T lo, T hi) {
    check_range(lo, hi);
    std::vector<T> out(values.begin(), values.end());
    for (T& x : out)
        if (!std::isnan(x)) x = std::min(std::max(x, lo), hi);
    return out;
}
}  // namespace

std::vector<double> clip(std::span<const double> values, double lo, double hi) { return clip_values(values, lo, hi); }

std::vector<float> clip(std::span<const float> values, float lo, float hi) { return clip_values(values, lo, hi); }

}  // namespace sorvana::dsp
