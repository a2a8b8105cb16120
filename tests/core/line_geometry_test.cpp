#include "coupler/core/line_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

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

// Folding undoes unfolding for every branch count; a line that differs from its mirror image in
// any one height, length or width has no quarter.
TEST(Fold, TheQuarterOfALineThatIsItsOwnMirrorImage) {
  for (int n = 1; n <= max_branches; ++n) {
    const Geometry quarter = numbered_quarter(n);
    const std::optional<Geometry> folded = fold(unfold(quarter));
    ASSERT_TRUE(folded.has_value()) << n << " branches";
    EXPECT_EQ(folded->branch_count, n);
    EXPECT_EQ(folded->b, quarter.b) << n << " branches";
    EXPECT_EQ(folded->l, quarter.l) << n << " branches";
    EXPECT_EQ(folded->h, quarter.h) << n << " branches";
    for (auto member : {&LineGeometry::b, &LineGeometry::l, &LineGeometry::h}) {
      LineGeometry skewed = unfold(quarter);
      if ((skewed.*member).size() < 2) continue;  // one branch: its only width is its own mirror
      (skewed.*member).front() *= 1.0 + 1e-15;
      EXPECT_FALSE(fold(skewed).has_value()) << n << " branches";
    }
  }
  EXPECT_FALSE(fold(LineGeometry{}).has_value());
}

struct LineCheckCase {
  const char* what;
  void (*change)(LineGeometry&);
  const char* item;   // empty: accepted
  const char* named;  // how the message names it: counted from 1, as the description and the page do
};

TEST(CheckLine, NamesTheFirstItemAtFault) {
  const LineCheckCase cases[] = {
      {"a line every analysis takes", [](LineGeometry&) {}, "", ""},
      {"a zero port length", [](LineGeometry& g) { g.l[0] = 0.0; }, "", ""},
      {"no branch", [](LineGeometry& g) { g.h.clear(); }, "h", "no branch"},
      {"a height too few", [](LineGeometry& g) { g.b.pop_back(); }, "b", "section heights"},
      {"zero width", [](LineGeometry& g) { g.a = 0.0; }, "a", "a = 0 mm "},
      {"t not finite", [](LineGeometry& g) { g.t = INFINITY; }, "t", "t = inf mm "},
      {"a section as tall as t", [](LineGeometry& g) { g.b[2] = g.t = 0.0127; }, "b[2]", "b3 = 12.7 mm must be less than t = 12.7 mm"},
      {"a negative length", [](LineGeometry& g) { g.l[3] = -1e-6; }, "l[3]", "l4 = -0.001 mm "},
      {"a width not a number", [](LineGeometry& g) { g.h[1] = NAN; }, "h[1]", "h2 = nan mm "},
  };
  for (const LineCheckCase& c : cases) {
    LineGeometry line = unfold(numbered_quarter(4));
    for (double& b : line.b) b *= 1e-3;  // heights below t
    c.change(line);
    const Status s = check_line(line);
    EXPECT_EQ(s.has_value(), std::string(c.item).empty()) << c.what;
    if (s) continue;
    EXPECT_EQ(s.error().code, ErrorCode::invalid_argument) << c.what;
    EXPECT_EQ(s.error().item, c.item) << c.what;
    EXPECT_NE(s.error().message.find(c.named), std::string::npos) << c.what << ": " << s.error().message;
  }
}

}  // namespace
}  // namespace velmor::core
