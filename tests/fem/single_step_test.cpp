// One E-plane step, from the port guide up to a taller guide closed by a short or an open end a
// little further on, against an independent double-precision mode matching with many modes.
//
// The mode matching works in H_x (phi): phi and dphi/dz are continuous over the aperture
// 0 < y < b1, and dphi/dz = 0 on the metal of the step face b1 < y < b2. With a, b the forward and
// backward amplitudes of the port-guide modes u_m and c, d those of the taller guide's v_n, and
// C(m, n) = int_0^b1 u_m v_n dy:
//     a + b = C (c + d),   G2 (c - d) = C^T G1 (a - b),   d = R c,
// G the propagation constants, R = +-exp(-2 j G2 L) (short: +, open: -). That leaves
// (I + Z) b = (Z - I) a with Z = C (I + R) [G2 (I - R)]^-1 C^T G1.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include <Eigen/Dense>

#include "coupler/fem/fem_solver.hpp"
#include "coupler/fem/quarter_model.hpp"

namespace {

using namespace velmor::fem;
using Complex = std::complex<double>;
constexpr double pi = std::numbers::pi;
constexpr double a = 0.02286;

double sinc(double x) { return std::abs(x) < 1e-12 ? 1.0 : std::sin(x) / x; }

// Propagation constant of cos(n pi y / b): real above cut-off, -j alpha below (exp(-j beta z) decays).
Complex beta(double kc2, int n, double b) {
  const double d = kc2 - std::pow(n * pi / b, 2);
  return d > 0.0 ? Complex(std::sqrt(d), 0.0) : Complex(0.0, -std::sqrt(-d));
}

// E_y reflection of the fundamental at the step plane.
Complex step_reflection(double kc2, double b1, double b2, double length, bool shorted, int modes1) {
  const int modes2 = static_cast<int>(std::lround(modes1 * b2 / b1));
  Eigen::MatrixXcd c(modes1, modes2);
  for (int m = 0; m < modes1; ++m) {
    for (int n = 0; n < modes2; ++n) {
      const double k1 = m * pi / b1, k2 = n * pi / b2;
      const double norm = std::sqrt((m == 0 ? 1.0 : 2.0) / b1) * std::sqrt((n == 0 ? 1.0 : 2.0) / b2);
      c(m, n) = norm * 0.5 * b1 * (sinc((k1 - k2) * b1) + sinc((k1 + k2) * b1));
    }
  }
  Eigen::VectorXcd g1(modes1), g2(modes2), r(modes2);
  for (int m = 0; m < modes1; ++m) g1[m] = beta(kc2, m, b1);
  for (int n = 0; n < modes2; ++n) {
    g2[n] = beta(kc2, n, b2);
    r[n] = (shorted ? 1.0 : -1.0) * std::exp(Complex(0.0, -2.0) * g2[n] * length);
  }
  Eigen::MatrixXcd inner = Eigen::MatrixXcd::Zero(modes2, modes2);
  for (int n = 0; n < modes2; ++n) inner(n, n) = (1.0 + r[n]) / (g2[n] * (1.0 - r[n]));
  const Eigen::MatrixXcd z = c * inner * c.transpose() * g1.asDiagonal();
  const Eigen::MatrixXcd id = Eigen::MatrixXcd::Identity(modes1, modes1);
  const Eigen::VectorXcd b = (id + z).partialPivLu().solve((z - id).col(0));
  return -b[0];  // H_x to E_y
}

struct StepCase {
  const char* name;
  double b1, b2, length, f_hz;
  bool shorted;
};

class SingleStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(SingleStep, AgreesWithAFineModeMatching) {
  const StepCase& c = GetParam();
  const double kc2 = cutoff_wavenumber_squared(c.f_hz, a);
  // The mode matching converges slowly at the edge of the step: take the finest of two counts and
  // require the two to agree well inside the tolerance of the comparison.
  const Complex coarse = step_reflection(kc2, c.b1, c.b2, c.length, c.shorted, 150);
  const Complex fine = step_reflection(kc2, c.b1, c.b2, c.length, c.shorted, 300);
  ASSERT_LT(std::abs(fine - coarse), 2e-5) << "mode matching not converged";

  MeshOptions mesh;
  mesh.density = 6.0;
  const QuarterModel model = quarter_model({c.b1, {{c.length, c.b2, false}}}, mesh);
  const velmor::core::Expected<Reflection> r = quarter_reflection(model, kc2, Wall::electric, c.shorted ? Wall::electric : Wall::magnetic);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_NEAR(std::abs(r->value), 1.0, 1e-12);  // lossless
  EXPECT_LT(std::abs(r->value - fine), 3e-5) << "fem " << r->value << " mode matching " << fine;
}

INSTANTIATE_TEST_SUITE_P(Cases, SingleStep,
                         ::testing::Values(StepCase{"small_step_short", 0.008, 0.010, 0.012, 10e9, true},
                                           StepCase{"large_step_short", 0.005, 0.015, 0.010, 9e9, true},
                                           StepCase{"large_step_open", 0.005, 0.015, 0.007, 11e9, false},
                                           StepCase{"half_height_open", 0.0075, 0.015, 0.009, 12e9, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
