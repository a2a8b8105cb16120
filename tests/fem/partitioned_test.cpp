// The partitioned elimination (the quarter in runs of cells, cascaded from the end plane to the
// port) against the factorisation of the whole quarter: the same linear system eliminated in
// another order, so the two differ only by rounding, amplified by the conditioning of the
// quarter's matrix (a few 1e-11 on these designs).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "coupler/fem/fem_solver.hpp"
#include "tests/support/legacy_couplers.hpp"

namespace {

using namespace velmor;
using namespace velmor::fem;

core::Geometry wr10_five_branch() {
  return {5, 2.54e-3, 1.5725e-3, {1.27e-3, 1.27e-3, 1.27e-3}, {2e-3, 0.542e-3, 0.424e-3}, {0.332e-3, 0.544e-3, 0.598e-3}};
}

struct Case {
  std::string name;
  core::Geometry geometry;
  double density;
  int run_unknowns;
  std::vector<double> f_hz;
};

class Partitioned : public ::testing::TestWithParam<Case> {};

TEST_P(Partitioned, AgreesWithTheWholeQuarterToRounding) {
  const Case& c = GetParam();
  FemOptions whole;
  whole.mesh.density = c.density;
  whole.chunk_unknowns = 0;
  FemOptions runs = whole;
  runs.chunk_unknowns = c.run_unknowns;
  const FemCoupler a(c.geometry, whole), b(c.geometry, runs);
  ASSERT_TRUE(a.status() && b.status());
  EXPECT_TRUE(a.model().chunks.empty());
  EXPECT_GE(b.model().chunks.size(), 3U) << "the case must cut the quarter into several runs";
  QuarterWorkspace wa, wb;
  for (double f : c.f_hz) {
    const core::Expected<FemPoint> p = a.point(f, wa), q = b.point(f, wb);
    ASSERT_TRUE(p && q);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_LT(std::abs(p->result.s1[k] - q->result.s1[k]), 2e-10) << "f " << f << " S1" << k + 1;
    EXPECT_EQ(p->unknowns, q->unknowns);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Designs, Partitioned,
    ::testing::Values(Case{"three_branch", velmor::testing::x_band_3_branch(), 3.0, 300, {8.3e9, 10.0e9, 12.3e9}},
                      Case{"four_branch", velmor::testing::x_band_4_branch(), 4.0, 1500, {8.3e9, 9.7e9, 11.8e9}},
                      Case{"singular_band", velmor::testing::singular_band_4_branch(), 3.0, 500, {9.5e9, 10.013e9, 10.5e9}},
                      Case{"eleven_branch", velmor::testing::x_band_11_branch(), 2.0, 1000, {8.6e9, 10.4e9}},
                      Case{"wr10_five_branch", wr10_five_branch(), 3.0, 600, {80e9, 98e9, 116e9}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// A workspace caches the runs' results per frequency and S1 wall: asking for the four quarters in
// another order, again after other frequencies, or after the same walls and frequency on another
// model (as the fine and the coarse mesh of an estimate share one), gives the same bits.
TEST(PartitionedWorkspace, GivesTheSameBitsInAnyOrderOfWallsFrequenciesAndModels) {
  FemOptions o;
  o.mesh.density = 3.0;
  o.chunk_unknowns = 500;
  const FemCoupler c(velmor::testing::x_band_4_branch(), o);
  o.mesh.density = 2.0;
  const FemCoupler coarse(velmor::testing::x_band_4_branch(), o);
  ASSERT_TRUE(c.status() && coarse.status());
  const QuarterModel& m = c.model();
  const double kc2 = cutoff_wavenumber_squared(10e9, 0.02286), other = cutoff_wavenumber_squared(9e9, 0.02286);
  const Wall walls[4][2] = {{Wall::electric, Wall::electric}, {Wall::electric, Wall::magnetic}, {Wall::magnetic, Wall::electric}, {Wall::magnetic, Wall::magnetic}};
  std::complex<double> fresh[4], fresh_coarse[4];
  for (int i = 0; i < 4; ++i) {
    const core::Expected<Reflection> r = quarter_reflection(m, kc2, walls[i][0], walls[i][1]);
    const core::Expected<Reflection> q = quarter_reflection(coarse.model(), kc2, walls[i][0], walls[i][1]);
    ASSERT_TRUE(r && q);
    fresh[i] = r->value;
    fresh_coarse[i] = q->value;
  }
  QuarterWorkspace kept;
  for (int i : {3, 0, 2, 1}) {
    ASSERT_TRUE(quarter_reflection(m, other, walls[i][0], walls[i][1], kept));
    const core::Expected<Reflection> r = quarter_reflection(m, kc2, walls[i][0], walls[i][1], kept);
    const core::Expected<Reflection> q = quarter_reflection(coarse.model(), kc2, walls[i][0], walls[i][1], kept);
    ASSERT_TRUE(r && q);
    EXPECT_EQ(r->value, fresh[i]) << "case " << i;
    EXPECT_EQ(q->value, fresh_coarse[i]) << "case " << i << " on the coarse mesh";
  }
}

// A branch region with its graded zones holds several runs' worth of unknowns and no line under
// metal: it is cut through the air, into runs of about the size asked (the agreement above covers
// such cuts). The quarter's unknown counts, taken from the mesh without the whole system, are
// those of the whole system, which is then made only on demand.
TEST(PartitionedRuns, CutABranchRegionThroughTheAirAndCountTheWholeQuarter) {
  FemOptions o;
  o.mesh.density = 4.0;
  o.chunk_unknowns = 2000;
  const FemCoupler c(velmor::testing::x_band_11_branch(), o);
  ASSERT_TRUE(c.status());
  const QuarterModel& m = c.model();
  int through_air = 0, largest = 0;
  for (const QuarterChunk& run : m.chunks) {
    largest = std::max(largest, run.unknowns());
    const auto first = static_cast<std::size_t>(run.first_cell);
    if (first > 0 && m.mesh.column_s1[first - 1] && m.mesh.column_s1[first]) ++through_air;
  }
  EXPECT_GE(through_air, 5) << "every branch region has more unknowns than a run";
  EXPECT_LT(largest, 2 * o.chunk_unknowns);
  const QuarterSystem& whole = m.system();
  EXPECT_EQ(m.unknown_count, whole.pattern.rows());
  for (Wall s1 : {Wall::electric, Wall::magnetic}) {
    for (Wall end : {Wall::electric, Wall::magnetic}) {
      EXPECT_EQ(m.fixed_count[static_cast<std::size_t>(2 * static_cast<int>(s1) + static_cast<int>(end))],
                static_cast<int>(m.wall_case(s1, end).fixed_unknowns.size()));
    }
  }
}

TEST(PartitionedOptions, ANegativeRunSizeIsRefused) {
  FemOptions o;
  o.chunk_unknowns = -1;
  const FemCoupler c(velmor::testing::x_band_4_branch(), o);
  ASSERT_FALSE(c.status());
  EXPECT_EQ(c.status().error().code, core::ErrorCode::invalid_argument);
}

}  // namespace
