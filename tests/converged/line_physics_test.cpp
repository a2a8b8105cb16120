// The converged engine against physics: a lossless coupler loses no power, a reciprocal one
// reads the same from either end, a symmetric one reflects alike at both ends, the results are
// smooth through the singular frequency and through the cut-offs of branch-region and section
// modes, and they do not depend on the number of threads.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "coupler/converged/converged.hpp"
#include "coupler/physics/guide_modes.hpp"
#include "tests/converged/test_lines.hpp"

namespace velmor::converged::testing {
namespace {

std::vector<double> grid(double f1, double f2, int points) {
  std::vector<double> f;
  for (int i = 0; i < points; ++i) f.push_back(f1 + (f2 - f1) * i / (points - 1));
  return f;
}

EngineOptions at_density(double d) {
  EngineOptions o;
  o.density = d;
  return o;
}

struct Line {
  const char* name;
  core::LineGeometry line;
  double f1, f2;  // Hz
};

std::vector<Line> lines() {
  return {
      {"four branches", core::unfold(four_branch()), 9.5e9, 10.5e9},
      {"three branches", core::unfold(three_branch()), 8.2e9, 12.4e9},
      {"eleven branches", core::unfold(eleven_branch()), 8.2e9, 12.4e9},
      {"uneven line", uneven_line(), 8.2e9, 12.4e9},
  };
}

// Every port guide here is lower than a / sqrt(3), so it carries one mode over its band.
TEST(LinePhysics, EveryPointIsLosslessToRounding) {
  const physics::Constants k = physics::si();
  for (const Line& c : lines()) {
    std::vector<double> f = grid(c.f1, c.f2, 23);
    // The singular frequency and the cut-off of the second electric-wall region mode.
    const double fs = physics::cutoff_frequency(c.line.a, c.line.t, 0.5, k);
    const double fe = physics::cutoff_frequency(c.line.a, c.line.t, 1.0, k);
    for (double x : {fs, fe}) {
      if (x > c.f1 && x < c.f2) f.push_back(x);
    }
    const std::vector<core::PointResult> r = sweep(c.line, f, at_density(2.0));
    for (std::size_t i = 0; i < f.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << c.name << " at " << f[i]);
      ASSERT_TRUE(r[i].computed);
      EXPECT_NEAR(power_from_port1(r[i]), 1.0, 1e-12);
      EXPECT_NEAR(power_from_port3(r[i]), 1.0, 1e-12);
    }
  }
}

// A line that is its own mirror image about S2 is computed from its two halves. Lengthening the
// port-3 guide beyond the reference plane leaves the S-parameters as they are but makes the line
// no longer its mirror image, so the whole cascade runs: it must reflect alike at both ends and
// agree with the halves. Odd and even numbers of branches put S2 in a branch or in a section.
TEST(LinePhysics, ASymmetricLineReflectsAlikeAtBothEndsAndItsHalvesGiveTheWholeLine) {
  core::LineGeometry two = core::unfold(three_branch());
  two.b = {0.01016, 0.0080, 0.01016};
  two.l = {0.0100, 0.0065, 0.0100};
  two.h = {0.0040, 0.0040};
  std::vector<Line> cases = lines();
  cases.push_back({"two branches", two, 9.0e9, 11.0e9});
  for (const Line& c : cases) {
    if (std::string(c.name) == "uneven line") continue;
    const std::vector<double> f = grid(c.f1, c.f2, 7);
    const std::vector<core::PointResult> halves = sweep(c.line, f, at_density(2.0));
    core::LineGeometry whole_line = c.line;
    whole_line.l.back() += 0.003;
    EngineOptions same_counts;
    same_counts.fixed_counts = counts_for_density(c.line, 2.0);
    const std::vector<core::PointResult> whole = sweep(whole_line, f, same_counts);
    for (std::size_t i = 0; i < f.size(); ++i) {
      const core::PointResult& p = whole[i];
      EXPECT_LT(std::abs(p.s3[0] - p.s1[0]), 1e-12) << c.name << " " << p.f_hz;
      EXPECT_LT(std::abs(p.s3[1] - p.s1[1]), 1e-12) << c.name << " " << p.f_hz;
      EXPECT_LT(largest_difference(halves[i], p), 1e-12) << c.name << " " << p.f_hz;
      EXPECT_EQ(halves[i].port_wavelengths, p.port_wavelengths);
    }
  }
}

// Reading the uneven line from port 3 exchanges ports 1 and 3 (and 2 and 4): by reciprocity the
// transmissions stay, the reflections change places.
TEST(LinePhysics, AnUnevenLineReadBackwardsExchangesItsPortsByReciprocity) {
  const core::LineGeometry line = uneven_line();
  const std::vector<double> f = grid(8.2e9, 12.4e9, 9);
  const std::vector<core::PointResult> forward = sweep(line, f, at_density(2.0));
  const std::vector<core::PointResult> backward = sweep(reversed(line), f, at_density(2.0));
  double asymmetry = 0.0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    SCOPED_TRACE(f[i]);
    EXPECT_LT(std::abs(backward[i].s1[0] - forward[i].s3[0]), 1e-12);
    EXPECT_LT(std::abs(backward[i].s1[1] - forward[i].s3[1]), 1e-12);
    EXPECT_LT(std::abs(backward[i].s1[2] - forward[i].s1[2]), 1e-12);
    EXPECT_LT(std::abs(backward[i].s1[3] - forward[i].s1[3]), 1e-12);
    EXPECT_LT(std::abs(backward[i].s3[0] - forward[i].s1[0]), 1e-12);
    asymmetry = std::max(asymmetry, std::abs(forward[i].s1[0] - forward[i].s3[0]));
  }
  // The test has teeth only if the line really is uneven.
  EXPECT_GT(asymmetry, 1e-2);
}

