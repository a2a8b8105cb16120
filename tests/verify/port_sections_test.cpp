// The port sections on lossy walls. From the outermost junctions to the ports each wave travels a
// plain guide of its port's height, so between the ports S_ij is S_ij between the junctions times
// exp(-gamma_i L_i - gamma_j L_j): the insertion loss grows by 20 log10(e) (alpha_1 L_1 + alpha_3 L_3)
// dB and the phase by (beta_1 L_1 + beta_3 L_3), with the closed forms of TE10 in an a x b guide
// on a smooth wall of surface resistance Rs,
//     alpha = Rs (1 + 2 (b / a) (fc / f)^2) / (eta b sqrt(1 - (fc / f)^2)),   beta = beta0 + alpha
// (the surface reactance of a smooth metal equals its resistance). Both methods carry it alike.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>

#include "coupler/converged/converged.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/fem/fem_solver.hpp"
#include "coupler/output/reference_plane.hpp"

namespace {

using namespace velmor;
using output::ReferencePlane;

constexpr double C0 = 299792458.0;
constexpr double MU0 = 4e-7 * std::numbers::pi;

core::WallLoss gold() {
  core::WallLoss w;
  w.metal = "gold";
  w.conductivity = 4.1e7;
  return w;
}

struct Te10 {
  double alpha, beta;  // 1/m
};

Te10 closed_form(double f, double a, double b, double sigma) {
  const double rs = std::sqrt(std::numbers::pi * f * MU0 / sigma);
  const double eta = MU0 * C0;
  const double fc = C0 / (2.0 * a);
  const double r2 = (fc / f) * (fc / f);
  const double alpha = rs * (1.0 + 2.0 * (b / a) * r2) / (eta * b * std::sqrt(1.0 - r2));
  const double beta0 = 2.0 * std::numbers::pi * f / C0 * std::sqrt(1.0 - r2);
  return {alpha, beta0 + alpha};
}

double db(std::complex<double> s) { return -20.0 * std::log10(std::abs(s)); }

// S13, S11 and S33 between the ports against those between the junctions and at a plane 1 mm
// beyond them, for a point whose port-1 guide is b1 high with a section L1 long and whose
// port-3 guide is b3 high, L3 long.
void expect_port_sections(const core::PointResult& p, double a, double b1, double l1, double b3, double l3,
                          const std::string& what) {
  ASSERT_TRUE(p.computed) << what;
  const Te10 one = closed_form(p.f_hz, a, b1, gold().conductivity);
  const Te10 three = closed_form(p.f_hz, a, b3, gold().conductivity);
  const output::PortGuide guide{a, C0};
  const output::Matrix4 j = output::referred_matrix(p, {ReferencePlane::Kind::junctions, 0.0}, guide);
  const output::Matrix4 ports = output::referred_matrix(p, {ReferencePlane::Kind::ports, 0.0}, guide);
  const double d = 1e-3;
  const output::Matrix4 beyond = output::referred_matrix(p, {ReferencePlane::Kind::distance, d}, guide);
  const double neper_db = 20.0 / std::log(10.0);
  // The closed forms are first order in Rs: alpha is off by its own alpha / beta0 (below 4e-4
  // here), beta by less.
  struct Entry {
    int i, k;
    double alpha_l, beta_l;  // the closed forms' nepers and radians between the two planes
    const output::Matrix4& at;
  };
  const Entry entries[] = {
      {0, 2, one.alpha * l1 + three.alpha * l3, one.beta * l1 + three.beta * l3, ports},
      {0, 0, 2.0 * one.alpha * l1, 2.0 * one.beta * l1, ports},
      {2, 2, 2.0 * three.alpha * l3, 2.0 * three.beta * l3, ports},
      {0, 3, (one.alpha + three.alpha) * d, (one.beta + three.beta) * d, beyond},
  };
  for (const Entry& e : entries) {
    const double loss = db(e.at[e.i][e.k]) - db(j[e.i][e.k]);
    EXPECT_NEAR(loss, neper_db * e.alpha_l, 1e-3 * neper_db * e.alpha_l) << what << " S" << e.i + 1 << e.k + 1;
    const double turn = -std::arg(e.at[e.i][e.k] / j[e.i][e.k]);
    EXPECT_NEAR(std::remainder(turn - e.beta_l, 2.0 * std::numbers::pi), 0.0, 1e-4 * e.alpha_l)
        << what << " S" << e.i + 1 << e.k + 1;
  }
}

core::Geometry wr10_five_branch() {
  return {5, 2.54e-3, 1.5725e-3, {1.27e-3, 1.27e-3, 1.27e-3}, {2e-3, 0.542e-3, 0.424e-3}, {0.332e-3, 0.544e-3, 0.598e-3}};
}

TEST(PortSections, BothMethodsCarryTheLossOfThePortGuides) {
  const core::Geometry g = wr10_five_branch();
  converged::EngineOptions options;
  options.wall_loss = gold();
  const converged::LineAnalysis analysis(core::unfold(g), options);
  converged::Workspace ws;
  fem::FemOptions fem_options;
  fem_options.mesh.density = 2.0;
  fem_options.wall_loss = gold();
  const fem::FemCoupler fem(g, fem_options);
  for (double f : {80e9, 110e9}) {
    expect_port_sections(analysis.compute(f, ws), g.a, g.b[0], g.l[0], g.b[0], g.l[0], "converged");
    const core::Expected<fem::FemPoint> q = fem.point(f);
    ASSERT_TRUE(q) << q.error().message;
    expect_port_sections(q->result, g.a, g.b[0], g.l[0], g.b[0], g.l[0], "finite elements");
  }
}

// A line whose two port guides differ (a machined part): each side's section by its own guide.
TEST(PortSections, EachSideOfAnUnequalLineByItsOwnGuide) {
  core::LineGeometry line = core::unfold(wr10_five_branch());
  line.b.back() = 1.0e-3;
  line.l.back() = 3.5e-3;
  converged::EngineOptions options;
  options.wall_loss = gold();
  const converged::LineAnalysis analysis(line, options);
  converged::Workspace ws;
  expect_port_sections(analysis.compute(95e9, ws), line.a, line.b.front(), line.l.front(), line.b.back(),
                       line.l.back(), "unequal line");
}

}  // namespace
