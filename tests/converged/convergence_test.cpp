// Convergence of the converged engine in the mode density, and the honesty of its error
// estimate against much denser runs.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "coupler/converged/converged.hpp"
#include "tests/converged/test_lines.hpp"

namespace velmor::converged::testing {
namespace {

double sweep_error(const std::vector<core::PointResult>& r, const std::vector<core::PointResult>& reference) {
  double e = 0.0;
  for (std::size_t i = 0; i < r.size(); ++i) e = std::max(e, largest_difference(r[i], reference[i]));
  return e;
}

std::vector<core::PointResult> at_density(const core::LineGeometry& line, const std::vector<double>& f, double d) {
  EngineOptions o;
  o.density = d;
  return sweep(line, f, o, 2);
}

// The error against a run at density 24 falls by a power of the density, about the second
// (the edge singularities of the field at the E-plane steps keep the convergence algebraic),
// at the singular frequency too.
TEST(Convergence, ErrorFallsAlgebraicallyWithTheModeDensity) {
  struct Row {
    const char* name;
    core::LineGeometry line;
    std::vector<double> f;
  };
  core::LineGeometry two = core::unfold(three_branch());
  two.b = {0.01016, 0.0080, 0.01016};
  two.l = {0.0100, 0.0065, 0.0100};
  two.h = {0.0040, 0.0040};
  const Row rows[] = {
      {"four branches", core::unfold(four_branch()), {9.5e9, 10.001e9, 10.5e9}},
      {"two branches", two, {9.0e9, 11.0e9}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::vector<core::PointResult> reference = at_density(r.line, r.f, 24.0);
    const double e2 = sweep_error(at_density(r.line, r.f, 2.0), reference);
    const double e4 = sweep_error(at_density(r.line, r.f, 4.0), reference);
    const double e8 = sweep_error(at_density(r.line, r.f, 8.0), reference);
    // Each doubling gains at least a factor 2; over the two doublings the order is about 2
    // (observed: 2.2 on both lines; the single steps range from 1.2 to 3.1).
    EXPECT_GT(std::log2(e2 / e4), 1.0);
    EXPECT_GT(std::log2(e4 / e8), 1.0);
    const double order = std::log2(e2 / e8) / 2.0;
    EXPECT_GT(order, 1.5);
    EXPECT_LT(order, 3.0);
  }
}

// The estimate against a run at four times the final density (whose own error is smaller by
// a factor of several): never optimistic by more than 2x, also where the convergence is least
// regular (near the singular frequency 8.24 GHz of the three- and eleven-branch examples, and
// just above the cut-off of their second electric-wall region mode, 11.95 GHz).
TEST(Convergence, EstimateIsHonestAgainstAMuchDenserRun) {
  struct Row {
    const char* name;
    core::LineGeometry line;
    std::vector<double> f;
    double tolerance;
  };
  const Row rows[] = {
      {"four branches", core::unfold(four_branch()), {9.5e9, 10.001e9, 10.5e9}, 2e-3},
      {"three branches", core::unfold(three_branch()), {8.3e9, 10.0e9, 12.4e9}, 5e-3},
      {"eleven branches", core::unfold(eleven_branch()), {8.3e9, 12.0e9, 12.4e9}, 5e-3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    AccuracyOptions options;
    options.tolerance = r.tolerance;
    options.threads = 2;
    const ConvergedSweep result = sweep_to_accuracy(r.line, r.f, options);
    ASSERT_TRUE(result.reached);
    ASSERT_EQ(result.points.size(), r.f.size());
    EXPECT_LE(result.estimated_error, r.tolerance);
    EXPECT_GE(result.densities_tried.size(), 3u);
    EXPECT_EQ(result.counts.branch_modes, counts_for_density(r.line, result.density).branch_modes);
    const std::vector<core::PointResult> reference = at_density(r.line, r.f, 4.0 * result.density);
    const double actual = sweep_error(result.points, reference);
    EXPECT_LE(actual, 2.0 * result.estimated_error) << "estimate " << result.estimated_error;
    for (std::size_t i = 0; i < r.f.size(); ++i) {
      EXPECT_LE(largest_difference(result.points[i], reference[i]), 2.0 * result.point_errors[i] + 1e-12) << r.f[i];
    }
  }
}

TEST(Convergence, ATolerancePastTheCapIsReportedAsNotReachedWithTheBestEstimate) {
  const core::LineGeometry line = core::unfold(four_branch());
  const std::vector<double> f = {9.7e9, 10.2e9};
  AccuracyOptions options;
  options.tolerance = 1e-9;
  options.max_density = 2.0;
  const ConvergedSweep result = sweep_to_accuracy(line, f, options);
  EXPECT_FALSE(result.reached);
  ASSERT_EQ(result.points.size(), f.size());
  EXPECT_TRUE(std::isfinite(result.estimated_error));
  EXPECT_GT(result.estimated_error, 1e-9);
  EXPECT_LE(result.density, 2.0 * (1 + 1e-12));
  EXPECT_NEAR(power_from_port1(result.points[0]), 1.0, 1e-10);
}

}  // namespace
}  // namespace velmor::converged::testing
