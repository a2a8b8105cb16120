// The transmission-line stand-in: a lossless, reciprocal four-port, and for one branch the
// closed form of a series stub between two equal lines.
#include "coupler/tolerance/ideal_line_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "tests/tolerance/tolerance_fixtures.hpp"

namespace velmor::tolerance {
namespace {

using testing::four_branch_line;

using cplx = std::complex<double>;

double row_power(const std::array<cplx, 4>& row) {
  double p = 0.0;
  for (const cplx& s : row) p += std::norm(s);
  return p;
}

TEST(IdealLineModel, LosslessFromPort1AndFromPort3WhetherSymmetricOrNot) {
  core::LineGeometry asymmetric = four_branch_line();
  asymmetric.h[0] += 0.2e-3;
  asymmetric.b[2] -= 0.3e-3;
  const std::vector<double> f{8.5e9, 10.3e9, 12.1e9};
  for (const core::LineGeometry& line : {four_branch_line(), asymmetric}) {
    const LineSweep sweep = ideal_line_sweep(line, f);
    ASSERT_TRUE(sweep.failure.empty()) << sweep.failure;
    ASSERT_EQ(sweep.points.size(), f.size());
    for (const core::PointResult& p : sweep.points) {
      const auto s = core::full_matrix(p);
      for (int port = 0; port < 4; ++port) EXPECT_NEAR(row_power(s[port]), 1.0, 1e-12) << p.f_hz << " row " << port;
      // Rows of a unitary matrix are orthogonal.
      cplx inner = 0.0;
      for (int k = 0; k < 4; ++k) inner += s[0][k] * std::conj(s[2][k]);
      EXPECT_NEAR(std::abs(inner), 0.0, 1e-12);
    }
  }
  const LineSweep sym = ideal_line_sweep(four_branch_line(), f);
  const LineSweep asym = ideal_line_sweep(asymmetric, f);
  for (std::size_t i = 0; i < f.size(); ++i) {
    EXPECT_NEAR(std::abs(sym.points[i].s3[0] - sym.points[i].s1[0]), 0.0, 1e-12);  // mirror symmetry: S33 = S11
    EXPECT_GT(std::abs(asym.points[i].s3[0] - asym.points[i].s1[0]), 1e-4);
  }
}

// One branch between two equal port guides: a series impedance Z between lines of impedance Z0
// reflects Z / (Z + 2 Z0) and passes 2 Z0 / (Z + 2 Z0).
TEST(IdealLineModel, OneBranchIsASeriesStubBetweenEqualLines) {
  core::LineGeometry line;
  line.a = 22.86e-3;
  line.t = 15e-3;
  line.b = {10e-3, 10e-3};
  line.l = {0.0, 0.0};
  line.h = {4e-3};
  const double f = 10e9;
  const double k = 2.0 * std::numbers::pi * f / speed_of_light_m_per_s;
  const double beta = std::sqrt(k * k - std::pow(std::numbers::pi / line.a, 2));
  const double stub = beta * (line.t - 10e-3);
  const cplx z_short(0.0, 4e-3 * std::tan(stub)), z_open(0.0, -4e-3 / std::tan(stub));
  const double z0 = 10e-3;
  const cplx r_e = z_short / (z_short + 2.0 * z0), r_m = z_open / (z_open + 2.0 * z0);
  const cplx t_e = 2.0 * z0 / (z_short + 2.0 * z0), t_m = 2.0 * z0 / (z_open + 2.0 * z0);
  const LineSweep sweep = ideal_line_sweep(line, std::vector<double>{f});
  ASSERT_EQ(sweep.points.size(), 1u);
  const core::PointResult& p = sweep.points[0];
  EXPECT_NEAR(std::abs(p.s1[0] - 0.5 * (r_m + r_e)), 0.0, 1e-14);
  EXPECT_NEAR(std::abs(p.s1[1] - 0.5 * (r_m - r_e)), 0.0, 1e-14);
  EXPECT_NEAR(std::abs(p.s1[2] - 0.5 * (t_m + t_e)), 0.0, 1e-14);
  EXPECT_NEAR(std::abs(p.s1[3] - 0.5 * (t_m - t_e)), 0.0, 1e-14);
}

TEST(IdealLineModel, RefusesWhatItCannotModel) {
  core::LineGeometry line = four_branch_line();
  EXPECT_FALSE(ideal_line_sweep(line, std::vector<double>{5e9}).failure.empty());  // below c / 2a = 6.56 GHz
  line.b[1] = line.t + 1e-3;
  EXPECT_FALSE(ideal_line_sweep(line, std::vector<double>{10e9}).failure.empty());
  EXPECT_FALSE(ideal_line_sweep(core::LineGeometry{}, std::vector<double>{10e9}).failure.empty());
}

}  // namespace
}  // namespace velmor::tolerance
