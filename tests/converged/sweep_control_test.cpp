// The converged sweeps at their edges: exact losslessness and reciprocity of every point of a
// converged sweep (extrapolated or not), frequencies the engine does not compute, the input check
// in words, a pool kept by the caller and a cancellation.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "coupler/converged/converged.hpp"
#include "coupler/physics/guide_modes.hpp"
#include "tests/converged/test_lines.hpp"

namespace velmor::converged::testing {
namespace {

// max |S^H S - I| and max |S - S^T| over the entries of the full 4 x 4 matrix.
struct Departures {
  double unitarity = 0.0;
  double reciprocity = 0.0;
};

Departures departures(const core::PointResult& p) {
  const auto s = core::full_matrix(p);
  Departures d;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      std::complex<double> sum = r == c ? -1.0 : 0.0;
      for (int k = 0; k < 4; ++k) sum += std::conj(s[k][r]) * s[k][c];
      d.unitarity = std::max(d.unitarity, std::abs(sum));
      d.reciprocity = std::max(d.reciprocity, std::abs(s[r][c] - s[c][r]));
    }
  }
  return d;
}

// Through the singular frequency and the cut-off of the second electric-wall region mode, on a
// line that is its own mirror image and on one that is not: every point of the converged sweep
// is a lossless reciprocal network to rounding, whether extrapolated or the densest rung's.
TEST(ConvergedSweep, EveryPointIsLosslessAndReciprocalToRounding) {
  const physics::Constants k = physics::si();
  struct Row {
    const char* name;
    core::LineGeometry line;
  };
  const Row rows[] = {{"three branches", core::unfold(three_branch())}, {"uneven line", uneven_line()}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const double fs = physics::cutoff_frequency(r.line.a, r.line.t, 0.5, k);
    const double fe = physics::cutoff_frequency(r.line.a, r.line.t, 1.0, k);
    const std::vector<double> f = {fs - 2e6, fs, fs + 1e5, 10e9, fe - 1e6, fe, fe + 3e6};
    AccuracyOptions options;
    options.tolerance = 1e-3;
    options.threads = 2;
    const ConvergedSweep result = sweep_to_accuracy(r.line, f, options);
    ASSERT_EQ(result.points.size(), f.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
      ASSERT_TRUE(result.points[i].computed) << f[i];
      const Departures d = departures(result.points[i]);
      EXPECT_LE(d.unitarity, 1e-12) << f[i];
      EXPECT_LE(d.reciprocity, 1e-12) << f[i];
      EXPECT_EQ(result.points[i].estimated_error, result.point_errors[i]) << f[i];
    }
  }
}

// Outside the port guides' single-mode range, or at no finite frequency, a point is not computed
// and holds zeros: never a NaN, never a result that loses power, and never one counted as
// converged.
TEST(ConvergedSweep, FrequenciesOutsideTheSingleModeRangeAreNotComputed) {
  const physics::Constants k = physics::si();
  const core::LineGeometry line = core::unfold(three_branch());
  core::LineGeometry tall_ports = line;
  tall_ports.b.front() = tall_ports.b.back() = 0.0145;  // second port mode below c / a
  const double fc1 = k.c / (2.0 * line.a), fc2 = k.c / line.a;
  const double tall_second = physics::cutoff_frequency(line.a, 0.0145, 1.0, k);
  struct Row {
    const char* fact;
    const core::LineGeometry* line;
    double f;
  };
  const Row rows[] = {
      {"at the fundamental's cut-off", &line, fc1},
      {"below it", &line, 0.9 * fc1},
      {"negative", &line, -10e9},
      {"above c / a", &line, fc2 * 1.0001},
      {"far above", &line, 20e9},
      {"astronomically far above", &line, 1e300},
      {"infinite", &line, std::numeric_limits<double>::infinity()},
      {"not a number", &line, std::nan("")},
      {"port guides carry a second mode", &tall_ports, tall_second + 1e6},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fact);
    EXPECT_FALSE(computable_frequency(*r.line, r.f, k));
    const std::vector<double> f = {r.f, 10e9};
    EngineOptions fixed;
    fixed.density = 1.0;
    const std::vector<core::PointResult> p = sweep(*r.line, f, fixed);
    EXPECT_FALSE(p[0].computed);
    EXPECT_EQ(power_from_port1(p[0]), 0.0);
    EXPECT_EQ(power_from_port3(p[0]), 0.0);
    EXPECT_TRUE(p[1].computed);
    AccuracyOptions options;
    options.tolerance = 1e-2;
    const ConvergedSweep c = sweep_to_accuracy(*r.line, f, options);
    EXPECT_FALSE(c.points[0].computed);
    EXPECT_EQ(power_from_port1(c.points[0]), 0.0);
    EXPECT_TRUE(std::isfinite(c.estimated_error));
    EXPECT_NEAR(power_from_port1(c.points[1]), 1.0, 1e-12);
  }
  EXPECT_TRUE(computable_frequency(line, fc2, k));  // the end of the range is in it
  // A sweep of nothing computable still names its counts.
  const std::vector<double> none = {20e9};
  const ConvergedSweep c = sweep_to_accuracy(line, none, AccuracyOptions{});
  EXPECT_EQ(c.counts.section_modes.size(), line.b.size());
  EXPECT_GT(c.density, 0.0);
}