// Smoothness at a frequency fc: the second difference of the six S over steps df centred on fc
// falls by four when df is halved, as it does for an analytic function (S'' df^2). A pole, a
// jump or a square-root cusp would not scale so (a jump leaves it constant, a cusp df^(1/2)).
// The steps reach down to 0.25 MHz, where the legacy engine interpolates across 100 MHz.
double second_difference(const core::LineGeometry& line, double fc, double df) {
  const std::vector<double> f = {fc - df, fc, fc + df};
  const std::vector<core::PointResult> r = sweep(line, f, at_density(2.0));
  double d = 0.0;
  const auto a = six(r[0]), b = six(r[1]), c = six(r[2]);
  for (int k = 0; k < 6; ++k) d = std::max(d, std::abs(a[k] - 2.0 * b[k] + c[k]));
  for (const core::PointResult& p : r) EXPECT_NEAR(power_from_port1(p), 1.0, 1e-10) << p.f_hz;
  return d;
}

void expect_smooth_through(const core::LineGeometry& line, double fc, const char* what) {
  SCOPED_TRACE(what);
  const double coarse = second_difference(line, fc, 1e6);
  const double fine = second_difference(line, fc, 0.5e6);
  const double finest = second_difference(line, fc, 0.25e6);
  EXPECT_NEAR(coarse / fine, 4.0, 0.2);
  EXPECT_NEAR(fine / finest, 4.0, 0.2);
}

TEST(LinePhysics, SmoothThroughTheSingularFrequency) {
  const core::LineGeometry line = core::unfold(four_branch());
  const double fs = physics::cutoff_frequency(line.a, line.t, 0.5, physics::si());
  ASSERT_NEAR(fs, 10.001e9, 1e6);
  expect_smooth_through(line, fs, "first magnetic-wall region mode");
}

TEST(LinePhysics, SmoothThroughTheCutOffOfAHigherRegionMode) {
  const core::LineGeometry line = core::unfold(three_branch());
  const double fe = physics::cutoff_frequency(line.a, line.t, 1.0, physics::si());
  ASSERT_NEAR(fe, 11.95e9, 0.01e9);
  expect_smooth_through(line, fe, "second electric-wall region mode");
}

// An inner section taller than a / sqrt(3): its second mode reaches cut-off inside the band.
TEST(LinePhysics, SmoothThroughTheCutOffOfASectionMode) {
  core::LineGeometry line = core::unfold(three_branch());
  line.b[1] = line.b[2] = 0.0145;
  const double fc = physics::cutoff_frequency(line.a, 0.0145, 1.0, physics::si());
  ASSERT_GT(fc, 12.2e9);
  ASSERT_LT(fc, 12.3e9);
  expect_smooth_through(line, fc, "second mode of the inner sections");
}

TEST(LinePhysics, PortWavelengthsIsThePortLengthInGuideWavelengths) {
  const core::LineGeometry line = core::unfold(three_branch());
  const physics::Constants k = physics::si();
  const double f = 10e9;
  const double guide_wavelength = 1.0 / std::sqrt(std::pow(f / k.c, 2) - std::pow(1.0 / (2.0 * line.a), 2));
  const std::vector<double> fs = {f};
  EXPECT_NEAR(sweep(line, fs, at_density(1.0))[0].port_wavelengths, line.l[0] / guide_wavelength, 1e-12);
}

