// The edge-conditioned aperture expansion: its convergence in the aperture functions against a
// tight run of its own and against the modal expansion (an independent calculation that
// converges algebraically to the same limit), and the honesty of its ladder's estimate against
// runs 100x tighter.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "coupler/converged/converged.hpp"
#include "tests/converged/test_lines.hpp"

namespace velmor::converged::testing {
namespace {

core::PointResult at_functions(const core::LineGeometry& line, double f, int functions) {
  EngineOptions o;
  o.aperture_functions = functions;
  o.aperture_families = 2;
  const LineAnalysis analysis(line, o);
  Workspace ws;
  return analysis.compute(f, ws);
}

core::PointResult at_density(const core::LineGeometry& line, double f, double density) {
  EngineOptions o;
  o.density = density;
  const LineAnalysis analysis(line, o);
  Workspace ws;
  return analysis.compute(f, ws);
}

// One branch between two port guides (a pair of T-junctions: the steps into the branch region
// and its walls' corners), and the WR-10 five-branch design. Against 12 functions per family:
// the error falls at least eightfold with every two functions more, down to a floor of 1e-8 (geometrically, where the
// modal expansion gains about 2^1.7 per doubling of its counts), is below 1e-6 at six functions,
// and the modal expansion approaches the same values at its own algebraic rate, so that both
// expansions agree on the limit.
TEST(EdgeExpansion, ConvergesGeometricallyToTheModalExpansionsLimit) {
  struct Row {
    const char* name;
    core::LineGeometry line;
    double f;
  };
  const Row rows[] = {
      {"one branch", core::unfold(core::Geometry{1, 0.02286, 0.009925, {0.0070}, {0.0100}, {0.0040}}), 10e9},
      {"WR-10 five branches", core::unfold(wr10_five_branch()), 93e9},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const core::PointResult reference = at_functions(r.line, r.f, 12);
    double before = largest_difference(at_functions(r.line, r.f, 2), reference);
    for (int k : {4, 6}) {
      const double error = largest_difference(at_functions(r.line, r.f, k), reference);
      EXPECT_LE(error, std::max(before / 8.0, 1e-8)) << k << " functions";  // or at the floor
      before = error;
    }
    EXPECT_LE(before, 1e-6);
    const double modal16 = largest_difference(at_density(r.line, r.f, 16), reference);
    const double modal32 = largest_difference(at_density(r.line, r.f, 32), reference);
    const double order = std::log2(modal16 / modal32);
    EXPECT_GT(order, 1.0);
    EXPECT_LT(order, 3.0);
    EXPECT_LT(modal32, 2e-5);
  }
}

// The ladder's estimate at every point against a sweep 100x tighter, at 1e-4 and 1e-6 (and at
// 1e-5 where the fall from rung to rung is uneven): never optimistic by more than 1.5x, within
// the tolerance, never larger at the smaller tolerance; next to singular frequencies, just
// below a region-mode cut-off, at band edges, and where one rung's change is small by chance
// (the eight-branch design at 10.25 GHz, where eight functions are 1.8 times further off than
// their change from six says, and the 20 dB design at 10.35 GHz, 1.4 times from four to six).
TEST(EdgeExpansion, LadderEstimateIsHonestAgainstRunsAHundredTimesTighter) {
  struct Row {
    const char* name;
    core::LineGeometry line;
    std::vector<double> f;
    std::vector<double> tolerances = {1e-4, 1e-6};
  };
  const Row rows[] = {
      {"four branches", core::unfold(four_branch()), {9.5e9, 10.013e9, 10.5e9}},
      {"three branches", core::unfold(three_branch()), {8.24e9, 10.0e9, 11.95e9}},
      {"eleven branches", core::unfold(eleven_branch()), {8.26e9, 11.95e9, 12.4e9}},
      {"WR-10 five branches", core::unfold(wr10_five_branch()), {80e9, 93e9, 116e9}},
      {"uneven line", uneven_line(), {12.0e9}},
      {"3 dB eight branches", core::unfold(eight_branch_3db()), {10.25e9}, {1e-4, 1e-5, 1e-6}},
      {"20 dB four branches", core::unfold(four_branch_20db()), {10.35e9, 11.2e9}, {1e-4, 1e-5, 1e-6}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<double> previous(r.f.size(), 1.0);
    for (double tolerance : r.tolerances) {
      SCOPED_TRACE(tolerance);
      AccuracyOptions options;
      options.tolerance = tolerance;
      const ConvergedSweep result = sweep_to_accuracy(r.line, r.f, options);
      options.tolerance = tolerance / 100.0;
      const ConvergedSweep tight = sweep_to_accuracy(r.line, r.f, options);
      ASSERT_TRUE(result.reached);
      EXPECT_GT(result.aperture_functions, 0);
      EXPECT_LE(result.estimated_error, tolerance);
      for (std::size_t i = 0; i < r.f.size(); ++i) {
        const double actual = largest_difference(result.points[i], tight.points[i]);
        EXPECT_LE(actual, 1.5 * result.point_errors[i]) << r.f[i] << " Hz";
        EXPECT_LE(result.point_errors[i], previous[i]) << r.f[i] << " Hz";
        EXPECT_EQ(result.points[i].estimated_error, result.point_errors[i]);
        previous[i] = result.point_errors[i];
      }
    }
  }
}

// At the tightest tolerances a point stops only with two changes behind it, wherever the ladder
// starts: its estimate is the larger of its last two changes, formed here from fresh analyses at
// fixed function counts, and it has swept at least three rungs. Four branches at 10.013 GHz: a
// single change from four functions to six is already below 1e-6 there.
TEST(EdgeExpansion, TightTolerancesStopOnlyWithTwoChanges) {
  const core::LineGeometry line = core::unfold(four_branch());
  const double f = 10.013e9;
  ASSERT_LT(largest_difference(at_functions(line, f, 6), at_functions(line, f, 4)), 1e-6);
  for (double tolerance : {1e-6, 1e-8}) {
    SCOPED_TRACE(tolerance);
    AccuracyOptions options;
    options.tolerance = tolerance;
    const ConvergedSweep result = sweep_to_accuracy(line, std::vector<double>{f}, options);
    ASSERT_TRUE(result.reached);
    ASSERT_GE(result.densities_tried.size(), 3u);
    const int k = result.aperture_functions;
    const core::PointResult last = at_functions(line, f, k), before = at_functions(line, f, k - 2);
    const double changes = std::max(largest_difference(last, before), largest_difference(before, at_functions(line, f, k - 4)));
    EXPECT_EQ(result.point_errors[0], changes);
    EXPECT_EQ(largest_difference(result.points[0], last), 0.0);
  }
}

// Reading an uneven line from port 3 exchanges ports 1 and 3 (and 2 and 4), whatever order the
// block elimination takes the apertures in: the two solutions differ by rounding alone. With both
// families in full the aperture functions are so nearly dependent (their form on an aperture has
// a condition number of 1e12 at four functions per family and is singular to rounding from six)
// that such a difference grew to 1e-6 in S on these two designs, the ones with the narrowest
// branches; it is as large between vector units.
TEST(EdgeExpansion, AnUnevenLineReadBackwardsExchangesItsPortsToRounding) {
  auto uneven = [](core::LineGeometry line) {
    line.h.back() *= 1.1;
    line.b[line.b.size() - 2] *= 0.97;
    return line;
  };
  struct Row {
    const char* name;
    core::LineGeometry line;
    std::vector<double> f;
  };
  const Row rows[] = {
      {"20 dB four branches", uneven(core::unfold(four_branch_20db())), {8.5e9, 10.0e9, 11.5e9}},
      {"3 dB eight branches", uneven(core::unfold(eight_branch_3db())), {8.6e9, 10.0e9, 11.4e9}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (int k : {4, 8, 12}) {
      SCOPED_TRACE(k);
      EngineOptions o;
      o.aperture_functions = k;
      const LineAnalysis forward(r.line, o), backward(reversed(r.line), o);
      Workspace ws;
      for (double f : r.f) {
        const core::PointResult a = forward.compute(f, ws), b = backward.compute(f, ws);
        const double exchanged = std::max({std::abs(b.s1[0] - a.s3[0]), std::abs(b.s3[0] - a.s1[0]),
                                           std::abs(b.s1[1] - a.s3[1]), std::abs(b.s3[1] - a.s1[1]),
                                           std::abs(b.s1[2] - a.s1[2]), std::abs(b.s1[3] - a.s1[3])});
        EXPECT_LE(exchanged, 1e-12) << f << " Hz";
        EXPECT_GT(std::abs(a.s1[0] - a.s3[0]), 1e-3) << "the line is not uneven at " << f << " Hz";
      }
    }
  }
}

// Lines the aperture expansion does not take (a section as tall as the branch regions, an inner
// section of zero length) keep the modal expansion, and say so.
TEST(EdgeExpansion, LinesWithoutAStepCornerKeepTheModalExpansion) {
  core::LineGeometry tall = core::unfold(four_branch());
  tall.b[1] = tall.t;
  core::LineGeometry joined = core::unfold(four_branch());
  joined.l[2] = 0.0;
  for (const core::LineGeometry& line : {tall, joined}) {
    AccuracyOptions options;
    options.tolerance = 1e-2;
    const ConvergedSweep result = sweep_to_accuracy(line, std::vector<double>{10.2e9}, options);
    EXPECT_EQ(result.aperture_functions, 0);
    EXPECT_TRUE(result.reached);
  }
}

}  // namespace
}  // namespace velmor::converged::testing

namespace velmor::converged::testing {
namespace {

// A workspace keeps what a point's guides share from one computation to the next (the rungs of a
// ladder at one frequency). Lines that differ only in the guide width, or only in the branch
// regions' height (their sections alike in every dimension), computed in turn on one workspace
// at one frequency, give every value bit for bit as on a fresh workspace.
TEST(EdgeExpansion, AWorkspaceReusedAcrossLinesGivesFreshValues) {
  const core::LineGeometry base = core::unfold(four_branch());
  core::LineGeometry wider = base, taller = base;
  wider.a *= 1.01;
  taller.t *= 1.01;
  EngineOptions o;
  o.aperture_functions = 6;
  const double f = 10.0e9;
  Workspace shared;
  for (const core::LineGeometry& line : {base, wider, base, taller, base}) {
    const LineAnalysis analysis(line, o);
    Workspace fresh;
    const core::PointResult reused = analysis.compute(f, shared), expected = analysis.compute(f, fresh);
    ASSERT_TRUE(expected.computed);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(reused.s1[k], expected.s1[k]) << "s1 " << k;
    for (std::size_t k = 0; k < 2; ++k) EXPECT_EQ(reused.s3[k], expected.s3[k]) << "s3 " << k;
  }
}

}  // namespace
}  // namespace velmor::converged::testing
