// Convergence of the converged engine in the mode density, and the honesty of its error
// estimate against much denser runs and against the finite elements.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "coupler/converged/converged.hpp"
#include "coupler/fem/fem_solver.hpp"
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

// The counts of the rungs of the convergence loop: multiples of one base set.
ModeCounts divided(ModeCounts c, int m) {
  c.branch_modes /= m;
  for (int& n : c.section_modes) n /= m;
  return c;
}

ModeCounts times(ModeCounts c, int m) {
  c.branch_modes *= m;
  for (int& n : c.section_modes) n *= m;
  return c;
}

std::vector<core::PointResult> at_counts(const core::LineGeometry& line, const std::vector<double>& f, const ModeCounts& c) {
  EngineOptions o;
  o.fixed_counts = c;
  return sweep(line, f, o, 2);
}

// Every rung keeps the counts of all guides in one ratio, close to that of their heights, so the
// sequence is smooth in the multiple: the final counts are the number of rungs times a base.
TEST(Convergence, RungsAreMultiplesOfCountsInTheRatioOfTheHeights) {
  for (const core::LineGeometry& line : {core::unfold(four_branch()), core::unfold(eleven_branch())}) {
    AccuracyOptions options;
    options.tolerance = 1e-2;
    options.edge_conditioned = false;
    const ConvergedSweep result = sweep_to_accuracy(line, std::vector<double>{10.2e9}, options);
    const int rungs = static_cast<int>(result.densities_tried.size());
    ASSERT_GE(rungs, 3);
    const ModeCounts base = divided(result.counts, rungs);
    EXPECT_EQ(times(base, rungs).section_modes, result.counts.section_modes);
    EXPECT_EQ(base.branch_modes * rungs, result.counts.branch_modes);
    for (std::size_t k = 0; k < line.b.size(); ++k) {
      const double ideal = base.branch_modes * line.b[k] / line.t;
      EXPECT_LE(std::abs(base.section_modes[k] - ideal), 0.04 * ideal) << k;
    }
    for (int r = 1; r < rungs; ++r) EXPECT_NEAR(result.densities_tried[r], (r + 1) * result.densities_tried[0], 1e-9);
  }
}

// The extrapolated values against an independent finite-element solution (density 4: its own
// error at these points is below 1e-5, from a comparison with density 6): the estimate is
// honest within 1.5x, and the extrapolation gains much over the densest rung.
TEST(Convergence, EstimateIsHonestAgainstFiniteElements) {
  const core::Geometry g = four_branch();
  const std::vector<double> f = {9.5e9, 10.013e9};  // the second at the singular frequency
  AccuracyOptions options;
  options.tolerance = 1e-4;
  options.threads = 2;
  const ConvergedSweep result = sweep_to_accuracy(core::unfold(g), f, options);
  ASSERT_TRUE(result.reached);
  fem::FemOptions fem_options;
  fem_options.mesh.density = 4.0;
  const fem::FemCoupler reference(g, fem_options);
  ASSERT_TRUE(reference.status()) << reference.status().error().message;
  for (std::size_t i = 0; i < f.size(); ++i) {
    const core::Expected<fem::FemPoint> p = reference.point(f[i]);
    ASSERT_TRUE(p) << p.error().message;
    const double actual = largest_difference(result.points[i], p->result);
    EXPECT_LE(actual, 1.5 * result.point_errors[i] + 1e-5) << f[i];
    // The densest rung alone is off by more than 1e-4 here.
    EXPECT_LT(actual, 3e-5) << f[i];
  }
}

// The estimate against the extrapolation of much denser rungs (two and three times the final
// counts), never optimistic by more than 1.5x, also where the convergence is least regular: near
// the singular frequency 8.24 GHz of the three-branch example and just below the cut-off of its
// second electric-wall region mode, 11.95 GHz.
struct HonestyCase {
  const char* name;
  core::LineGeometry line;
  std::vector<double> f;
  double tolerance;
};

