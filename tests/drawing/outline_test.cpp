// The E-plane outline against the closed-form area of the channel, and its shape.

#include "coupler/drawing/outline.hpp"

#include <gtest/gtest.h>

#include "tests/support/legacy_couplers.hpp"

namespace velmor::drawing {
namespace {

struct Case {
  const char* what;
  core::LineGeometry line;
  std::size_t islands;  // inner sections of non-zero length
  std::size_t corners;  // of the outer boundary
};

std::vector<Case> cases() {
  core::LineGeometry merged = core::unfold(testing::x_band_4_branch());
  merged.l[2] = 0.0;  // the centre section gone: branches 2 and 3 are one
  core::LineGeometry flush = core::unfold(testing::x_band_3_branch());
  flush.l.front() = flush.l.back() = 0.0;  // the ports begin at the outermost branches
  core::LineGeometry machined = core::unfold(testing::x_band_11_branch());
  machined.h[0] *= 1.01;  // a line not symmetric about its middle
  machined.b[1] *= 0.99;
  return {{"four branches", core::unfold(testing::x_band_4_branch()), 3, 12},
          {"eleven branches, perturbed", machined, 10, 12},
          {"zero-length centre section", merged, 2, 12},
          {"zero-length port sections", flush, 2, 4},
          {"one branch", core::unfold(core::Geometry{1, 0.02286, 0.012, {0.01016}, {0.005}, {0.004}}), 0, 12}};
}

TEST(Outline, AreaIsTheClosedFormOfTheChannel) {
  for (const Case& c : cases()) {
    const core::Expected<Outline> o = outline(c.line);
    ASSERT_TRUE(o) << c.what;
    EXPECT_NEAR(o->area(), air_area(c.line), 1e-12 * air_area(c.line)) << c.what;
    EXPECT_GT(signed_area(o->outer), 0.0) << c.what << ": outer boundary counter-clockwise";
    for (const auto& island : o->islands) EXPECT_LT(signed_area(island), 0.0) << c.what << ": islands clockwise";
    EXPECT_EQ(o->islands.size(), c.islands) << c.what;
    EXPECT_EQ(o->outer.size(), c.corners) << c.what;
    // Every edge along x or y, none of zero length, no corner straight.
    for (std::size_t i = 0; i < o->outer.size(); ++i) {
      const Point& p = o->outer[i];
      const Point& q = o->outer[(i + 1) % o->outer.size()];
      EXPECT_TRUE((p.x == q.x) != (p.y == q.y)) << c.what << ": edge " << i;
    }
  }
}

TEST(Outline, SpansTheLineAndBothGuides) {
  const core::LineGeometry line = core::unfold(testing::x_band_4_branch());
  const Outline o = *outline(line);
  double length = 0.0;
  for (const double l : line.l) length += l;
  for (const double h : line.h) length += h;
  EXPECT_DOUBLE_EQ(o.length, length);
  EXPECT_EQ(o.height, 2.0 * line.t);
  EXPECT_EQ(o.depth, line.a);
  // A mark for every named dimension but a, each as long as its value.
  EXPECT_EQ(o.marks.size(), line_dimensions(line).size() - 1);
  for (const DimensionMark& m : o.marks) {
    const double measured = m.along_x ? m.to.x - m.from.x : m.to.y - m.from.y;
    EXPECT_NEAR(measured, m.value_m, 1e-15) << m.name;
  }
}

TEST(Outline, RefusesALineThatCannotBeDrawn) {
  core::LineGeometry line = core::unfold(testing::x_band_4_branch());
  line.b[3] = line.t * 1.1;
  const core::Expected<Outline> o = outline(line);
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().item, "b4");
}

}  // namespace
}  // namespace velmor::drawing
