// The DXF read back through dxflib: the channel closed on its layer with the area of the
// description, every named dimension on the other layer measuring its value; the SVG holding
// every dimension with its value.

#include <dxflib/dl_creationadapter.h>
#include <dxflib/dl_dxf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "coupler/drawing/drawings.hpp"
#include "tests/support/legacy_couplers.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor::drawing {
namespace {

// Reads a written DXF back through dxflib and holds it against the geometry it was drawn from,
// then checks the SVG labels and the failure of both writers. Reader gathers polylines,
// dimensions, texts and the unit code while dxflib parses; the first test then groups them by
// layer and name. Expected values come from the quarter's own dimension list, in metres, whereas
// the drawing is in millimetres, hence the factors 1e3 and 1e6.
struct Polyline {
  std::string layer;
  bool closed = false;
  std::vector<Point> vertices;  // mm
};

// The two points are the measured ends; angle tells which axis the distance between them is taken
// along.
struct LinearDimension {
  std::string layer, text;
  double x1, y1, x2, y2, angle;
};

class Reader : public DL_CreationAdapter {
 public:
  std::vector<Polyline> polylines;
  std::vector<LinearDimension> dimensions;
  std::vector<std::string> texts;
  // Stays -1 when the header never sets the variable, so a drawing without units fails the check
  // too.
  int units = -1;

  void addPolyline(const DL_PolylineData& data) override {
    // Bit 1 of the DXF polyline flags marks a closed polyline; the other bits are ignored. The
    // layer has to be taken here, since attributes holds only the current entity's.
    polylines.push_back({attributes.getLayer(), (data.flags & 1) != 0, {}});
  }
  void addVertex(const DL_VertexData& data) override {
    // A vertex does not name its polyline: it belongs to the one announced last. One that comes
    // before any polyline is dropped.
    if (!polylines.empty()) polylines.back().vertices.push_back({data.x, data.y});
  }
  void addDimLinear(const DL_DimensionData& data, const DL_DimLinearData& lin) override {
    dimensions.push_back({attributes.getLayer(), data.text, lin.dpx1, lin.dpy1, lin.dpx2, lin.dpy2, lin.angle});
  }
  void addText(const DL_TextData& data) override { texts.push_back(data.text); }
  void setVariableInt(const std::string& name, int value, int) override {
    if (name == "$INSUNITS") units = value;
  }
};

std::vector<std::pair<const char*, core::Geometry>> couplers() {
  return {{"three branches", testing::x_band_3_branch()}, {"eleven branches", testing::x_band_11_branch()}};
}

TEST(Dxf, ReadsBackAsTheClosedChannelWithEveryDimension) {
  testing::ScratchDir dir;
  for (const auto& [what, quarter] : couplers()) {
    const core::LineGeometry line = core::unfold(quarter);
    ASSERT_TRUE(write_dxf(line, "coupler.dxf")) << what;
    Reader r;
    DL_Dxf dxf;
    ASSERT_TRUE(dxf.in("coupler.dxf", &r)) << what;
    EXPECT_EQ(r.units, 4) << what << ": millimetres";

    // The outer boundary and one island per inner section, all closed; their signed areas add up
    // to the channel's.
    double area_mm2 = 0.0;
    int channel = 0;
    for (const Polyline& p : r.polylines) {
      if (p.layer != "CHANNEL") continue;
      ++channel;
      EXPECT_TRUE(p.closed) << what;
      area_mm2 += signed_area(p.vertices);
    }
    // An N-branch line has N - 1 inner sections, so with the outer boundary there are N polylines:
    // three branches give 1 + 2 = 3.
    EXPECT_EQ(channel, quarter.branch_count) << what;
    const double area = air_area(line) * 1e6;
    EXPECT_NEAR(area_mm2, area, 1e-9 * area) << what;

    // Every dimension but a (normal to the drawing, stated as a text) measures its value.
    std::map<std::string, LinearDimension> by_name;
    for (const LinearDimension& d : r.dimensions) {
      EXPECT_EQ(d.layer, "DIMENSIONS") << d.text;
      // In DXF "<>" stands for the measured value, so the text holds a name and no number of its
      // own: "b2 = <>" is filed under "b2".
      const std::size_t eq = d.text.find(" = <>");
      ASSERT_NE(eq, std::string::npos) << d.text;
      by_name.emplace(d.text.substr(0, eq), d);
    }
    for (const LineDimension& want : line_dimensions(quarter)) {
      if (want.kind == DimensionKind::guide_width) continue;
      ASSERT_TRUE(by_name.count(want.name)) << what << ": " << want.name << " missing";
      const LinearDimension& d = by_name.at(want.name);
      const bool along_x = std::fabs(d.angle) < 1e-9;
      // The difference is taken without an absolute value, so each dimension must also run from
      // its lower to its higher coordinate.
      const double measured = along_x ? d.x2 - d.x1 : d.y2 - d.y1;
      EXPECT_NEAR(measured, want.value_m * 1e3, 1e-9) << what << ": " << want.name;
    }
    // Together with the loop above this rules out extra names: everything wanted was found, and
    // the count leaves room for nothing else. The one subtracted is a.
    EXPECT_EQ(by_name.size(), line_dimensions(quarter).size() - 1) << what;
    bool depth_stated = false;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // other text may follow the number.
    for (const std::string& t : r.texts) depth_stated |= t.rfind("a = 22.8600", 0) == 0;
    EXPECT_TRUE(depth_stated) << what;
  }
}

TEST(Svg, LabelsEveryDimensionWithItsValue) {
  const core::Geometry quarter = testing::x_band_4_branch();
  const std::string svg = svg_drawing_text(*outline(core::unfold(quarter)));
  for (const LineDimension& d : line_dimensions(quarter)) {
    if (d.kind == DimensionKind::guide_width) continue;
    char label[48];
    // The angle brackets tie the label to the whole content of an element, so a longer text that
    // merely contains the name and value does not pass.
    std::snprintf(label, sizeof label, ">%s %.4f<", d.name.c_str(), d.value_m * 1e3);
    EXPECT_NE(svg.find(label), std::string::npos) << label;
  }
  EXPECT_NE(svg.find("a = 22.8600"), std::string::npos);
}

TEST(Dxf, AFileThatCannotBeCreatedIsAnError) {
  testing::ScratchDir dir;
  // Nothing creates the folder "missing", so opening the file has to fail, and the writer must
  // report that instead of making the folder.
  const core::Status s = write_dxf(core::unfold(testing::x_band_4_branch()), "missing/coupler.dxf");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, core::ErrorCode::io_failure);
  const core::Status svg = write_svg(core::unfold(testing::x_band_4_branch()), "missing/coupler.svg");
  ASSERT_FALSE(svg);
  EXPECT_EQ(svg.error().code, core::ErrorCode::io_failure);
}

}  // namespace
}  // namespace velmor::drawing
