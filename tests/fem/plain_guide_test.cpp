// A uniform guide has no reflection and carries the fundamental as exp(-j beta z): the finite
// elements must reproduce that propagation (their only error there is the dispersion of the
// discretisation), with the sign of a short (-1 in E_y) and of an open end (+1).

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "coupler/fem/fem_solver.hpp"
#include "coupler/fem/quarter_model.hpp"

namespace {

using namespace velmor;
using namespace velmor::fem;
using Complex = std::complex<double>;

constexpr double a = 0.02286;

struct PlainCase {
  const char* name;
  double height;   // m
  double length;   // m, port reference plane to the end plane
  double f_hz;
  double density;
};

class PlainGuide : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainGuide, ReflectsAtTheEndPlaneWithThePhaseOfTheRoundTrip) {
  const PlainCase& c = GetParam();
  QuarterProfile profile{c.height, {{c.length, c.height, false}}};
  MeshOptions mesh;
  mesh.density = c.density;
  const QuarterModel model = quarter_model(profile, mesh);
  const double kc2 = cutoff_wavenumber_squared(c.f_hz, a);
  const Complex round_trip = std::exp(Complex(0.0, -2.0 * std::sqrt(kc2) * c.length));
  for (Wall s1 : {Wall::electric, Wall::magnetic}) {  // no S1 anywhere: the wall must not matter
    const core::Expected<Reflection> shorted = quarter_reflection(model, kc2, s1, Wall::electric);
    const core::Expected<Reflection> open = quarter_reflection(model, kc2, s1, Wall::magnetic);
    ASSERT_TRUE(shorted && open);
    EXPECT_LT(std::abs(shorted->value + round_trip), 2e-6) << shorted->value << " vs " << -round_trip;
    EXPECT_LT(std::abs(open->value - round_trip), 2e-6) << open->value << " vs " << round_trip;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlainGuide,
                         ::testing::Values(PlainCase{"x_band_low", 0.01016, 0.020, 8.2e9, 8.0},
                                           PlainCase{"x_band_high", 0.01016, 0.031, 12.4e9, 8.0},
                                           PlainCase{"reduced_height", 0.004, 0.012, 10.0e9, 4.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A coupler whose sections are all as tall as t has no steps: in the electric-wall case the plane S1
// is a metal wall like the tops of the sections, so the line is a plain guide from the first
// branch junction to the last.
TEST(PlainGuide, CouplerWithoutStepsIsAPlainLineInTheElectricWallCase) {
  core::Geometry g;
  g.branch_count = 4;
  g.a = a;
  g.t = 0.009;
  g.b = {0.009, 0.009, 0.009};
  g.l = {0.01, 0.006, 0.007};
  g.h = {0.003, 0.004};
  FemOptions options;
  options.mesh.density = 6.0;
  const FemCoupler coupler(g, options);
  ASSERT_TRUE(coupler.status()) << coupler.status().error().message;
  const double f = 10.0e9;
  const core::Expected<FemPoint> p = coupler.point(f);
  ASSERT_TRUE(p) << p.error().message;
  const double beta = std::sqrt(cutoff_wavenumber_squared(f, a));
  const double line = 2.0 * (0.003 + 0.006 + 0.004) + 0.007;  // junction to junction
  const Complex e12 = 0.5 * (p->quarters.electric_open - p->quarters.electric_short);
  const Complex e11 = 0.5 * (p->quarters.electric_open + p->quarters.electric_short);
  EXPECT_LT(std::abs(e11), 2e-6);
  EXPECT_LT(std::abs(e12 - std::exp(Complex(0.0, -beta * line))), 2e-6);
  EXPECT_NEAR(p->result.port_wavelengths, 0.01 * beta / (2.0 * std::numbers::pi), 1e-15);
}

}  // namespace
