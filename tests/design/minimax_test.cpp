// The minimax optimiser on problems whose solution is known in closed form.
#include <gtest/gtest.h>

#include <cmath>

#include "coupler/design/minimax.hpp"

namespace velmor::design {
namespace {

// max(|x - 1|, |y + 2|) is least, 0, at (1, -2): a non-smooth minimax whose kink is the answer.
TEST(Minimax, FindsTheKinkOfTwoAbsoluteValues) {
  const ShortfallFunction f = [](std::span<const double> x) {
    return std::vector<double>{x[0] - 1.0, 1.0 - x[0], x[1] + 2.0, -2.0 - x[1]};
  };
  for (const bool epigraph : {false, true}) {
    MinimaxOptions options;
    options.epigraph = epigraph;
    const MinimaxResult r = minimise_worst(f, {4.0, 3.0}, {-5.0, -5.0}, {5.0, 5.0}, options);
    EXPECT_NEAR(r.x[0], 1.0, 1e-3) << epigraph;
    EXPECT_NEAR(r.x[1], -2.0, 1e-3) << epigraph;
    EXPECT_NEAR(r.worst, 0.0, 1e-3) << epigraph;
    EXPECT_LE(r.evaluations, options.max_evaluations + 1);
  }
}

// The equal-ripple line through three points: min over (a, b) of max_i |y_i - a - b x_i| for
// (0, 0), (1, 1), (2, 0) is 1/2 at a = 1/2, b = 0.
TEST(Minimax, EqualRippleFit) {
  const double xs[] = {0.0, 1.0, 2.0}, ys[] = {0.0, 1.0, 0.0};
  const ShortfallFunction f = [&](std::span<const double> p) {
    std::vector<double> v;
    for (int i = 0; i < 3; ++i) {
      v.push_back(ys[i] - p[0] - p[1] * xs[i]);
      v.push_back(p[0] + p[1] * xs[i] - ys[i]);
    }
    return v;
  };
  const MinimaxResult r = minimise_worst(f, {0.0, 1.0}, {-3.0, -3.0}, {3.0, 3.0}, MinimaxOptions{});
  EXPECT_NEAR(r.worst, 0.5, 1e-3);
  EXPECT_NEAR(r.x[0], 0.5, 1e-2);
  EXPECT_NEAR(r.x[1], 0.0, 1e-2);
}

// A bound that binds: min max(x) over [2, 5] is at the lower bound, whatever the start.
TEST(Minimax, StopsAtABindingBound) {
  const ShortfallFunction f = [](std::span<const double> x) { return std::vector<double>{x[0]}; };
  const MinimaxResult r = minimise_worst(f, {4.5}, {2.0}, {5.0}, MinimaxOptions{});
  EXPECT_NEAR(r.x[0], 2.0, 1e-4);
}

}  // namespace
}  // namespace velmor::design
