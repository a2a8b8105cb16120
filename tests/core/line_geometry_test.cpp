#include "coupler/core/line_geometry.hpp"

#include <gtest/gtest.h>

namespace velmor::core {
namespace {

// The quarter's sections and branches numbered 1, 2, ... by their value, so that the unfolded
// line shows which quarter entry each of its sections and branches took.
Geometry numbered_quarter(int n) {
  Geometry g;
  g.branch_count = n;
  g.a = 0.02286;
  g.t = 0.0127;
  for (int i = 0; i < g.section_count(); ++i) {
    g.b.push_back(i + 1);
    g.l.push_back(10 * (i + 1));
  }
  for (int i = 0; i < g.width_count(); ++i) g.h.push_back(100 * (i + 1));
  return g;
}

struct UnfoldCase {
  int branches;
  std::vector<double> b, l, h;
};

TEST(Unfold, TheLineIsTheQuarterAndItsMirrorImage) {
  const UnfoldCase cases[] = {
      {1, {1, 1}, {10, 10}, {100}},
      {2, {1, 2, 1}, {10, 20, 10}, {100, 100}},
      // Odd: the centre branch once, a piece of the last section on either side of it.
      {3, {1, 2, 2, 1}, {10, 20, 20, 10}, {100, 200, 100}},
      // Even: the centre section once, with its whole length.
      {4, {1, 2, 3, 2, 1}, {10, 20, 30, 20, 10}, {100, 200, 200, 100}},
      {11, {1, 2, 3, 4, 5, 6, 6, 5, 4, 3, 2, 1}, {10, 20, 30, 40, 50, 60, 60, 50, 40, 30, 20, 10},
       {100, 200, 300, 400, 500, 600, 500, 400, 300, 200, 100}},
  };
  for (const UnfoldCase& c : cases) {
    const LineGeometry line = unfold(numbered_quarter(c.branches));
    EXPECT_EQ(line.b, c.b) << c.branches << " branches";
    EXPECT_EQ(line.l, c.l) << c.branches << " branches";
    EXPECT_EQ(line.h, c.h) << c.branches << " branches";
    EXPECT_EQ(line.branch_count(), c.branches);
    EXPECT_EQ(line.a, 0.02286);
    EXPECT_EQ(line.t, 0.0127);
  }
}

}  // namespace
}  // namespace velmor::core
