// Scattering parameters of whole couplers: physics the combination of the four quarters must
// respect (losslessness, reciprocity, symmetry about S2), the error estimate of two densities,
// and refused inputs.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "coupler/core/point_result.hpp"
#include "coupler/fem/fem_solver.hpp"
#include "tests/support/legacy_couplers.hpp"

namespace {

using namespace velmor;
using namespace velmor::fem;
using Complex = std::complex<double>;

core::Geometry three_branch() { return velmor::testing::x_band_3_branch(); }
core::Geometry four_branch() { return velmor::testing::x_band_4_branch(); }

TEST(CouplerPoint, FourPortMatrixIsUnitaryAndSymmetric) {
  FemOptions options;
  options.mesh.density = 3.0;
  for (const core::Geometry& g : {three_branch(), four_branch()}) {
    const FemCoupler coupler(g, options);
    ASSERT_TRUE(coupler.status()) << coupler.status().error().message;
    for (double f : {8.3e9, 10.0e9, 12.3e9}) {
      const core::Expected<FemPoint> p = coupler.point(f);
      ASSERT_TRUE(p) << p.error().message;
      const auto s = core::full_matrix(p->result);
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
          Complex sum = 0.0;
          for (int k = 0; k < 4; ++k) sum += std::conj(s[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)]) * s[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)];
          EXPECT_LT(std::abs(sum - (i == j ? 1.0 : 0.0)), 1e-12) << "f " << f << " (" << i << ", " << j << ")";
        }
      }
    }
  }
}

TEST(CouplerPoint, TwoDensitiesAgreeToTheAccuracyOfTheCoarserOne) {
  FemOptions coarse, fine;
  coarse.mesh.density = 3.0;
  fine.mesh.density = 6.0;
  const core::Expected<FemPoint> p = FemCoupler(four_branch(), coarse).point(10e9);
  const core::Expected<FemPoint> q = FemCoupler(four_branch(), fine).point(10e9);
  ASSERT_TRUE(p && q);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_LT(std::abs(p->result.s1[k] - q->result.s1[k]), 1e-4) << "S1" << k + 1;
}

// The quarter of an odd coupler ends in half the centre branch, that of an even one in half the
// centre section: two branches with no section between them are one branch of twice the width.
TEST(CouplerPoint, EvenCouplerWithoutCentreSectionIsTheOddOneWithTheMergedBranch) {
  core::Geometry even;
  even.branch_count = 2;
  even.a = 0.02286;
  even.t = 0.012;
  even.b = {0.01016, 0.009};
  even.l = {0.004, 0.0};
  even.h = {0.002};
  core::Geometry odd = even;
  odd.branch_count = 1;
  odd.b = {0.01016};
  odd.l = {0.004};
  odd.h = {0.004};  // whole width of the centre branch
  FemOptions options;
  options.mesh.density = 3.0;
  const core::Expected<FemPoint> p = FemCoupler(even, options).point(9.5e9);
  const core::Expected<FemPoint> q = FemCoupler(odd, options).point(9.5e9);
  ASSERT_TRUE(p && q);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_LT(std::abs(p->result.s1[k] - q->result.s1[k]), 1e-13) << "S1" << k + 1;
}

// The mode matching cannot compute at the frequency where the lowest magnetic-wall mode of the
// branch regions is at cut-off, c sqrt((1/2a)^2 + (1/4t)^2); the finite elements have no such
// point: the result there lies between its neighbours, smoothly.
TEST(CouplerPoint, SolvesAtTheCutOffOfTheLowestMagneticWallBranchMode) {
  const core::Geometry g = three_branch();
  const double fs = speed_of_light * std::sqrt(std::pow(0.5 / g.a, 2) + std::pow(0.25 / g.t, 2));
  FemOptions options;
  options.mesh.density = 3.0;
  const FemCoupler coupler(g, options);
  const double df = 1e6;
  const core::Expected<FemPoint> below = coupler.point(fs - df), at = coupler.point(fs), above = coupler.point(fs + df);
  ASSERT_TRUE(below && at && above);
  for (std::size_t k = 0; k < 4; ++k) {
    const Complex middle = 0.5 * (below->result.s1[k] + above->result.s1[k]);
    EXPECT_LT(std::abs(at->result.s1[k] - middle), 1e-5) << "S1" << k + 1;  // second difference, O(df^2)
  }
}

TEST(CouplerPoint, RefusesWhatItCannotSolve) {
  core::Geometry bad = three_branch();
  bad.b[1] = 0.02;  // taller than t
  const FemCoupler refused(bad);
  const char* const taller = "section 2 is taller than t: the plane S1 would cut the main guide";
  ASSERT_FALSE(refused.status());
  EXPECT_EQ(refused.status().error().code, core::ErrorCode::refused);
  EXPECT_EQ(refused.status().error().message, taller);
  EXPECT_EQ(refused.status().error().item, "b[1]");
  const core::Expected<FemPoint> not_solved = refused.point(10e9);
  ASSERT_FALSE(not_solved);
  EXPECT_EQ(not_solved.error().message, taller);
  const FemCoupler coupler(three_branch(), FemOptions{{2.0}, 0});
  const core::Expected<FemPoint> below = coupler.point(6.0e9);  // below c / 2a = 6.557 GHz
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().code, core::ErrorCode::invalid_argument);
  EXPECT_EQ(below.error().message, "the fundamental mode of the port guide is below cut-off");
  FemOptions too_coarse;
  too_coarse.mesh.density = 0.5;  // cells taller than the port guide
  EXPECT_FALSE(FemCoupler(three_branch(), too_coarse).status());
}

}  // namespace
