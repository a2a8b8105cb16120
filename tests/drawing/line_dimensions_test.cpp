// The dimensions of the whole line: the names tolerance perturbs, every quarter entry traced to
// where it comes from, and the lines that cannot be drawn.

#include "coupler/drawing/line_dimensions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "coupler/tolerance/perturbation.hpp"
#include "tests/support/legacy_couplers.hpp"

namespace velmor::drawing {
namespace {

// Checks the list of dimensions derived from a quarter of the coupler: its names and values
// against the tolerance module, its sources against the quarter's entries, the overall length
// against a sum by hand, and its text form. by_name turns the list into a map and quarter_value
// resolves a source string to a number, so most tests are lookups over the same set of couplers.
// The last test covers drawable, which names the entry that makes a geometry impossible to cut.
core::Geometry five_branch() {
  return {5, 0.02286, 0.0140, {0.01016, 0.0090, 0.0085}, {0.0100, 0.0071, 0.0069}, {0.0031, 0.0042, 0.0050}};
}

// Odd and even counts differ in what lies at the middle, a branch or a section, so both are here.
// The single branch, with a port section of zero length, is the smallest line.
std::vector<core::Geometry> couplers() {
  return {testing::x_band_3_branch(), testing::x_band_4_branch(), five_branch(), testing::x_band_11_branch(),
          core::Geometry{1, 0.02286, 0.012, {0.01016}, {0.0}, {0.004}}};
}

// A repeated name is reported as a failure, yet the map is still returned with the first entry, so
// the caller's checks go on.
std::map<std::string, LineDimension> by_name(const std::vector<LineDimension>& dims) {
  std::map<std::string, LineDimension> m;
  for (const LineDimension& d : dims) EXPECT_TRUE(m.emplace(d.name, d).second) << d.name << " named twice";
  return m;
}

// The value of a quarter entry such as "b2", "l3" or "h2 (whole)", read from the quarter itself.
double quarter_value(const core::Geometry& q, const std::string& source) {
  // stoi stops at the first character that is no digit, so "h2 (whole)" gives 2 and index 1, just
  // as "h2" does. An index past the end makes at() throw.
  const auto index = static_cast<std::size_t>(std::stoi(source.substr(1)) - 1);
  switch (source[0]) {
    case 'b':
      return q.b.at(index);
    case 'l':
      return q.l.at(index);
    case 'h':
      return q.h.at(index);
  }
  ADD_FAILURE() << "unknown source " << source;
  // NAN equals nothing, so the caller's comparison fails as well.
  return NAN;
}

TEST(LineDimensions, CarryEveryNameToleranceUsesWithItsValue) {
  for (const core::Geometry& q : couplers()) {
    const core::LineGeometry line = core::unfold(q);
    const auto dims = by_name(line_dimensions(q));
    for (const tolerance::Dimension& t : tolerance::perturbed_dimensions(line)) {
      ASSERT_TRUE(dims.count(t.name)) << t.name << " missing for N = " << q.branch_count;
      // Compared exactly: both modules must arrive at the identical double, not merely a close
      // one.
      EXPECT_EQ(dims.at(t.name).value_m, t.nominal_m) << t.name;
    }
    // Besides: a, both port sections, a wall per inner section and the overall length.
    const int n = q.branch_count;
    // Four branches give 2 + 12 + 2 + 3 + 1 = 20 dimensions; a single branch has no inner section,
    // hence no wall, and gives 8.
    EXPECT_EQ(dims.size(), static_cast<std::size_t>(2 + 3 * n + 2 + (n - 1) + 1));
  }
}

TEST(LineDimensions, TraceEachToTheQuarterEntryItComesFrom) {
  for (const core::Geometry& q : couplers()) {
    for (const LineDimension& d : line_dimensions(q)) {
      switch (d.kind) {
        case DimensionKind::section_height:
        case DimensionKind::section_length:
        case DimensionKind::branch_width:
          EXPECT_EQ(d.value_m, quarter_value(q, d.source)) << d.name << " from " << d.source;
          break;
        case DimensionKind::wall:
          // Cuts the height's name out of the formula: "2 (t - b2)" has 10 characters, so 2 are
          // taken from position 7, leaving "b2".
          EXPECT_EQ(d.value_m, 2.0 * (q.t - quarter_value(q, d.source.substr(7, d.source.size() - 8)))) << d.name;
          break;
        default:
          break;
      }
    }
  }
  // Mirror images about the middle of a four-branch line, written out.
  const auto four = by_name(line_dimensions(testing::x_band_4_branch()));
  // Four branches have five sections, so section i mirrors section 6 - i and branch i mirrors
  // branch 5 - i; l3 is its own image.
  const std::map<std::string, std::string> expected{{"b1", "b1"}, {"l5", "l1"}, {"b4", "b2"}, {"l3", "l3"},
                                                    {"h3", "h2"}, {"h4", "h1"}, {"w4", "2 (t - b2)"}};
  for (const auto& [name, source] : expected) EXPECT_EQ(four.at(name).source, source) << name;
  // The centre branch of an odd line is the quarter's last width whole.
  EXPECT_EQ(by_name(line_dimensions(five_branch())).at("h3").source, "h3 (whole)");
}

TEST(LineDimensions, OverallLengthIsTwiceTheQuarterAndItsMiddle) {
  const core::Geometry four = testing::x_band_4_branch();
  const double quarter_to_middle = four.l[0] + four.h[0] + four.l[1] + four.h[1];
  // The middle of an even line falls inside l3, which the quarter holds at full length, so it is
  // added once and not doubled.
  EXPECT_NEAR(by_name(line_dimensions(four)).at("L").value_m, 2.0 * quarter_to_middle + four.l[2], 1e-15);
  const core::Geometry five = five_branch();
  const double five_to_middle = five.l[0] + five.h[0] + five.l[1] + five.h[1] + five.l[2];
  // Here the middle falls inside the third branch, so h3 is the part added once: 2 x 31.3 + 5.0 =
  // 67.6 mm.
  EXPECT_NEAR(by_name(line_dimensions(five)).at("L").value_m, 2.0 * five_to_middle + five.h[2], 1e-15);
  EXPECT_EQ(by_name(line_dimensions(four)).at("L").source, "2 (l1 + h1 + l2 + h2) + l3");
}

TEST(LineDimensions, TextHasOneRowPerDimension) {
  const core::Geometry q = testing::x_band_4_branch();
  const std::string text = line_dimensions_text(q);
  for (const LineDimension& d : line_dimensions(q)) {
    char row[64];
    std::snprintf(row, sizeof row, "  %-4s = %10.4f    from %s", d.name.c_str(), d.value_m * 1e3, d.source.c_str());
    // Finds each row anywhere in the text, so the order of the rows is not checked.
    EXPECT_NE(text.find(row), std::string::npos) << row;
  }
}

TEST(LineDimensions, RefuseWhatCannotBeCut) {
  struct Case {
    const char* what;
    void (*spoil)(core::Geometry&);
    const char* item;
  };
  // Items count from 1 while the vectors count from 0, so spoiling b[1] must be reported as "b2".
  // A height equal to t is refused as well as one above it. With h one entry short, the item
  // reported is "b".
  const Case cases[] = {
      {"section as high as t", [](core::Geometry& g) { g.b[1] = g.t; }, "b2"},
      {"zero branch width", [](core::Geometry& g) { g.h[0] = 0.0; }, "h1"},
      {"negative length", [](core::Geometry& g) { g.l[2] = -1e-4; }, "l3"},
      {"length not a number", [](core::Geometry& g) { g.l[0] = NAN; }, "l1"},
      {"zero guide width", [](core::Geometry& g) { g.a = 0.0; }, "a"},
      {"infinite t", [](core::Geometry& g) { g.t = INFINITY; }, "t"},
      {"no branches", [](core::Geometry& g) { g.branch_count = 0; }, "branches"},
      {"count mismatch", [](core::Geometry& g) { g.h.pop_back(); }, "b"},
  };
  for (const Case& c : cases) {
    // Each case spoils a fresh copy, so that only one fault is present and the item reported is
    // unambiguous.
    core::Geometry g = testing::x_band_4_branch();
    c.spoil(g);
    const core::Status s = drawable(g);
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error().item, c.item) << c.what;
    EXPECT_EQ(s.error().code, core::ErrorCode::invalid_argument) << c.what;
  }
  // The counterpart: without it, a check that refused everything would pass.
  EXPECT_TRUE(drawable(testing::x_band_11_branch()));
}

}  // namespace
}  // namespace velmor::drawing
