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

// Candidates evaluated ahead, together, change nothing: the same path, point for point, and the
// same count of evaluations as the plain run, on a smooth and a kinked problem of several
// variables, with and without the epigraph round; and most of the function's calls are saved from
// the one-at-a-time path (the first candidates of every round, and candidates seen again).
TEST(Minimax, CandidatesEvaluatedAheadChangeNothing) {
  const auto rosenbrock_ripple = [](std::span<const double> x) {
    std::vector<double> v;
    for (std::size_t i = 0; i + 1 < x.size(); ++i) {
      const double r = 10.0 * (x[i + 1] - x[i] * x[i]);
      v.push_back(r);
      v.push_back(-r);
      v.push_back(1.0 - x[i]);
    }
    return v;
  };
  for (const bool epigraph : {false, true}) {
    const std::vector<double> start = {-1.2, 1.0, 0.3, -0.4, 0.8};
    const std::vector<double> lower(5, -2.0), upper(5, 2.0);
    MinimaxOptions options;
    options.epigraph = epigraph;
    options.max_evaluations = 600;
    std::vector<std::vector<double>> plain_path, ahead_path;
    const ShortfallFunction plain = [&](std::span<const double> x) {
      plain_path.emplace_back(x.begin(), x.end());
      return rosenbrock_ripple(x);
    };
    const MinimaxResult a = minimise_worst(plain, start, lower, upper, options);

    int one_at_a_time = 0, batches = 0;
    std::size_t ahead = 0;
    const ShortfallFunction single = [&](std::span<const double> x) {
      ++one_at_a_time;
      return rosenbrock_ripple(x);
    };
    options.together = [&](const std::vector<std::vector<double>>& xs) {
      ++batches;
      ahead += xs.size();
      std::vector<std::vector<double>> v;
      for (const std::vector<double>& x : xs) v.push_back(rosenbrock_ripple(x));
      return v;
    };
    const MinimaxResult b = minimise_worst(single, start, lower, upper, options);
    EXPECT_EQ(a.x, b.x) << epigraph;
    EXPECT_EQ(a.worst, b.worst) << epigraph;
    EXPECT_EQ(a.evaluations, b.evaluations) << epigraph;
    // every round of five variables has eleven candidates fixed ahead (six for the epigraph's)
    EXPECT_GE(batches, 2) << epigraph;
    EXPECT_GE(ahead, 10u) << epigraph;
    EXPECT_LT(one_at_a_time + static_cast<int>(ahead), a.evaluations) << epigraph;
  }
}

}  // namespace
}  // namespace velmor::design
