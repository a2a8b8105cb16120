// The two methods on real couplers: the converged mode matching (run to its accuracy, as the
// cross-check runs it) and the finite elements agree within the sum of their own error estimates,
// complex values included, which also pins the common sign, conjugation and reference planes.

#include <gtest/gtest.h>

#include <vector>

#include "coupler/converged/converged.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/physics/constants.hpp"
#include "coupler/verify/verify.hpp"

namespace {

using namespace velmor;

struct CouplerCase {
  const char* name;
  core::Geometry geometry;
  std::vector<double> frequencies_hz;
};

core::Geometry make(int n, std::vector<double> b, std::vector<double> l, std::vector<double> h, double t) {
  core::Geometry g;
  g.branch_count = n;
  g.a = 0.02286;
  g.t = t;
  g.b = std::move(b);
  g.l = std::move(l);
  g.h = std::move(h);
  return g;
}

verify::ConvergedEvaluator converged_engine(const core::Geometry& g) {
  return [line = core::unfold(g)](double f) {
    converged::AccuracyOptions accuracy;
    accuracy.tolerance = 1e-5;
    accuracy.max_density = 16.0;
    const std::vector<double> one{f};
    const converged::ConvergedSweep sweep = converged::sweep_to_accuracy(line, one, accuracy);
    verify::ConvergedPoint p;
    p.result = sweep.points.front();
    p.estimated_error = sweep.point_errors.front();
    return p;
  };
}

class Agreement : public ::testing::TestWithParam<CouplerCase> {};

TEST_P(Agreement, MethodsAgreeWithinTheirCombinedEstimates) {
  const CouplerCase& c = GetParam();
  verify::VerifyOptions options;
  options.threads = 4;
  const verify::VerifyReport r = verify::run_verify(c.geometry, c.frequencies_hz, converged_engine(c.geometry), options, c.name);
  for (const verify::PointComparison& p : r.points) {
    ASSERT_TRUE(p.compared) << p.note;
    EXPECT_TRUE(p.within) << p.f_hz << " Hz: difference " << p.worst_difference << ", estimates " << p.converged_estimate
                          << " + " << p.fem_estimate;
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_LT(std::abs(p.converged.s1[k] - p.fem.s1[k]), 2.0 * (p.converged_estimate + p.fem_estimate) + 1e-5)
          << p.f_hz << " Hz, S1" << k + 1;
    }
    EXPECT_DOUBLE_EQ(p.converged.port_wavelengths, p.fem.port_wavelengths);
  }
  EXPECT_EQ(verify::exit_status(r), 0) << verify::report_text(r);
  EXPECT_LT(r.worst_difference, 1e-4);
}

// Both methods turn frequency into wavenumber with the same speed of light.
TEST(Agreement, TheMethodsShareTheSpeedOfLight) { EXPECT_EQ(fem::speed_of_light, physics::si().c); }

INSTANTIATE_TEST_SUITE_P(
    Couplers, Agreement,
    ::testing::Values(CouplerCase{"x_band_3_branch", make(3, {0.01016, 0.008}, {0.010, 0.0065}, {0.003, 0.006}, 0.015),
                                  {9.0e9, 10.5e9, 11.5e9}},
                      CouplerCase{"x_band_4_branch",
                                  make(4, {0.01016, 0.008, 0.0075}, {0.010, 0.011, 0.0115}, {0.003, 0.0045}, 0.015),
                                  {8.5e9, 10.0e9}},
                      CouplerCase{"two_branch", make(2, {0.01016, 0.0085}, {0.005, 0.010}, {0.004}, 0.012), {9.0e9, 11.0e9}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