// The reference: Richardson's second-order rule on the rungs `coarser` and `finer` times the base
// (by default, or where those are not beyond the sweep's rungs, twice and three times the rungs
// the sweep climbed).
void expect_honest_against_denser_runs(const HonestyCase& r, int coarser = 0, int finer = 0) {
  SCOPED_TRACE(r.name);
  AccuracyOptions options;
  options.edge_conditioned = false;  // the ladder of mode counts
  options.tolerance = r.tolerance;
  options.threads = 2;
  const ConvergedSweep result = sweep_to_accuracy(r.line, r.f, options);
  ASSERT_TRUE(result.reached);
  ASSERT_EQ(result.points.size(), r.f.size());
  EXPECT_LE(result.estimated_error, r.tolerance);
  const int rungs = static_cast<int>(result.densities_tried.size());
  const ModeCounts base = divided(result.counts, rungs);
  if (coarser <= rungs) {  // not given, or not denser than the sweep's own rungs
    coarser = 2 * rungs;
    finer = 3 * rungs;
  }
  const std::vector<core::PointResult> coarse = at_counts(r.line, r.f, times(base, coarser));
  const std::vector<core::PointResult> fine = at_counts(r.line, r.f, times(base, finer));
  const double gain = 1.0 / (std::pow(static_cast<double>(finer) / coarser, 2) - 1.0);
  for (std::size_t i = 0; i < r.f.size(); ++i) {
    const auto c = six(coarse[i]), d = six(fine[i]), x = six(result.points[i]);
    double actual = 0.0;
    for (int k = 0; k < 6; ++k) actual = std::max(actual, std::abs(x[k] - (d[k] + gain * (d[k] - c[k]))));
    EXPECT_LE(actual, 1.5 * result.point_errors[i]) << r.f[i] << " Hz, estimate " << result.point_errors[i];
  }
}

TEST(Convergence, EstimateIsHonestAgainstMuchDenserRuns) {
  const HonestyCase rows[] = {
      {"four branches", core::unfold(four_branch()), {9.5e9, 10.001e9, 10.5e9}, 1e-4},
      {"three branches", core::unfold(three_branch()), {8.3e9, 10.0e9, 11.8e9, 12.4e9}, 2e-3},
      {"eleven branches", core::unfold(eleven_branch()), {8.26e9, 11.95e9, 12.4e9}, 1e-2},
      {"uneven line", uneven_line(), {12.0e9}, 1e-3},
  };
  for (const HonestyCase& r : rows) expect_honest_against_denser_runs(r);
}

// The WR-10 design at its band edges and in the middle, where an estimate from a ladder whose
// count ratios were 1 % off was six times optimistic. Its ladder matches the ratios, so rungs 5
// and 7 already give a reference far below the estimates (about 2e-7, from rungs up to 14).
TEST(Convergence, EstimateIsHonestOnAMillimetreWaveDesign) {
  expect_honest_against_denser_runs({"WR-10 five branches", core::unfold(wr10_five_branch()), {80e9, 93e9, 116e9}, 1e-4},
                                    5, 7);
}

// Asking less error never gives more: at every point the estimate falls or stays as the
// tolerance does, on couplers that reach it and on one that runs into the cap near a cut-off.
TEST(Convergence, EveryPointsEstimateFallsWithTheTolerance) {
  struct Row {
    const char* name;
    core::LineGeometry line;
  };
  const Row rows[] = {{"eleven branches", core::unfold(eleven_branch())}};
  std::vector<double> f;
  for (int i = 0; i <= 14; ++i) f.push_back(8.2e9 + 0.3e9 * i);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<double> before(f.size(), std::numeric_limits<double>::infinity());
    for (double tolerance : {1e-3, 5e-4}) {
      AccuracyOptions options;
      options.tolerance = tolerance;
      options.threads = 2;
      const ConvergedSweep result = sweep_to_accuracy(r.line, f, options);
      if (result.reached) {
        EXPECT_LE(result.estimated_error, tolerance);
      }
      for (std::size_t i = 0; i < f.size(); ++i) {
        EXPECT_LE(result.point_errors[i], before[i]) << tolerance << " at " << f[i];
        before[i] = result.point_errors[i];
      }
    }
  }
}

// Both ladders: the modal one capped at density 2, the edge-conditioned one at four functions
// per family (two rungs).
TEST(Convergence, ATolerancePastTheCapIsReportedAsNotReachedWithTheBestEstimate) {
  const core::LineGeometry line = core::unfold(four_branch());
  const std::vector<double> f = {9.7e9, 10.2e9};
  for (const bool edge : {false, true}) {
    SCOPED_TRACE(edge ? "edge-conditioned" : "modal");
    AccuracyOptions options;
    options.tolerance = 1e-9;
    options.edge_conditioned = edge;
    options.max_density = edge ? 4.0 : 2.0;
    const ConvergedSweep result = sweep_to_accuracy(line, f, options);
    EXPECT_FALSE(result.reached);
    ASSERT_EQ(result.points.size(), f.size());
    EXPECT_TRUE(std::isfinite(result.estimated_error));
    EXPECT_GT(result.estimated_error, 1e-9);
    EXPECT_LE(result.density, options.max_density * (1 + 1e-12));
    for (const core::PointResult& p : result.points) EXPECT_NEAR(power_from_port1(p), 1.0, 1e-12);
  }
}

}  // namespace
}  // namespace velmor::converged::testing
