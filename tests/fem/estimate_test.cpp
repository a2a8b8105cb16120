// The finite elements' own per-point estimate against a solution on a mesh three times as fine
// (whose error is 27 to 81 times smaller): honest (the true error of |S| at most 1.5 times the
// estimate) and shrinking as the mesh is refined, for one T-junction, steps, a line whose sections
// are as tall as t (the slowest corner, a metal top meeting the plane S1 on one line), and the
// WR-10 five-branch design at its band edges. The workspace kept across points and wall cases must
// give what a fresh one gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "coupler/fem/fem_solver.hpp"
#include "tests/support/legacy_couplers.hpp"

namespace {

using namespace velmor;
using namespace velmor::fem;

core::Geometry one_branch() { return {1, 0.02286, 0.012, {0.01016}, {0.005}, {0.004}}; }
core::Geometry stepped_two_branch() { return {2, 0.02286, 0.012, {0.01016, 0.0085}, {0.005, 0.010}, {0.004}}; }
core::Geometry flat_two_branch() { return {2, 0.02286, 0.009, {0.009, 0.009}, {0.005, 0.010}, {0.004}}; }
core::Geometry wr10_five_branch() {
  return {5, 2.54e-3, 1.5725e-3, {1.27e-3, 1.27e-3, 1.27e-3}, {2e-3, 0.542e-3, 0.424e-3}, {0.332e-3, 0.544e-3, 0.598e-3}};
}

struct EstimateCase {
  const char* name;
  core::Geometry geometry;
  std::vector<double> f_hz;
  double density;  // of the finer mesh estimated; the reference has three times as many elements per height
};

class FemEstimate : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(FemEstimate, BoundsTheTrueErrorAndShrinksWithTheMesh) {
  const EstimateCase& c = GetParam();
  FemOptions options;
  options.mesh.density = c.density;
  const EstimatedFemCoupler estimated(c.geometry, options);
  options.mesh.density = 1.5 * c.density;
  const EstimatedFemCoupler finer(c.geometry, options);
  options.mesh.density = 3.0 * c.density;
  const FemCoupler reference(c.geometry, options);
  ASSERT_TRUE(estimated.status() && reference.status());
  EstimatedFemCoupler::Workspace w1, w2;
  QuarterWorkspace w3;
  for (double f : c.f_hz) {
    const core::Expected<FemPoint> p = estimated.point(f, w1);
    const core::Expected<FemPoint> q = finer.point(f, w2);
    const core::Expected<FemPoint> r = reference.point(f, w3);
    ASSERT_TRUE(p && q && r);
    double error = 0.0;
    for (std::size_t k = 0; k < 4; ++k) error = std::max(error, std::abs(std::abs(p->result.s1[k]) - std::abs(r->result.s1[k])));
    EXPECT_GT(p->result.estimated_error, 0.0);
    EXPECT_LE(error, 1.5 * p->result.estimated_error) << f << " Hz";
    EXPECT_LT(q->result.estimated_error, 0.6 * p->result.estimated_error) << f << " Hz";
    EXPECT_TRUE(p->result.computed);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FemEstimate,
                         ::testing::Values(EstimateCase{"one_junction", one_branch(), {8.5e9, 11.5e9}, 4.0},
                                           EstimateCase{"steps", stepped_two_branch(), {9.0e9, 12.0e9}, 4.0},
                                           EstimateCase{"tops_as_tall_as_t", flat_two_branch(), {8.5e9, 11.0e9}, 4.0},
                                           EstimateCase{"wr10_five_branch", wr10_five_branch(), {80e9, 116e9}, 4.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// One workspace for a whole sweep, across frequencies and the four wall cases, and another model
// in between: the same bits as a fresh workspace per point.
TEST(FemWorkspace, KeptAcrossPointsAndModelsGivesTheSameResults) {
  FemOptions options;
  options.mesh.density = 3.0;
  const FemCoupler four(velmor::testing::x_band_4_branch(), options);
  const FemCoupler three(velmor::testing::x_band_3_branch(), options);
  QuarterWorkspace kept;
  for (double f : {8.5e9, 10.0e9, 10.0e9, 12.0e9}) {
    for (const FemCoupler* model : {&four, &three}) {
      const core::Expected<FemPoint> a = model->point(f, kept);
      const core::Expected<FemPoint> b = model->point(f);
      ASSERT_TRUE(a && b);
      EXPECT_EQ(a->result.s1, b->result.s1) << f;
    }
  }
}

TEST(FemEstimate, RefusesARatioThatIsNoCoarsening) {
  FemOptions options;
  options.mesh.density = 4.0;
  EXPECT_FALSE(EstimatedFemCoupler(one_branch(), options, 1.0).status());
  EstimatedFemCoupler::Workspace w;
  const core::Expected<FemPoint> p = EstimatedFemCoupler(one_branch(), options).point(5e9, w);  // below cut-off
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message, "the fundamental mode of the port guide is below cut-off");
}

}  // namespace
