// The converged engine on lossy walls: perfect conductors are its limit, every point is passive
// (no power is created at any port), the power lost follows the surface resistance, and the loss
// of the wall through which the TE10 wave runs is the closed form's.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <vector>

#include "coupler/converged/converged.hpp"
#include "coupler/physics/conductor.hpp"
#include "coupler/physics/guide_modes.hpp"
#include "tests/converged/test_lines.hpp"

namespace velmor::converged::testing {
namespace {

std::vector<double> grid(double f1, double f2, int points) {
  std::vector<double> f;
  for (int i = 0; i < points; ++i) f.push_back(f1 + (f2 - f1) * i / (points - 1));
  return f;
}

EngineOptions with_walls(double sigma, double density = 1.5, bool faces = false) {
  EngineOptions o;
  o.density = density;
  o.lossy_faces = faces;
  core::WallLoss loss;
  loss.conductivity = sigma;
  o.wall_loss = loss;
  return o;
}

struct Line {
  const char* name;
  core::LineGeometry line;
  double f1, f2;
};

std::vector<Line> lines() {
  return {{"four branches", core::unfold(four_branch()), 9.5e9, 10.5e9},
          {"uneven line", uneven_line(), 8.2e9, 12.4e9},
          {"WR-10 five branches", core::unfold(wr10_five_branch()), 80e9, 116e9}};
}

// Walls of an absurd conductivity are perfect conductors: the complex path (every cell through
// the bordered LU, no mirror halves) gives the lossless engine's network, with the faces across
// the line lossy or not.
TEST(WallLoss, PerfectConductorsAreTheLimit) {
  for (const bool faces : {false, true}) {
    for (const Line& c : lines()) {
      const std::vector<double> f = grid(c.f1, c.f2, 7);
      EngineOptions lossless;
      lossless.density = 1.5;
      const auto ideal = sweep(c.line, f, lossless);
      const auto near_ideal = sweep(c.line, f, with_walls(1e40, 1.5, faces));
      for (std::size_t i = 0; i < f.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << c.name << " at " << f[i] << (faces ? ", faces lossy" : ""));
        EXPECT_LT(largest_difference(ideal[i], near_ideal[i]), 1e-10);
      }
    }
  }
}

// Passive: I - S^H S is positive semi-definite for the coupler's 4 x 4 matrix at every point,
// the singular frequency and a region cut-off included; the loss is small but not zero. The
// same with the faces across the line lossy, which only add to the loss.
TEST(WallLoss, EveryPointIsPassive) {
  const physics::Constants k = physics::si();
  for (const bool faces : {false, true}) {
    for (const Line& c : lines()) {
      std::vector<double> f = grid(c.f1, c.f2, 15);
      for (double x : {physics::cutoff_frequency(c.line.a, c.line.t, 0.5, k),
                       physics::cutoff_frequency(c.line.a, c.line.t, 1.0, k)}) {
        if (x > c.f1 && x < c.f2) f.push_back(x);
      }
      const auto r = sweep(c.line, f, with_walls(2.564e7, 1.5, faces));
      const auto without = sweep(c.line, f, with_walls(2.564e7));
      for (std::size_t i = 0; i < f.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << c.name << " at " << f[i] << (faces ? ", faces lossy" : ""));
        ASSERT_TRUE(r[i].computed);
        const auto full = core::full_matrix(r[i]);
        Eigen::Matrix4cd s;
        for (int m = 0; m < 4; ++m)
          for (int n = 0; n < 4; ++n) s(m, n) = full[m][n];
        const Eigen::Matrix4cd margin = Eigen::Matrix4cd::Identity() - s.adjoint() * s;
        const Eigen::SelfAdjointEigenSolver<Eigen::Matrix4cd> eig(margin);
        EXPECT_GT(eig.eigenvalues().minCoeff(), 0.0);
        const double lost = core::dissipated_power(r[i]);
        EXPECT_GT(lost, 1e-5);
        EXPECT_LT(lost, 0.05);
        if (faces) {
          EXPECT_GT(lost, core::dissipated_power(without[i]));
        }
      }
    }
  }
}

// To first order the power lost goes as the surface resistance, 1 / sqrt(sigma).
TEST(WallLoss, LossFollowsTheSurfaceResistance) {
  for (const bool faces : {false, true}) {
    for (const Line& c : lines()) {
      const std::vector<double> f = grid(c.f1, c.f2, 3);
      const auto brass = sweep(c.line, f, with_walls(2.564e7, 1.5, faces));
      const auto four_times = sweep(c.line, f, with_walls(4 * 2.564e7, 1.5, faces));
      for (std::size_t i = 0; i < f.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << c.name << " at " << f[i]);
        EXPECT_NEAR(core::dissipated_power(brass[i]) / core::dissipated_power(four_times[i]), 2.0, 0.02);
      }
    }
  }
}

