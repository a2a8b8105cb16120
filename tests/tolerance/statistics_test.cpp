// The yield's confidence interval, percentiles and the effect fit, against closed forms.
#include "coupler/tolerance/statistics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace velmor::tolerance {
namespace {

// The Wilson interval's bounds are the two proportions p0 at which the score statistic
// (phat - p0) / sqrt(p0 (1 - p0) / n) equals -z and +z: check that defining property directly.
TEST(WilsonInterval, BoundsAreWhereTheScoreStatisticIsZ) {
  const std::pair<std::uint64_t, std::uint64_t> table[] = {{350, 400},  {1, 10},   {9, 10},
                                                           {500, 1000}, {3, 1000}, {997, 1000}};
  for (const auto& [passes, trials] : table) {
    const Interval w = wilson_interval(passes, trials);
    const double n = static_cast<double>(trials), phat = static_cast<double>(passes) / n;
    for (const double p0 : {w.low, w.high}) {
      const double score = (phat - p0) / std::sqrt(p0 * (1.0 - p0) / n);
      EXPECT_NEAR(std::fabs(score), z_95, 1e-9) << passes << " of " << trials;
    }
    EXPECT_LT(w.low, phat);
    EXPECT_GT(w.high, phat);
  }
}

TEST(WilsonInterval, ClosedFormsAtTheEdgesAndTheReportExample) {
  const double z2 = z_95 * z_95;
  // No passes: [0, z^2 / (n + z^2)]; all passes: [n / (n + z^2), 1].
  EXPECT_EQ(wilson_interval(0, 20).low, 0.0);
  EXPECT_NEAR(wilson_interval(0, 20).high, z2 / (20 + z2), 1e-15);
  EXPECT_NEAR(wilson_interval(20, 20).low, 20 / (20 + z2), 1e-15);
  EXPECT_EQ(wilson_interval(20, 20).high, 1.0);
  // 350 of 400: the interval 83.9 - 90.4 % (to the 0.1 % the report prints).
  const Interval w = wilson_interval(350, 400);
  EXPECT_NEAR(w.low, 0.83898, 5e-5);
  EXPECT_NEAR(w.high, 0.90389, 5e-5);
  // No trials say nothing.
  EXPECT_EQ(wilson_interval(0, 0).low, 0.0);
  EXPECT_EQ(wilson_interval(0, 0).high, 1.0);
}

TEST(Percentile, LinearInterpolationBetweenOrderStatistics) {
  const std::vector<double> four{1.0, 2.0, 3.0, 4.0};
  struct Row {
    double q, expected;
  };
  // Position q (n - 1): 0.05 * 3 = 0.15 between 1 and 2.
  for (const Row& row : {Row{0.0, 1.0}, Row{0.05, 1.15}, Row{0.5, 2.5}, Row{0.95, 3.85}, Row{1.0, 4.0}})
    EXPECT_NEAR(percentile_of_sorted(four, row.q), row.expected, 1e-14) << row.q;
  EXPECT_EQ(percentile_of_sorted(std::vector<double>{7.0}, 0.3), 7.0);
  EXPECT_TRUE(std::isnan(percentile_of_sorted({}, 0.5)));
}

TEST(QuadraticEffect, SeesLinearAndCentredDependenceAndIgnoresNoise) {
  std::vector<double> x, linear, falling, centred, unrelated, constant;
  for (int i = -50; i <= 50; ++i) {
    const double e = i * 1e-6;  // errors of a micrometre scale
    x.push_back(e);
    linear.push_back(2.0 + 3e5 * e);
    falling.push_back(-e);
    centred.push_back(1.0 - 1e10 * e * e);                    // a design at its optimum: loses margin either way
    unrelated.push_back(std::sin(12.9898 * i * i + 78.233));  // deterministic noise
    constant.push_back(0.0);
  }
  EXPECT_NEAR(quadratic_effect(x, linear).r_squared, 1.0, 1e-12);
  EXPECT_NEAR(quadratic_effect(x, linear).linear_correlation, 1.0, 1e-12);
  EXPECT_NEAR(quadratic_effect(x, falling).linear_correlation, -1.0, 1e-12);
  const ErrorEffect c = quadratic_effect(x, centred);
  EXPECT_NEAR(c.r_squared, 1.0, 1e-12);
  EXPECT_NEAR(c.linear_correlation, 0.0, 1e-12);  // what a linear ranking alone would miss
  EXPECT_LT(quadratic_effect(x, unrelated).r_squared, 0.1);
  EXPECT_EQ(quadratic_effect(x, constant).r_squared, 0.0);
  EXPECT_EQ(quadratic_effect(constant, linear).r_squared, 0.0);  // sigma 0: no error, no effect
}

}  // namespace
}  // namespace velmor::tolerance
