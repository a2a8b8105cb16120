#pragma once
// The statistics of a Monte Carlo yield: the confidence interval of a pass fraction, percentiles
// of a sample, and how much of a margin's spread one dimension's error explains.

#include <cstdint>
#include <span>

namespace velmor::tolerance {

// z of a two-sided 95 % interval of the normal distribution.
inline constexpr double z_95 = 1.959963984540054;

struct Interval {
  double low = 0.0;
  double high = 0.0;
};

// The Wilson score interval of a binomial proportion (passes out of trials) at the normal
// quantile z: (p + z^2/2n -+ z sqrt(p(1-p)/n + z^2/4n^2)) / (1 + z^2/n). Unlike the Wald
// interval it stays inside [0, 1] and is not empty at p = 0 or 1. No trials gives [0, 1].
Interval wilson_interval(std::uint64_t passes, std::uint64_t trials, double z = z_95);

// The q-th fraction (0 ... 1) of a sample by linear interpolation between the order statistics
// (position q (n - 1), Hyndman and Fan's type 7, numpy's default). The values must be sorted
// ascending; an empty sample gives NaN.
double percentile_of_sorted(std::span<const double> sorted, double q);

// How well a quadratic c0 + c1 x + c2 x^2 of the error x alone fits y: the coefficient of
// determination R^2 in [0, 1], and the linear (Pearson) correlation of x and y, whose sign says
// in which direction y moves. A quadratic is needed because a centred design loses margin on
// either side of its nominal, which a linear correlation does not see. x or y without spread
// gives 0 for both.
struct ErrorEffect {
  double r_squared = 0.0;
  double linear_correlation = 0.0;
};
ErrorEffect quadratic_effect(std::span<const double> x, std::span<const double> y);

}  // namespace velmor::tolerance
