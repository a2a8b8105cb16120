#include "coupler/tolerance/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmor::tolerance {
namespace {

// Pearson correlation of two equally long series from their centred sums; 0 without spread.
double correlation(double sxy, double sxx, double syy) {
  return sxx > 0.0 && syy > 0.0 ? sxy / std::sqrt(sxx * syy) : 0.0;
}

}  // namespace

Interval wilson_interval(std::uint64_t passes, std::uint64_t trials, double z) {
  if (trials == 0) return {0.0, 1.0};
  const double n = static_cast<double>(trials);
  const double p = static_cast<double>(passes) / n;
  const double z2 = z * z;
  const double centre = p + z2 / (2.0 * n);
  const double half = z * std::sqrt(p * (1.0 - p) / n + z2 / (4.0 * n * n));
  const double scale = 1.0 + z2 / n;
  return {std::max(0.0, (centre - half) / scale), std::min(1.0, (centre + half) / scale)};
}

double percentile_of_sorted(std::span<const double> sorted, double q) {
  if (sorted.empty()) return std::numeric_limits<double>::quiet_NaN();
  const double position = std::clamp(q, 0.0, 1.0) * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(position));
  if (below + 1 >= sorted.size()) return sorted.back();
  const double fraction = position - static_cast<double>(below);
  return sorted[below] + fraction * (sorted[below + 1] - sorted[below]);
}

ErrorEffect quadratic_effect(std::span<const double> x, std::span<const double> y) {
  const std::size_t n = std::min(x.size(), y.size());
  if (n < 3) return {};
  // Centre x first: x^2 of centred errors is far less collinear with x than x^2 of raw values.
  double mean_x = 0.0, mean_y = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    mean_x += x[i];
    mean_y += y[i];
  }
  mean_x /= static_cast<double>(n);
  mean_y /= static_cast<double>(n);
  double mean_x2 = 0.0;
  for (std::size_t i = 0; i < n; ++i) mean_x2 += (x[i] - mean_x) * (x[i] - mean_x);
  mean_x2 /= static_cast<double>(n);
  double s11 = 0.0, s22 = 0.0, s12 = 0.0, s1y = 0.0, s2y = 0.0, syy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double u = x[i] - mean_x;
    const double v = u * u - mean_x2;
    const double w = y[i] - mean_y;
    s11 += u * u;
    s22 += v * v;
    s12 += u * v;
    s1y += u * w;
    s2y += v * w;
    syy += w * w;
  }
  ErrorEffect effect;
  effect.linear_correlation = correlation(s1y, s11, syy);
  if (!(s11 > 0.0) || !(syy > 0.0)) return {};
  const double r1 = effect.linear_correlation;
  const double r2 = correlation(s2y, s22, syy);
  const double r12 = correlation(s12, s11, s22);
  // R^2 of y on (x, x^2) from the three pairwise correlations; with x^2 a function of x the
  // two regressors are never exactly collinear unless x takes two values only.
  const double denominator = 1.0 - r12 * r12;
  effect.r_squared = denominator > 1e-12 ? (r1 * r1 + r2 * r2 - 2.0 * r1 * r2 * r12) / denominator : r1 * r1;
  effect.r_squared = std::clamp(effect.r_squared, 0.0, 1.0);
  return effect;
}

}  // namespace velmor::tolerance
