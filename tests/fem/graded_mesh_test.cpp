// The mesh: partitions that cover their interval, grading that reaches the corner with the
// elements the grading exponent asks for, and cells only inside the section.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "coupler/fem/graded_mesh.hpp"
#include "coupler/fem/quarter_profile.hpp"

namespace {

using namespace velmor::fem;

struct PartitionCase {
  const char* name;
  double start, stop;
  bool grade_start, grade_stop;
  double h, radius, gamma;
};

class Partition : public ::testing::TestWithParam<PartitionCase> {};

TEST_P(Partition, CoversTheIntervalWithNoElementMuchAboveTheTargetSize) {
  const PartitionCase& c = GetParam();
  const std::vector<double> x = graded_breakpoints(c.start, c.stop, c.grade_start, c.grade_stop, c.h, c.radius, c.gamma);
  ASSERT_GE(x.size(), 2u);
  EXPECT_EQ(x.front(), c.start);
  EXPECT_EQ(x.back(), c.stop);
  for (std::size_t i = 1; i < x.size(); ++i) {
    EXPECT_GT(x[i], x[i - 1]);
    EXPECT_LE(x[i] - x[i - 1], 1.0001 * c.h);
  }
  const double first = x[1] - x[0], last = x.back() - x[x.size() - 2];
  if (c.grade_start) { EXPECT_LT(first, 0.05 * c.h); }
  if (c.grade_stop) { EXPECT_LT(last, 0.05 * c.h); }
  if (!c.grade_start && !c.grade_stop) { EXPECT_NEAR(first, last, 1e-15); }
}

INSTANTIATE_TEST_SUITE_P(Cases, Partition,
                         ::testing::Values(PartitionCase{"uniform", 0.0, 1.0, false, false, 0.3, 0.5, 3.0},
                                           PartitionCase{"graded_start", 0.0, 1.0, true, false, 0.1, 0.5, 3.0},
                                           PartitionCase{"graded_stop", 2.0, 3.0, false, true, 0.1, 0.5, 3.0},
                                           PartitionCase{"graded_both_short", 0.0, 0.2, true, true, 0.1, 0.5, 3.0},
                                           PartitionCase{"graded_both_long", -1.0, 2.0, true, true, 0.05, 0.5, 3.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Partition, UniformWhenTheExponentIsOne) {
  const std::vector<double> x = graded_breakpoints(0.0, 1.0, true, true, 0.25, 0.5, 1.0);
  ASSERT_EQ(x.size(), 5u);
  for (std::size_t i = 1; i < x.size(); ++i) EXPECT_NEAR(x[i] - x[i - 1], 0.25, 1e-15);
}

TEST(QuarterMesh, KeepsCellsInsideTheSectionAndGradesTowardsTheReentrantCorners) {
  // port guide 10 mm, a branch region 15 mm tall and 3 mm wide, a section 8 mm tall.
  const QuarterProfile profile{0.010, {{0.003, 0.015, true}, {0.006, 0.008, false}}};
  MeshOptions options;
  options.density = 4.0;
  const QuarterMesh mesh = quarter_mesh(profile, options);
  // Horizontal lines at 0, 8, 10, 15 mm are all present.
  for (double y : {0.0, 0.008, 0.010, 0.015}) {
    EXPECT_TRUE(std::any_of(mesh.y_cells.begin(), mesh.y_cells.end(), [&](double v) { return std::abs(v - y) < 1e-15; })) << y;
  }
  for (double z : {-0.005, 0.0, 0.003, 0.009}) {
    EXPECT_TRUE(std::any_of(mesh.z_cells.begin(), mesh.z_cells.end(), [&](double v) { return std::abs(v - z) < 1e-15; })) << z;
  }
  // Tiny cells on both sides of the corner (z = 0, y = 10 mm) and of (z = 3 mm, y = 8 mm).
  auto smallest_gap_at = [](const std::vector<double>& x, double at) {
    double gap = 1.0;
    for (std::size_t i = 1; i < x.size(); ++i) {
      if (std::abs(x[i] - at) < 1e-15 || std::abs(x[i - 1] - at) < 1e-15) gap = std::min(gap, x[i] - x[i - 1]);
    }
    return gap;
  };
  const double h = 0.010 / 4.0;
  EXPECT_LT(smallest_gap_at(mesh.z_cells, 0.0), 0.05 * h);
  EXPECT_LT(smallest_gap_at(mesh.z_cells, 0.003), 0.05 * h);
  EXPECT_LT(smallest_gap_at(mesh.y_cells, 0.010), 0.05 * h);
  EXPECT_LT(smallest_gap_at(mesh.y_cells, 0.008), 0.05 * h);
  EXPECT_GT(smallest_gap_at(mesh.z_cells, 0.009), 0.3 * h);  // the end plane is no corner
  // Nodes exist exactly above nothing taller than the column: none above 10 mm in the port guide.
  const int top_line = static_cast<int>(mesh.y_cells.size()) - 1;
  EXPECT_LT(mesh.node(0, mesh.order * top_line), 0);
  EXPECT_GE(mesh.node(mesh.z_nodes / 2, 0), 0);
  int ids = 0;
  for (int id : mesh.node_id) ids += id >= 0;
  EXPECT_EQ(ids, mesh.node_count);
}

TEST(QuarterProfile, UnfoldsTheQuarterFromThePortToS2AndRefusesBadGeometry) {
  velmor::core::Geometry g;
  g.branch_count = 3;
  g.a = 0.02286;
  g.t = 0.015;
  g.b = {0.01016, 0.008};
  g.l = {0.010, 0.0065};
  g.h = {0.003, 0.006};
  const velmor::core::Expected<QuarterProfile> odd = quarter_profile(g);
  ASSERT_TRUE(odd) << odd.error().message;
  ASSERT_EQ(odd->stretches.size(), 3u);  // branch 1, section 2, half the centre branch
  EXPECT_DOUBLE_EQ(odd->stretches[2].length, 0.003);
  EXPECT_TRUE(odd->stretches[2].top_is_s1);
  EXPECT_FALSE(odd->stretches[1].top_is_s1);

  g.branch_count = 4;
  g.b = {0.01016, 0.008, 0.0075};
  g.l = {0.010, 0.011, 0.0115};
  g.h = {0.003, 0.0045};
  const velmor::core::Expected<QuarterProfile> even = quarter_profile(g);
  ASSERT_TRUE(even) << even.error().message;
  ASSERT_EQ(even->stretches.size(), 4u);  // ends with half the centre section
  EXPECT_DOUBLE_EQ(even->stretches[3].length, 0.00575);
  EXPECT_DOUBLE_EQ(even->total_length(), 0.003 + 0.011 + 0.0045 + 0.00575);

  velmor::core::Geometry taller = g;
  taller.b[1] = 0.016;
  EXPECT_FALSE(quarter_profile(taller).has_value());
  velmor::core::Geometry mismatched = g;
  mismatched.h.pop_back();
  EXPECT_FALSE(quarter_profile(mismatched).has_value());
  velmor::core::Geometry none = g;
  none.branch_count = 0;
  EXPECT_FALSE(quarter_profile(none).has_value());
}

}  // namespace
