// The SVG plot: a well-formed document (checked by a real XML parser), one vertex per reported
// point in every trace, placed by frequency and value; the avoided band shaded when it falls
// inside the plotted range; the dB axis kept away from a zero magnitude; round ticks.

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "coupler/export/svg_plot.hpp"
#include "coupler/legacy/coupler_description.hpp"
#include "tests/export/export_fixture.hpp"
#include "tests/export/exported_files.hpp"

namespace velmor::testing {
namespace {

using output::Axis;
using exports::ExportPoint;

constexpr const char* TRACES[] = {"S11_dB", "S12_dB", "S13_dB", "S14_dB", "S13_deg", "S14_deg"};

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void expect_well_formed(const std::string& file) {
  if (!on_path("xmllint")) GTEST_SKIP() << "xmllint (libxml2-utils) absent";
  EXPECT_EQ(run_program_quietly({"xmllint", "--noout", file}), 0) << file << " is not well-formed XML";
}

class SvgPlot : public ExportFixture {};

TEST_F(SvgPlot, EveryTraceHasOneVertexPerPointPlacedByFrequencyAndValue) {
  for (const std::string& description : {WHOLE_BAND, ACROSS_THE_BAND, ABOVE_THE_BAND}) {
    const ExportedRun run = run_in_folder(description, {"--plot", "coupler.svg", "--csv", "coupler.csv"});
    ASSERT_EQ(run.run.status, 0) << run.run.err;
    const CsvFile csv = read_csv(run.csv);
    const auto traces = plot_traces(run.svg);
    for (std::size_t t = 0; t < std::size(TRACES); ++t) {
      ASSERT_EQ(traces.count(TRACES[t]), 1u) << TRACES[t];
      const auto& v = traces.at(TRACES[t]);
      ASSERT_EQ(v.size(), csv.rows.size()) << TRACES[t];
      // x and y are affine in frequency and value (up to the 0.01 of the printed coordinates).
      // The phase traces only between points where the phase does not wrap.
      const std::size_t value_column = t < 4 ? 1 + t : 7 + (t - 4);
      const auto f = [&](std::size_t i) { return std::stod(csv.rows[i][0]); };
      const auto value = [&](std::size_t i) { return std::stod(csv.rows[i][value_column]); };
      const std::size_t last = v.size() - 1;
      const double x_per_ghz = (v[last][0] - v[0][0]) / (f(last) - f(0));
      EXPECT_GT(x_per_ghz, 0.0);
      std::size_t a = 0, b = 0;  // the two points of most different value fix the y map
      for (std::size_t i = 0; i < v.size(); ++i) {
        EXPECT_NEAR(v[i][0], v[0][0] + (f(i) - f(0)) * x_per_ghz, 0.02) << TRACES[t] << " " << i;
        if (value(i) < value(a)) a = i;
        if (value(i) > value(b)) b = i;
      }
      const double y_per_unit = (v[b][1] - v[a][1]) / (value(b) - value(a));
      EXPECT_LT(y_per_unit, 0.0) << TRACES[t] << ": larger values are drawn higher";
      for (std::size_t i = 0; i < v.size(); ++i) {
        EXPECT_NEAR(v[i][1], v[a][1] + (value(i) - value(a)) * y_per_unit, 0.03) << TRACES[t] << " " << i;
      }
    }
    EXPECT_NE(run.svg.find("coupler/vlmdat.dat"), std::string::npos) << "the title names the description";
  }
}

TEST_F(SvgPlot, IsWellFormedXml) {
  for (const std::string& description : {WHOLE_BAND, ACROSS_THE_BAND}) {
    ASSERT_EQ(run_in_folder(description, {"--plot", "coupler.svg"}).run.status, 0);
    expect_well_formed("coupler.svg");
  }
}

TEST_F(SvgPlot, TheAvoidedBandIsShadedInBothPanelsOnlyWhenItIsInTheRange) {
  const ExportedRun across = run_in_folder(ACROSS_THE_BAND, {"--plot", "coupler.svg"});
  EXPECT_EQ(occurrences(across.svg, "class=\"avoided-band\""), 2u);
  EXPECT_NE(across.svg.find("interpolated point"), std::string::npos);
  const ExportedRun above = run_in_folder(ABOVE_THE_BAND, {"--plot", "coupler.svg"});
  EXPECT_EQ(occurrences(above.svg, "class=\"avoided-band\""), 0u);
  EXPECT_EQ(above.svg.find("interpolated point"), std::string::npos);
}

// Points written straight to the plot: a zero magnitude (-999.9 dB) among values near 0 dB, and
// a title with characters that XML must escape.
TEST(SvgPlotDocument, AZeroMagnitudeIsClippedAndTheTitleEscaped) {
  exports::SweepSummary summary;
  summary.description.branch_count = 2;
  summary.description.a = 0.02f;
  summary.description.t = 0.01f;
  summary.plan.point_count = 3;
  summary.plan.fs = 20e9f;
  summary.plan.band_tolerance = 0.1e9f;
  std::vector<ExportPoint> points(3);
  for (std::size_t i = 0; i < 3; ++i) {
    points[i].f_ghz = 9.0f + static_cast<float>(i);
    points[i].magnitudes_db = {-20.0f, -30.0f, -1.0f, -6.0f};
  }
  points[1].magnitudes_db[1] = -999.9f;
  std::ostringstream out;
  exports::write_svg_plot(out, summary, "a&b/<c>/vlmdat.dat", points);
  const std::string svg = out.str();

  EXPECT_NE(svg.find("a&amp;b/&lt;c&gt;/vlmdat.dat"), std::string::npos);
  EXPECT_EQ(svg.find("<c>"), std::string::npos);
  const auto traces = plot_traces(svg);
  double lowest = 0.0, highest = 1e9;  // y grows downwards
  for (const char* name : {"S11_dB", "S12_dB", "S13_dB", "S14_dB"}) {
    for (const auto& v : traces.at(name)) {
      lowest = std::max(lowest, v[1]);
      highest = std::min(highest, v[1]);
    }
  }
  // The axis ends about 80 dB below the top value of -1 dB, not at -999.9 dB: the 19 dB between
  // -1 and -20 dB take a fifth of the height, not a fiftieth.
  const double y_minus_20 = traces.at("S11_dB")[0][1];
  EXPECT_GT((y_minus_20 - highest) / (lowest - highest), 0.15);
  EXPECT_EQ(traces.at("S12_dB")[1][1], lowest) << "the zero magnitude is drawn at the bottom of the axis";
  EXPECT_NE(svg.find("drawn on the axis"), std::string::npos) << "and the plot says so";
}

TEST(PlotAxes, TheDecibelAxisReachesAtMostEightyDecibelsBelowTheTop) {
  std::vector<exports::PlotPoint> points(2);
  points[0].db = {-0.5, -3.0, -25.0, -40.0};
  points[1].db = {-999.9, -3.0, -25.0, -40.0};
  const Axis deep = exports::decibel_axis(points);
  EXPECT_DOUBLE_EQ(deep.hi, 0.0);
  EXPECT_GE(deep.lo, -0.5 - 80.0 - deep.step);
  points.pop_back();
  const Axis shallow = exports::decibel_axis(points);  // the data's own range
  EXPECT_DOUBLE_EQ(shallow.lo, -40.0);
  EXPECT_DOUBLE_EQ(shallow.hi, 0.0);
}

}  // namespace
}  // namespace velmor::testing