TEST(ConvergedInput, SaysWhatToFix) {
  struct Row {
    const char* fact;
    void (*change)(core::LineGeometry&, EngineOptions&);
    core::ErrorCode code;
    const char* item;
    const char* words;
  };
  const Row rows[] = {
      {"section taller than t", [](core::LineGeometry& l, EngineOptions&) { l.b[2] = l.t * 1.01; },
       core::ErrorCode::invalid_argument, "b[2]", "height b3 = "},
      {"negative length", [](core::LineGeometry& l, EngineOptions&) { l.l[1] = -1e-3; },
       core::ErrorCode::invalid_argument, "l[1]", "length l2 = -1 mm must be finite and not negative"},
      {"zero width", [](core::LineGeometry& l, EngineOptions&) { l.h[0] = 0.0; }, core::ErrorCode::invalid_argument,
       "h[0]", "branch width h1 = 0 mm must be finite and positive"},
      {"no width", [](core::LineGeometry& l, EngineOptions&) { l.a = std::nan(""); },
       core::ErrorCode::invalid_argument, "a", "finite"},
      {"zero density", [](core::LineGeometry&, EngineOptions& o) { o.density = 0.0; },
       core::ErrorCode::invalid_argument, "density", "positive"},
      {"counts for too few sections",
       [](core::LineGeometry&, EngineOptions& o) { o.fixed_counts = ModeCounts{{3, 3}, 5}; },
       core::ErrorCode::invalid_argument, "fixed_counts", "one count per line section"},
      {"a count far too large",
       [](core::LineGeometry&, EngineOptions& o) { o.fixed_counts = ModeCounts{{3, 3, 3, 3}, 1000000}; },
       core::ErrorCode::limit_exceeded, "fixed_counts", "modes in one guide"},
      {"a density far too large", [](core::LineGeometry&, EngineOptions& o) { o.density = 1e9; },
       core::ErrorCode::limit_exceeded, "density", "modes in one guide"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fact);
    core::LineGeometry line = core::unfold(three_branch());
    EngineOptions options;
    r.change(line, options);
    const core::Status s = check(line, options);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().code, r.code);
    EXPECT_EQ(s.error().item, r.item);
    EXPECT_NE(s.error().message.find(r.words), std::string::npos) << s.error().message;
  }
  EXPECT_TRUE(check(core::unfold(three_branch()), EngineOptions{}).has_value());
}

// A pool kept across sweeps gives the results of workers started per call; a cancellation
// requested before the sweep leaves every point not computed and says so.
TEST(ConvergedSweep, TakesTheCallersPoolAndStopsWhenCancelled) {
  const core::LineGeometry line = core::unfold(three_branch());
  const std::vector<double> f = {8.5e9, 9.5e9, 10.5e9, 11.5e9};
  AccuracyOptions options;
  options.tolerance = 1e-3;
  core::WorkerPool pool(3);
  const ConvergedSweep own = sweep_to_accuracy(line, f, options);
  const ConvergedSweep pooled = sweep_to_accuracy(line, f, options, &pool);
  ASSERT_EQ(pooled.points.size(), f.size());
  for (std::size_t i = 0; i < f.size(); ++i) EXPECT_EQ(largest_difference(own.points[i], pooled.points[i]), 0.0);
  EXPECT_FALSE(pooled.cancelled);

  core::Cancellation stop;
  stop.request();
  const ConvergedSweep stopped = sweep_to_accuracy(line, f, options, &pool, &stop);
  EXPECT_TRUE(stopped.cancelled);
  EXPECT_FALSE(stopped.reached);
  ASSERT_EQ(stopped.points.size(), f.size());
  for (const core::PointResult& p : stopped.points) EXPECT_FALSE(p.computed);
  EngineOptions fixed;
  for (const core::PointResult& p : sweep(line, f, fixed, 1, &pool, &stop)) EXPECT_FALSE(p.computed);
}

}  // namespace
}  // namespace velmor::converged::testing
