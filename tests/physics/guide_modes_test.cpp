// The closed forms of the guide modes against independent evaluations: direct trigonometry,
// numerical quadrature of the overlap integrals, completeness of the mode sets and the
// two-port of a plain stretch of guide.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "coupler/physics/constants.hpp"
#include "coupler/physics/guide_modes.hpp"

namespace velmor::physics {
namespace {

constexpr double pi = 3.14159265358979323846;

TEST(Constants, SiSetIsConsistentAndLegacySetIsTheSinglePrecisionOne) {
  const Constants si_set = si();
  EXPECT_NEAR(si_set.mu0 * si_set.eps0 * si_set.c * si_set.c, 1.0, 1e-15);
  EXPECT_NEAR(si_set.eps0, 8.8541878128e-12, 1e-20);
  const Constants old = legacy();
  EXPECT_EQ(old.pi, double(3.1415927f));
  EXPECT_EQ(old.mu0, double(1.2566371e-6f));
  EXPECT_EQ(old.eps0, double(8.854e-12f));
  EXPECT_NEAR(old.c, 2.99795616e8, 20.0);
}

// x cot x and tan(x)/x on both sides of s = 0 and across the switch to the series.
TEST(HalfAngleFunctions, MatchDirectTrigonometryForPositiveAndNegativeS) {
  for (double s : {-400.0, -25.0, -1.0, -2e-4, -9e-5, -1e-8, 0.0, 1e-8, 9e-5, 2e-4, 0.5, 2.0, 7.0, 30.0}) {
    SCOPED_TRACE(s);
    double cot_direct = 1.0, tan_direct = 1.0;
    if (s > 0.0) {
      const double x = std::sqrt(s);
      cot_direct = x / std::tan(x);
      tan_direct = std::tan(x) / x;
    } else if (s < 0.0) {
      const double y = std::sqrt(-s);
      cot_direct = y / std::tanh(y);
      tan_direct = std::tanh(y) / y;
    }
    EXPECT_NEAR(x_cot_x(s), cot_direct, 1e-14 * std::max(1.0, std::abs(cot_direct)));
    EXPECT_NEAR(tan_x_over_x(s), tan_direct, 1e-14 * std::max(1.0, std::abs(tan_direct)));
  }
}

TEST(HalfAngleFunctions, NeverOverflowFarBelowCutOffAndNeverVanishTogether) {
  for (double s : {-1e6, -1e12, 2.4674011002723395 /* (pi/2)^2 */, pi * pi}) {
    const HalfAnglePair p = half_angle_pair(s);
    EXPECT_TRUE(std::isfinite(p.cos_part) && std::isfinite(p.sin_part)) << s;
    EXPECT_GT(std::abs(p.cos_part) + std::abs(p.sin_part), 0.1) << s;
  }
}

// Simpson's rule of the overlap of the two normalised mode functions over 0 <= y <= b.
double overlap_by_quadrature(double b, double t, Wall wall, int p, int q) {
  const int n = 4000;
  const double nu = region_order(wall, q);
  const double ep = p == 0 ? 1.0 : 2.0;
  const double eq = (wall == Wall::electric && q == 0) ? 1.0 : 2.0;
  auto f = [&](double y) {
    return std::sqrt(ep / b) * std::cos(p * pi * y / b) * std::sqrt(eq / t) * std::cos(nu * pi * y / t);
  };
  double sum = f(0.0) + f(b);
  for (int i = 1; i < n; ++i) sum += f(b * i / n) * (i % 2 ? 4.0 : 2.0);
  return sum * b / (3.0 * n);
}

TEST(StepOverlap, MatchesQuadratureForBothWallsIncludingCoincidentAndNearCoincidentOrders) {
  struct Row {
    const char* fact;
    double b, t;
    int p, q;
  };
  const Row rows[] = {
      {"both constant", 0.006, 0.01, 0, 0},
      {"constant section mode", 0.006, 0.01, 0, 3},
      {"constant region mode is orthogonal to a cosine", 0.006, 0.01, 2, 0},
      {"general", 0.007, 0.009925, 3, 5},
      {"coincident electric: p/b = q/t", 0.005, 0.01, 1, 2},
      {"nearly coincident electric", 0.005, 0.0100000001, 1, 2},
      {"coincident magnetic: p/b = (q+1/2)/t", 0.004, 0.006, 2, 2},
      {"nearly coincident magnetic", 0.004, 0.0060001, 2, 2},
      {"high orders", 0.0096, 0.0142, 30, 44},
  };
  for (const Row& r : rows) {
    for (Wall wall : {Wall::electric, Wall::magnetic}) {
      SCOPED_TRACE(::testing::Message() << r.fact << (wall == Wall::electric ? " electric" : " magnetic"));
      EXPECT_NEAR(step_overlap(r.b, r.t, wall, r.p, r.q), overlap_by_quadrature(r.b, r.t, wall, r.p, r.q), 1e-9);
    }
  }
  EXPECT_DOUBLE_EQ(step_overlap(0.005, 0.01, Wall::electric, 1, 2), std::sqrt(0.5));
}

// The region modes are complete on 0 <= y <= t and the section mode vanishes beyond b, so the
// sum of the squared overlaps tends to one (slowly: the tail falls like 1/Q).
TEST(StepOverlap, SquaredOverlapsSumToOneForBothWalls) {
  for (Wall wall : {Wall::electric, Wall::magnetic}) {
    for (int p : {0, 1, 4}) {
      double sum = 0.0;
      for (int q = 0; q < 20000; ++q) sum += std::pow(step_overlap(0.006, 0.0099, wall, p, q), 2);
      EXPECT_NEAR(sum, 1.0, 2e-4) << p;
    }
  }
}

TEST(ModalAdmittance, FundamentalIsTeAndHigherModesCombineTeAndTm) {
  const Constants k = si();
  const double a = 0.02286, b = 0.01016, f = 10e9;
  const double omega = 2.0 * pi * f;
  const double k0 = omega / k.c;
  const double beta0 = std::sqrt(k0 * k0 - std::pow(pi / a, 2));
  EXPECT_NEAR(modal_admittance(f, a, b, 0, k).real(), beta0 / (omega * k.mu0), 1e-15);
  EXPECT_EQ(modal_admittance(f, a, b, 0, k).imag(), 0.0);
  // Mode 2 is below cut-off: beta = j alpha, Y = (X j alpha/(omega mu0) - K j omega eps0/alpha)/(X+K).
  const double alpha = std::sqrt(std::pow(pi / a, 2) + std::pow(2 * pi / b, 2) - k0 * k0);
  const double x = 1 / (a * a), kk = std::pow(2 / b, 2);
  const double expected = (x * alpha / (omega * k.mu0) - kk * omega * k.eps0 / alpha) / (x + kk);
  EXPECT_NEAR(modal_admittance(f, a, b, 2, k).imag(), expected, 1e-15);
  EXPECT_EQ(modal_admittance(f, a, b, 2, k).real(), 0.0);
  EXPECT_NEAR(cutoff_frequency(a, b, 0, k), k.c / (2 * a), 1e-3);
}

// The even and odd parts of a stretch of guide against the two-port of a transmission line:
// Y11 = j Y cot(beta L), Y12 = -j Y csc(beta L) in this time convention.
TEST(StretchParts, AreTheEvenAndOddAdmittancesOfAPlainStretch) {
  const Constants k = si();
  const double a = 0.02286, h = 0.015, length = 0.004;
  for (double nu : {0.0, 0.5, 1.0, 2.5}) {
    for (double f : {8.0e9, 10.0e9, 12.0e9}) {
      const double beta2 = beta_squared(f, a, h, nu, k);
      const double u = admittance_numerator(f, a, h, nu, beta2, k);
      const std::complex<double> beta = propagation_constant(beta2);
      const std::complex<double> y = u / beta;
      const std::complex<double> j{0.0, 1.0};
      const std::complex<double> y11 = j * y / std::tan(beta * length);
      const std::complex<double> y12 = -j * y / std::sin(beta * length);
      const StretchParts parts = stretch_parts(u, beta2, length);
      const std::complex<double> ye = j * parts.even.numerator / parts.even.denominator;
      const std::complex<double> yo = j * parts.odd.numerator / parts.odd.denominator;
      SCOPED_TRACE(::testing::Message() << "nu " << nu << " at " << f);
      EXPECT_NEAR(std::abs(ye - (y11 + y12)), 0.0, 1e-12 * std::abs(y11));
      EXPECT_NEAR(std::abs(yo - (y11 - y12)), 0.0, 1e-12 * std::abs(y11));
    }
  }
}

TEST(StretchParts, OddPartIsAShortAtCutOffAndForAZeroLength) {
  const Constants k = si();
  const double a = 0.02286, t = 0.009925;
  // At cut-off beta^2 = 0: the TM part of Y cot(theta/2) has its pole, the even part is finite.
  const double u = admittance_numerator(10e9, a, t, 0.5, 0.0, k);
  const StretchParts at_cutoff = stretch_parts(u, 0.0, 0.003);
  EXPECT_EQ(at_cutoff.odd.denominator, 0.0);
  EXPECT_NE(at_cutoff.odd.numerator, 0.0);
  EXPECT_TRUE(std::isfinite(at_cutoff.even.numerator / at_cutoff.even.denominator));
  const StretchParts zero_length = stretch_parts(u, 1000.0, 0.0);
  EXPECT_EQ(zero_length.odd.denominator, 0.0);
  EXPECT_EQ(zero_length.even.numerator, 0.0);
}

}  // namespace
}  // namespace velmor::physics