// A line whose every section and branch region is nearly the port guide (b = t, branches of a
// hair's width) is a plain guide of height t between the outermost junctions: its transmission
// falls as exp(-alpha L) with the TE10 closed form over the inner sections' length, apart from
// the region modes' share over the branches' widths.
TEST(WallLoss, PlainGuideLosesTheClosedFormsPower) {
  core::LineGeometry line;
  line.a = 22.86e-3;
  line.t = 10.16e-3;
  line.b = {line.t, line.t, line.t};
  line.l = {0.0, 0.2, 0.0};
  line.h = {1e-6, 1e-6};
  const double f = 10e9, sigma = 5.813e7;
  const auto r = sweep(line, std::vector<double>{f}, with_walls(sigma, 1.0));
  const physics::Constants k = physics::si();
  const double alpha = physics::attenuation(f, line.a, line.t, 0.0, physics::TopWall::metal,
                                            physics::surface_resistance(f, sigma, k), k);
  const double through = std::norm(r[0].s1[2]) + std::norm(r[0].s1[3]);
  EXPECT_NEAR(-std::log(through) / (2.0 * alpha * 0.2), 1.0, 1e-3);
}

// Asking for perfect faces on the walls is the faces' switch off: the same network bit for bit,
// and less loss than with every wall lossy.
TEST(WallLoss, PerfectFacesLeaveOutTheFacesLoss) {
  const core::LineGeometry line = core::unfold(wr10_five_branch());
  const std::vector<double> f = grid(80e9, 116e9, 3);
  EngineOptions perfect_faces = with_walls(4.1e7, 1.5, true);
  perfect_faces.wall_loss->perfect_faces = true;
  const auto asked = sweep(line, f, perfect_faces);
  const auto off = sweep(line, f, with_walls(4.1e7, 1.5, false));
  const auto on = sweep(line, f, with_walls(4.1e7, 1.5, true));
  for (std::size_t i = 0; i < f.size(); ++i) {
    EXPECT_EQ(largest_difference(asked[i], off[i]), 0.0) << f[i];
    EXPECT_LT(core::dissipated_power(asked[i]), core::dissipated_power(on[i])) << f[i];
  }
}

// The ladder on lossy walls: the lossless S of the edge-conditioned expansion and the walls'
// correction from the modal ladder at the same counts. Every point is passive, a region mode's
// cut-off included, and away from those cut-offs the correction, S less the lossless S, is first
// order in the surface impedance: four times the conductivity gives half the correction, entry
// by entry, to 0.07 ... 0.2 % (the modal ladder's lossless error, of 1e-4 at these counts, would
// stay as it is: 2.5 %). At a cut-off itself the region mode's propagation constant is the root
// of its loss term and the correction is not linear (0.3 and 0.85 of it there). The tolerance is
// out of reach, so that both conductivities climb the same rungs to the cap.
TEST(LossyLadder, PassiveWithACorrectionFirstOrderInTheSurfaceImpedance) {
  const physics::Constants k = physics::si();
  struct Case {
    const char* name;
    core::LineGeometry line;
    double f1, f2;
  };
  for (const Case& c : {Case{"WR-10 five branches", core::unfold(wr10_five_branch()), 80e9, 116e9},
                        Case{"four branches", core::unfold(four_branch()), 8.5e9, 11.5e9}}) {
    std::vector<double> f = grid(c.f1, c.f2, 5);
    const std::size_t away_from_cutoffs = f.size();
    for (double x : {physics::cutoff_frequency(c.line.a, c.line.t, 0.5, k),
                     physics::cutoff_frequency(c.line.a, c.line.t, 1.0, k)}) {
      if (x > c.f1 && x < c.f2) f.push_back(x);
    }
    AccuracyOptions lossless;
    lossless.tolerance = 1e-8;
    lossless.threads = 3;
    const ConvergedSweep edge = sweep_to_accuracy(c.line, f, lossless);
    AccuracyOptions lossy = lossless;
    lossy.tolerance = 1e-12;
    lossy.max_density = 10.0;
    core::WallLoss brass;
    brass.conductivity = 1.5e7;
    lossy.wall_loss = brass;
    const ConvergedSweep r = sweep_to_accuracy(c.line, f, lossy);
    lossy.wall_loss->conductivity *= 4.0;
    const ConvergedSweep quarter = sweep_to_accuracy(c.line, f, lossy);
    EXPECT_FALSE(r.reached);
    for (std::size_t i = 0; i < f.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << c.name << " at " << f[i]);
      ASSERT_TRUE(r.points[i].computed);
      const auto full = core::full_matrix(r.points[i]);
      Eigen::Matrix4cd s;
      for (int m = 0; m < 4; ++m)
        for (int n = 0; n < 4; ++n) s(m, n) = full[m][n];
      const Eigen::SelfAdjointEigenSolver<Eigen::Matrix4cd> eig(Eigen::Matrix4cd::Identity() - s.adjoint() * s);
      EXPECT_GT(eig.eigenvalues().minCoeff(), 0.0);
      EXPECT_GT(core::dissipated_power(r.points[i]), 1e-4);
      const auto exact = six(edge.points[i]), at_sigma = six(r.points[i]), at_four = six(quarter.points[i]);
      double correction = 0.0, departure = 0.0;
      for (int e = 0; e < 6; ++e) {
        correction = std::max(correction, std::abs(at_sigma[e] - exact[e]));
        departure = std::max(departure, std::abs((at_sigma[e] - exact[e]) - 2.0 * (at_four[e] - exact[e])));
      }
      if (i < away_from_cutoffs) {
        EXPECT_LT(departure, 5e-3 * correction) << departure / correction;
      }
    }
  }
}

}  // namespace
}  // namespace velmor::converged::testing
