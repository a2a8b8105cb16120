// The ideal line model against circuit facts: losslessness, reciprocity, the classical
// 3-branch coupler derived by hand, and a plain line when the branches vanish.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "coupler/design/ideal_line.hpp"
#include "coupler/design/synthesis.hpp"

namespace velmor::design {
namespace {

constexpr double pi = std::numbers::pi;

double power_sum(const core::PointResult& p) {
  double s = 0.0;
  for (const auto& v : p.s1) s += std::norm(v);
  return s;
}

TEST(IdealLine, LosslessAndSymmetricForUnequalElements) {
  const std::vector<LineElement> branches = {{0.3, 1.4}, {0.8, 1.7}, {0.3, 1.4}};
  const std::vector<LineElement> sections = {{1.2, 1.5}, {1.2, 1.5}};
  const core::PointResult p = equivalent_line_point(branches, sections);
  EXPECT_NEAR(power_sum(p), 1.0, 1e-12);
  // symmetric about S2: the far port reflects as the near one
  EXPECT_NEAR(std::abs(p.s3[0] - p.s1[0]), 0.0, 1e-12);
  EXPECT_NEAR(std::abs(p.s3[1] - p.s1[1]), 0.0, 1e-12);
}

TEST(IdealLine, LosslessForAnAsymmetricLine) {
  const std::vector<LineElement> branches = {{0.2, 1.3}, {0.9, 1.8}};
  const std::vector<LineElement> sections = {{0.7, 1.1}};
  const core::PointResult p = equivalent_line_point(branches, sections);
  EXPECT_NEAR(power_sum(p), 1.0, 1e-12);
  // port 3 sees the same transmissions: |S33|^2 + |S34|^2 = |S11|^2 + |S12|^2
  EXPECT_NEAR(std::norm(p.s3[0]) + std::norm(p.s3[1]), std::norm(p.s1[0]) + std::norm(p.s1[1]), 1e-12);
}

TEST(IdealLine, VanishingBranchesLeaveAPlainMatchedLine) {
  const std::vector<LineElement> branches = {{1e-9, 1.5}, {1e-9, 1.5}};
  const std::vector<LineElement> sections = {{1.0, 0.7}};
  const core::PointResult p = equivalent_line_point(branches, sections);
  EXPECT_NEAR(std::abs(p.s1[0]), 0.0, 1e-8);
  EXPECT_NEAR(std::abs(p.s1[2]), 1.0, 1e-8);
  EXPECT_NEAR(std::arg(p.s1[2]), -0.7, 1e-8);  // e^{-j theta} of the section
}

// Worked by hand with chain matrices at the centre frequency: with the main line at the port's
// impedance, the outer branches sqrt(2) - 1 and the centre branch 1 / sqrt(2) match, isolate and
// split the power equally, with the outputs in quadrature.
TEST(IdealLine, ClassicalThreeBranchQuadratureCoupler) {
  const Prototype p{3, {std::sqrt(2.0) - 1.0, 1.0 / std::sqrt(2.0)}, {1.0}};
  const core::PointResult r = prototype_point(p, pi / 2.0);
  EXPECT_NEAR(std::abs(r.s1[0]), 0.0, 1e-12);
  EXPECT_NEAR(std::abs(r.s1[1]), 0.0, 1e-12);
  EXPECT_NEAR(std::norm(r.s1[2]), 0.5, 1e-12);
  EXPECT_NEAR(std::norm(r.s1[3]), 0.5, 1e-12);
  EXPECT_NEAR(std::fabs(std::remainder(std::arg(r.s1[2] / r.s1[3]), 2.0 * pi)), pi / 2.0, 1e-12);
}

TEST(IdealLine, GuideSweepFollowsTheTe10Dispersion) {
  // A line whose branch widths vanish: transmission phase beta * (l + widths / 2) of TE10.
  core::LineGeometry g;
  g.a = 0.02286;
  g.t = 0.012;
  g.b = {0.01016, 0.01016, 0.01016};
  g.l = {0.03, 0.009, 0.03};
  g.h = {1e-12, 1e-12};
  const double f = 10e9;
  const std::vector<double> freqs = {f};
  const core::PointResult p = equivalent_line_sweep(g, freqs).front();
  const double beta = std::sqrt(std::pow(2.0 * pi * f / 299792458.0, 2) - std::pow(pi / g.a, 2));
  EXPECT_NEAR(std::remainder(std::arg(p.s1[2]) + beta * 0.009, 2.0 * pi), 0.0, 1e-6);
  EXPECT_NEAR(p.port_wavelengths, 0.03 * beta / (2.0 * pi), 1e-12);
  EXPECT_DOUBLE_EQ(te10_phase_constant(g.a, 6e9), 0.0);  // below cut-off
}

}  // namespace
}  // namespace velmor::design
