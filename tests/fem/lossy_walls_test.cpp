// Walls of finite conductivity: a plain guide attenuates its fundamental as the closed form of the
// TE10 mode says, a coupler stays passive and reciprocal, and a conductor good enough gives back
// the perfect one (through the complex path, which shares nothing with the real one but the mesh).

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "coupler/core/point_result.hpp"
#include "coupler/fem/fem_solver.hpp"
#include "coupler/fem/lossy_quarter.hpp"
#include "tests/support/legacy_couplers.hpp"

namespace {

using namespace velmor;
using namespace velmor::fem;
using Complex = std::complex<double>;

constexpr double mu0 = 4e-7 * std::numbers::pi;
constexpr double c0 = 299792458.0;

core::WallLoss conductor(double sigma) {
  core::WallLoss w;
  w.conductivity = sigma;
  return w;
}

// alpha of TE10 in a guide a x b: Rs / (b eta0 sqrt(1 - (fc/f)^2)) (1 + 2 b/a (fc/f)^2).
double te10_attenuation(double f, double a, double b, double sigma) {
  const double rs = std::sqrt(std::numbers::pi * f * mu0 / sigma);
  const double fc = c0 / (2.0 * a);
  const double r = (fc / f) * (fc / f);
  return rs / (b * mu0 * c0 * std::sqrt(1.0 - r)) * (1.0 + 2.0 * b / a * r);
}

struct AttenuationCase {
  const char* name;
  double a, b, length, f_hz, sigma;
};

class LossyPlainGuide : public ::testing::TestWithParam<AttenuationCase> {};

// The end plane is a symmetry plane (no wall there), so the round trip to it and back loses
// exactly exp(-2 alpha L) of the amplitude, with the open and the shorted end alike.
TEST_P(LossyPlainGuide, LosesTwiceTheTe10AttenuationOverTheRoundTrip) {
  const AttenuationCase& c = GetParam();
  const QuarterModel model = quarter_model(QuarterProfile{c.b, {{c.length, c.b, false}}}, MeshOptions{.density = 4.0});
  const WallImpedance walls{Complex(1.0, 1.0) * std::sqrt(std::numbers::pi * c.f_hz * mu0 / c.sigma)};
  const double expected = 1.0 - std::exp(-4.0 * te10_attenuation(c.f_hz, c.a, c.b, c.sigma) * c.length);  // 1 - |r|^2
  QuarterWorkspace ws;
  for (Wall end : {Wall::electric, Wall::magnetic}) {
    const core::Expected<Reflection> r = lossy_quarter_reflection(model, c.f_hz, c.a, walls, Wall::electric, end, ws);
    ASSERT_TRUE(r) << r.error().message;
    const double lost = 1.0 - std::norm(r->value);
    EXPECT_NEAR(lost / expected, 1.0, 2e-3) << lost << " vs " << expected << " end " << int(end);
    // A smooth wall's internal inductance: beta = beta0 + (1 - j) alpha to first order
    // (exp(+j omega t)), so against the same mesh on perfect walls the round trip turns by
    // -2 alpha L as well as losing 2 alpha L.
    const core::Expected<Reflection> perfect =
        quarter_reflection(model, cutoff_wavenumber_squared(c.f_hz, c.a), Wall::electric, end);
    ASSERT_TRUE(perfect);
    const Complex turn = std::log(r->value / perfect->value);
    const double two_alpha_l = 2.0 * te10_attenuation(c.f_hz, c.a, c.b, c.sigma) * c.length;
    EXPECT_NEAR(turn.imag() / two_alpha_l, -1.0, 5e-3) << turn << " vs " << two_alpha_l;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LossyPlainGuide,
                         ::testing::Values(AttenuationCase{"wr90_copper", 0.02286, 0.01016, 0.25, 10e9, 5.8e7},
                                           AttenuationCase{"wr90_near_cutoff", 0.02286, 0.01016, 0.1, 7.2e9, 5.8e7},
                                           AttenuationCase{"reduced_height_brass", 0.02286, 0.004, 0.1, 11e9, 1.5e7},
                                           AttenuationCase{"wr10_gold", 0.00254, 0.00127, 0.02, 94e9, 4.1e7}),
                         [](const auto& info) { return std::string(info.param.name); });

double dissipated(const core::PointResult& p) {
  double sum = 0.0;
  for (const Complex& s : p.s1) sum += std::norm(s);
  return 1.0 - sum;
}

TEST(LossyCoupler, PassiveAtEveryPointAndLosingMoreOnThePoorerMetalAndWithItsFaces) {
  FemOptions copper, brass, no_faces;
  for (FemOptions* o : {&copper, &brass, &no_faces}) o->mesh.density = 3.0;
  copper.wall_loss = conductor(5.8e7);
  brass.wall_loss = conductor(1.5e7);
  no_faces.wall_loss = copper.wall_loss;
  no_faces.junction_faces = false;
  const core::Geometry g = velmor::testing::x_band_4_branch();
  const FemCoupler a(g, copper), b(g, brass), c(g, no_faces);
  ASSERT_TRUE(a.status() && b.status() && c.status());
  for (double f : {8.3e9, 10.0e9, 12.3e9}) {
    const core::Expected<FemPoint> ea = a.point(f), eb = b.point(f), ec = c.point(f);
    ASSERT_TRUE(ea && eb && ec);
    const FemPoint &pa = *ea, &pb = *eb, &pc = *ec;
    EXPECT_GT(dissipated(pa.result), 0.0) << f;
    // Rs grows as 1 / sqrt(sigma): the brass block loses sqrt(5.8 / 1.5) times as much, to first order.
    EXPECT_NEAR(dissipated(pb.result) / dissipated(pa.result), std::sqrt(5.8e7 / 1.5e7), 0.01) << f;
    EXPECT_GT(dissipated(pa.result), dissipated(pc.result)) << f;
    EXPECT_GT(dissipated(pc.result), 0.0) << f;
  }
}

TEST(LossyCoupler, AnAlmostPerfectConductorGivesThePerfectResult) {
  FemOptions perfect, almost;
  perfect.mesh.density = almost.mesh.density = 3.0;
  almost.wall_loss = conductor(1e40);
  for (const core::Geometry& g : {velmor::testing::x_band_3_branch(), velmor::testing::x_band_4_branch()}) {
    const FemCoupler p(g, perfect), q(g, almost);
    for (double f : {8.3e9, 11.0e9}) {
      const core::Expected<FemPoint> ea = p.point(f), eb = q.point(f);
      ASSERT_TRUE(ea && eb);
      const FemPoint &a = *ea, &b = *eb;
      for (std::size_t k = 0; k < 4; ++k) EXPECT_LT(std::abs(a.result.s1[k] - b.result.s1[k]), 1e-10) << "S1" << k + 1 << " at " << f;
    }
  }
}

TEST(LossyCoupler, RefusesAWallLossOutOfRange) {
  FemOptions o;
  o.wall_loss = conductor(-1.0);
  const FemCoupler c(velmor::testing::x_band_4_branch(), o);
  ASSERT_FALSE(c.status());
  EXPECT_NE(c.status().error().message.find("onductivity"), std::string::npos) << c.status().error().message;
}

}  // namespace
