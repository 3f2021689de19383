// Array mathematics shared by the analysis rules: means, medians, percentiles/quantiles (linear
// interpolation between order statistics, as numpy's default), Pearson correlation,
// autocorrelation, clipping. Pure functions; any thread. Empty inputs give NaN where a
// statistic is undefined, never an exception.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace sorvana::dsp {

double mean(std::span<const double> values);
double mean(std::span<const float> values);

// Middle value; an even count takes the mean of the two middle values. NaN if empty or any NaN.
double median(std::span<const double> values);
double median(std::span<const float> values);

// q in 0..1 (quantile) or 0..100 (percentile); throws std::invalid_argument outside that range.
// Index q (n - 1) into the sorted values, linear between neighbours. NaN if empty or any NaN.
double quantile(std::span<const double> values, double q);
double quantile(std::span<const float> values, double q);
double percentile(std::span<const double> values, double q);
double percentile(std::span<const float> values, double q);

// Standard deviation with `ddof` delta degrees of freedom (0: population, 1: sample).
// NaN when fewer than ddof + 1 values.
double std_dev(std::span<const double> values, int ddof = 0);
double std_dev(std::span<const float> values, int ddof = 0);

// Pearson correlation coefficient; NaN when a side is constant or the lengths differ or < 2.
double pearson(std::span<const double> a, std::span<const double> b);
double pearson(std::span<const float> a, std::span<const float> b);

// r[L] = sum_n x[n] x[n + L] for L = 0 .. min(max_size, n) - 1 (max_size <= 0: all lags).
std::vector<double> autocorrelate(std::span<const double> values, std::ptrdiff_t max_size = -1);
std::vector<double> autocorrelate(std::span<const float> values, std::ptrdiff_t max_size = -1);

// Limits to lo..hi (lo <= hi); NaN stays NaN.
double clip(double x, double lo, double hi);
std::vector<double> clip(std::span<const double> values, double lo, double hi);
std::vector<float> clip(std::span<const float> values, float lo, float hi);

}  // namespace sorvana::dsp