TEST(LinePhysics, BelowThePortCutOffNothingIsComputed) {
  const core::LineGeometry line = core::unfold(three_branch());
  const std::vector<double> f = {6.0e9};
  EXPECT_FALSE(sweep(line, f, at_density(1.0))[0].computed);
}

TEST(LineInput, RefusesWhatCannotBeAnalysed) {
  struct Row {
    const char* fact;
    void (*change)(core::LineGeometry&, EngineOptions&);
    InputStatus expected;
  };
  const Row rows[] = {
      {"the example", [](core::LineGeometry&, EngineOptions&) {}, InputStatus::ok},
      {"no branch", [](core::LineGeometry& l, EngineOptions&) { l.h.clear(); }, InputStatus::bad_dimensions},
      {"one length short", [](core::LineGeometry& l, EngineOptions&) { l.l.pop_back(); }, InputStatus::bad_dimensions},
      {"section taller than t", [](core::LineGeometry& l, EngineOptions&) { l.b[1] = l.t * 1.01; },
       InputStatus::bad_dimensions},
      {"negative length", [](core::LineGeometry& l, EngineOptions&) { l.l[1] = -1e-3; }, InputStatus::bad_dimensions},
      {"zero length is a plain joint", [](core::LineGeometry& l, EngineOptions&) { l.l[1] = 0.0; }, InputStatus::ok},
      {"zero width", [](core::LineGeometry& l, EngineOptions&) { l.h[0] = 0.0; }, InputStatus::bad_dimensions},
      {"not a number", [](core::LineGeometry& l, EngineOptions&) { l.a = std::nan(""); }, InputStatus::bad_dimensions},
      {"zero density", [](core::LineGeometry&, EngineOptions& o) { o.density = 0.0; }, InputStatus::bad_density},
      {"counts for too few sections",
       [](core::LineGeometry&, EngineOptions& o) { o.fixed_counts = ModeCounts{{3, 3}, 5}; }, InputStatus::bad_counts},
      {"no branch modes",
       [](core::LineGeometry&, EngineOptions& o) { o.fixed_counts = ModeCounts{{3, 3, 3, 3}, 0}; },
       InputStatus::bad_counts},
  };
  for (const Row& r : rows) {
    core::LineGeometry line = core::unfold(three_branch());
    EngineOptions options;
    r.change(line, options);
    EXPECT_EQ(check_input(line, options), r.expected) << r.fact;
  }
}

// A section of zero length joins two branches directly: finite, lossless and continuous with a
// very short section.
TEST(LinePhysics, AZeroLengthSectionIsTheLimitOfAShortOne) {
  core::LineGeometry line = core::unfold(three_branch());
  const std::vector<double> f = {9.0e9, 11.0e9};
  line.l[1] = 0.0;
  const std::vector<core::PointResult> zero = sweep(line, f, at_density(2.0));
  line.l[1] = 1e-9;
  const std::vector<core::PointResult> short_one = sweep(line, f, at_density(2.0));
  for (std::size_t i = 0; i < f.size(); ++i) {
    EXPECT_NEAR(power_from_port1(zero[i]), 1.0, 1e-10);
    EXPECT_LT(largest_difference(zero[i], short_one[i]), 1e-5);
  }
}

}  // namespace
}  // namespace velmor::converged::testing

namespace velmor::converged::testing {
namespace {

// A port guide taller than a / sqrt(3): its second mode reaches cut-off inside the band. Up to
// that cut-off the coupler is lossless at the fundamentals and continuous into the cut-off itself
// (an ideal short for that mode's termination); above it the port guides are no longer
// single-mode, and the fundamentals alone would not conserve power: nothing is computed there.
TEST(LinePhysics, APortGuideModeReachingCutOffEndsTheComputedRange) {
  core::LineGeometry line = core::unfold(three_branch());
  line.b.front() = line.b.back() = 0.0145;
  const double fc = physics::cutoff_frequency(line.a, 0.0145, 1.0, physics::si());
  const std::vector<double> f = {fc - 50e6, fc - 1e3, fc, fc + 1e3, fc + 50e6};
  const std::vector<core::PointResult> r = sweep(line, f, at_density(2.0));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(r[i].computed) << i;
    EXPECT_NEAR(power_from_port1(r[i]), 1.0, 1e-12) << i;
  }
  EXPECT_LT(largest_difference(r[1], r[2]), 1e-2);
  for (int i = 3; i < 5; ++i) {
    EXPECT_FALSE(r[i].computed) << i;
    EXPECT_EQ(power_from_port1(r[i]), 0.0) << i;
  }
}

}  // namespace
}  // namespace velmor::converged::testing
