// The wall-loss model against independent calculations: the textbook TE10 attenuation, the
// wall currents of a mode's field integrated numerically, the field in a plated wall integrated
// through its layers, and the limits of the roughness factors.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <functional>

#include "coupler/physics/conductor.hpp"
#include "coupler/physics/guide_modes.hpp"

namespace velmor::physics {
namespace {

using cd = std::complex<double>;
constexpr double pi = 3.14159265358979323846;
const Constants k = si();

// Composite Simpson's rule over [lo, hi] with n (even) intervals.
template <class F>
double simpson(F f, double lo, double hi, int n = 400) {
  const double step = (hi - lo) / n;
  double sum = f(lo) + f(hi);
  for (int i = 1; i < n; ++i) sum += (i % 2 ? 4.0 : 2.0) * f(lo + i * step);
  return sum * step / 3.0;
}

// Attenuation of the mode E_y = sin(pi x / a) cos(kappa y) exp(j beta z) from its field alone:
// E_z from the vanishing divergence, H = curl E / (j omega mu0) by central differences, the
// power lost (Rs/2) |H_tangential|^2 integrated over the walls and the power carried over the
// cross-section, alpha = P_lost / (2 P).
double attenuation_from_wall_currents(double f, double a, double h, double nu, bool top_metal, double rs) {
  const double kappa = nu * pi / h, kx = pi / a;
  const double omega = 2 * pi * f;
  const double beta = std::sqrt(beta_squared(f, a, h, nu, k));
  const cd j{0, 1};
  const auto ey = [&](double x, double y) { return cd(std::sin(kx * x) * std::cos(kappa * y)); };
  const double d = 1e-4 * std::min(a, h);  // truncation (kappa d)^2 and rounding eps / d^2 both below 1e-7
  // div E = dEy/dy + j beta Ez = 0.
  const auto ez = [&](double x, double y) { return -(ey(x, y + d) - ey(x, y - d)) / (2 * d) / (j * beta); };
  // curl E at z = 0 with d/dz = j beta, E_x = 0.
  const auto h_field = [&](double x, double y) {
    const cd hx = ((ez(x, y + d) - ez(x, y - d)) / (2 * d) - j * beta * ey(x, y)) / (j * omega * k.mu0);
    const cd hy = (-(ez(x + d, y) - ez(x - d, y)) / (2 * d)) / (j * omega * k.mu0);
    const cd hz = ((ey(x + d, y) - ey(x - d, y)) / (2 * d)) / (j * omega * k.mu0);
    return std::array<cd, 3>{hx, hy, hz};
  };
  const auto side = [&](double x) {
    return simpson([&](double y) {
      const auto hv = h_field(x, y);
      return std::norm(hv[1]) + std::norm(hv[2]);
    }, 0, h);
  };
  const auto broad = [&](double y) {
    return simpson([&](double x) {
      const auto hv = h_field(x, y);
      return std::norm(hv[0]) + std::norm(hv[2]);
    }, 0, a);
  };
  double walls = side(0.0) + side(a) + broad(0.0);
  if (top_metal) walls += broad(h);
  const double lost = 0.5 * rs * walls;
  const double carried = 0.5 * simpson([&](double y) {
    return simpson([&](double x) { return -std::real(ey(x, y) * std::conj(h_field(x, y)[0])); }, 0, a, 100);
  }, 0, h, 100);
  return lost / (2 * carried);
}

TEST(ConductorLoss, Te10AttenuationIsTheTextbookFormula) {
  // alpha = Rs (2 b pi^2 + a^3 k^2) / (a^3 b beta k eta) for a guide a x b.
  const double a = 2.54e-3, b = 1.27e-3, f = 94e9;
  const double rs = surface_resistance(f, 4.098e7, k);
  const double k0 = 2 * pi * f / k.c, eta = std::sqrt(k.mu0 / k.eps0);
  const double beta = std::sqrt(k0 * k0 - (pi / a) * (pi / a));
  const double expected = rs * (2 * b * pi * pi + a * a * a * k0 * k0) / (a * a * a * b * beta * k0 * eta);
  EXPECT_NEAR(attenuation(f, a, b, 0, TopWall::metal, rs, k) / expected, 1.0, 1e-13);
}

// TE10, a higher mode of a closed section and a half-order mode of a branch region open at the
// plane of symmetry, each against the integral of its own wall currents.
TEST(ConductorLoss, ClosedFormMatchesIntegratedWallCurrents) {
  struct Case {
    double a, h, nu;
    bool top_metal;
    double f;
  };
  for (const Case& c : {Case{2.54e-3, 1.27e-3, 0.0, true, 94e9}, Case{22.86e-3, 30e-3, 2.0, true, 12e9},
                        Case{22.86e-3, 40e-3, 1.5, false, 11e9}, Case{2.54e-3, 2.0e-3, 1.0, false, 110e9}}) {
    SCOPED_TRACE(c.nu);
    ASSERT_GT(beta_squared(c.f, c.a, c.h, c.nu, k), 0.0);
    const double rs = surface_resistance(c.f, 5.813e7, k);
    const double closed = attenuation(c.f, c.a, c.h, c.nu, c.top_metal ? TopWall::metal : TopWall::open, rs, k);
    const double integrated = attenuation_from_wall_currents(c.f, c.a, c.h, c.nu, c.top_metal, rs);
    EXPECT_NEAR(closed / integrated, 1.0, 1e-6);
  }
}

// The lossy beta^2 gives beta0 + (1 + j) alpha to first order above cut-off, and below it a wave
// that still decays, with nearly the lossless rate.
TEST(ConductorLoss, LossyPropagationConstantAboveAndBelowCutOff) {
  core::WallLoss copper;
  copper.conductivity = 5.813e7;
  const double a = 22.86e-3, b = 10.16e-3, f = 10e9;
  const cd zs = surface_impedance(f, copper, k);
  const cd beta = decaying_root(lossy_beta_squared(f, a, b, 0, TopWall::metal, zs, k));
  const double alpha = attenuation(f, a, b, 0, TopWall::metal, zs.real(), k);
  const double beta0 = std::sqrt(beta_squared(f, a, b, 0, k));
  EXPECT_NEAR(beta.imag() / alpha, 1.0, 1e-4);
  EXPECT_NEAR((beta.real() - beta0) / alpha, 1.0, 1e-4);
  const cd below = decaying_root(lossy_beta_squared(f, a, b, 1, TopWall::metal, zs, k));
  const double q = std::sqrt(-beta_squared(f, a, b, 1, k));
  EXPECT_NEAR(below.imag() / q, 1.0, 1e-4);
  EXPECT_GT(std::abs(below.real()), 0.0);
}

TEST(ConductorLoss, RoughnessFactorsAtTheirLimits) {
  const double delta = 0.3e-6;
  for (auto model : {core::RoughnessModel::groiss, core::RoughnessModel::hammerstad}) {
    EXPECT_EQ(roughness_factor(model, delta, 0.0), 1.0);
    EXPECT_NEAR(roughness_factor(model, delta, 1e-3), 2.0, 1e-6);
    EXPECT_NEAR(roughness_factor(model, delta, 1e-12), 1.0, 1e-6);
  }
  EXPECT_NEAR(roughness_factor(core::RoughnessModel::groiss, delta, 0.5 * delta), 1.0 + std::exp(-1.0), 1e-15);
  EXPECT_NEAR(roughness_factor(core::RoughnessModel::hammerstad, delta, delta), 1.0 + 2.0 / pi * std::atan(1.4), 1e-15);
}

// Surface impedance of a plated wall from the diffusion equation H'' = j omega mu0 sigma H
// integrated through the layer (RK4) from the decaying field of the block below it.
cd plated_impedance_by_integration(double f, double s1, double s2, double d) {
  const cd j{0, 1};
  const double omega = 2 * pi * f;
  const cd g1sq = j * omega * k.mu0 * s1;
  const cd g2 = std::sqrt(j * omega * k.mu0 * s2);
  // Depth z into the metal; E = -H'/sigma, continuous at z = d.
  cd hv = 1.0, dh = -s1 * g2 / s2;
  const int n = 20000;
  const double step = -d / n;  // from z = d up to the surface
  for (int i = 0; i < n; ++i) {
    const auto rhs = [&](cd hh, cd dd) { return std::array<cd, 2>{dd, g1sq * hh}; };
    const auto k1 = rhs(hv, dh);
    const auto k2 = rhs(hv + 0.5 * step * k1[0], dh + 0.5 * step * k1[1]);
    const auto k3 = rhs(hv + 0.5 * step * k2[0], dh + 0.5 * step * k2[1]);
    const auto k4 = rhs(hv + step * k3[0], dh + step * k3[1]);
    hv += step / 6 * (k1[0] + 2. * k2[0] + 2. * k3[0] + k4[0]);
    dh += step / 6 * (k1[1] + 2. * k2[1] + 2. * k3[1] + k4[1]);
  }
  return -dh / (s1 * hv);
}

TEST(ConductorLoss, PlatedWallImpedance) {
  const double f = 100e9, gold = 4.098e7, aluminium = 3.816e7;
  core::WallLoss block;
  block.conductivity = aluminium;
  const cd bare = surface_impedance(f, block, k);
  EXPECT_NEAR(bare.real(), surface_resistance(f, aluminium, k), 1e-15);
  EXPECT_NEAR(bare.imag(), bare.real(), 1e-15);
  const double delta_gold = skin_depth(f, gold, k);
  for (double d : {0.1 * delta_gold, delta_gold, 3 * delta_gold}) {
    SCOPED_TRACE(d / delta_gold);
    block.plating = core::Plating{"gold", gold, d};
    const cd zs = surface_impedance(f, block, k);
    const cd integrated = plated_impedance_by_integration(f, gold, aluminium, d);
    EXPECT_NEAR(std::abs(zs / integrated - 1.0), 0.0, 1e-9);
  }
  // Thick gold is gold.
  block.plating = core::Plating{"gold", gold, 30 * delta_gold};
  EXPECT_NEAR(std::abs(surface_impedance(f, block, k) / (cd(1, 1) * surface_resistance(f, gold, k)) - 1.0), 0.0, 1e-12);
}

TEST(ConductorLoss, MetalsPlatingsAndTheirErrors) {
  EXPECT_EQ(metal_conductivity("Gold", "--metal").value(), 4.098e7);
  EXPECT_EQ(metal_conductivity("aluminum", "--metal").value(), 3.816e7);
  const auto unknown = metal_conductivity("unobtainium", "--metal");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().item, "--metal");
  for (const Metal& m : metals()) EXPECT_NE(unknown.error().message.find(std::string(m.name)), std::string::npos);
  const auto p = parse_plating("gold:0.003", "--plating");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->metal, "gold");
  EXPECT_NEAR(p->thickness_m, 3e-6, 1e-18);
  for (const char* bad : {"gold", "gold:", "gold:x", "gold:-1", "gold:nan", "gold:inf", "lead:0.1", "gold:0"}) {
    SCOPED_TRACE(bad);
    const auto r = parse_plating(bad, "--plating");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().item, "--plating");
  }
  core::WallLoss loss;
  loss.conductivity = -1;
  EXPECT_EQ(check_wall_loss(loss).error().item, "--conductivity");
  loss.conductivity = 1e7;
  loss.roughness_m = std::nan("");
  EXPECT_EQ(check_wall_loss(loss).error().item, "--roughness");
}

}  // namespace
}  // namespace velmor::physics
