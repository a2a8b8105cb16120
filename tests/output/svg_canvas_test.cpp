// The canvas makes documents any XML reader takes: well formed (checked by xmllint), UTF-8
// kept, finite numbers only, ticks at round values.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <algorithm>
#include <string>

#include "coupler/output/svg_canvas.hpp"
#include "temp_folder.hpp"

namespace velmor::output {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Shared input of three tests, mixing good text with a control byte, a lone UTF-8 lead byte,
// markup characters and values that are not finite.
std::string hostile_plot() {
  SvgCanvas canvas(640, 480, "S-parameters of /home/müller/Ω coupler <&> \"x\"");
  const std::size_t p =
      canvas.panel("magnitude", {80, 40, 600, 400}, exact_axis(8.2, 12.4, 8), rounded_axis(-42.3, 0.1, 6),
                   "frequency (GHz)", "magnitude (dB) – µ");
  Series s;
  s.name = "S11_dB";
  s.label = "|S11| return loss \x01 bad \xC3 byte";
  s.colour = "#1f77b4";
  // Points pair up by index: the third, fourth and sixth are unusable, because one coordinate is
  // NaN or infinite. The second has y = -1e300, which is finite, so it still counts as a vertex.
  s.x = {8.2, 9.0, NaN, 10.0, 11.0, Inf, 12.4};
  s.y = {-20.0, -1e300, -30.0, NaN, 5.0, -10.0, -15.0};
  s.markers = true;
  s.hollow = {false, true};
  canvas.series(p, s);
  canvas.band(p, 9.9, 10.1, "avoided-band", "#f2c14e");
  canvas.bar(p, NaN, 9.0, -3.0, "#999999");
  canvas.hline(p, -3.0, "#333333", "4 3");
  canvas.vline(p, Inf, "#333333");
  canvas.legend(610, 60, std::span<const Series>(&s, 1));
  canvas.text(80, 20, "VELMOR: Ω & ü");
  return canvas.document();
}

TEST(SvgCanvas, DocumentIsWellFormedXml) {
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint (libxml2-utils) absent";
  testing::TempFolder folder;
  testing::write_whole(folder / "plot.svg", hostile_plot());
  EXPECT_EQ(std::system(("xmllint --noout " + (folder / "plot.svg")).c_str()), 0);
}

TEST(SvgCanvas, KeepsUtf8AndReplacesWhatIsNotText) {
  const std::string doc = hostile_plot();
  EXPECT_NE(doc.find("/home/müller/Ω coupler &lt;&amp;&gt; &quot;x&quot;"), std::string::npos);
  EXPECT_NE(doc.find("magnitude (dB) – µ"), std::string::npos);
  EXPECT_NE(doc.find("|S11| return loss \xEF\xBF\xBD bad \xEF\xBF\xBD byte"), std::string::npos);
  EXPECT_EQ(xml_text("\xF0\x9F\x93\xA1"), "\xF0\x9F\x93\xA1");                       // four-byte sequence kept
}

TEST(SvgCanvas, WritesOnlyFiniteNumbersAndBreaksTracesAtMissingValues) {
  const std::string doc = hostile_plot();
  // The search runs over the whole document, labels and names included, so no text in hostile_plot
  // may contain these letters.
  for (const char* bad : {"nan", "inf", "NaN", "Inf"}) EXPECT_EQ(doc.find(bad), std::string::npos) << bad;
  // The trace breaks at each value that is not finite: 8.2, 9.0 | 11.0 | 12.4.
  std::vector<std::size_t> vertices;
  const std::string start = "<polyline data-trace=\"S11_dB\"";
  for (std::size_t at = doc.find(start); at != std::string::npos; at = doc.find(start, at + 1)) {
    // The 8 is the length of the searched text, so the cut starts at the first coordinate. A
    // vertex is written as x,y, which lets the commas count vertices.
    const std::size_t from = doc.find("points=\"", at) + 8;
    const std::string pts = doc.substr(from, doc.find('"', from) - from);
    vertices.push_back(static_cast<std::size_t>(std::count(pts.begin(), pts.end(), ',')));
  }
  EXPECT_EQ(vertices, (std::vector<std::size_t>{2, 1, 1}));
  EXPECT_EQ(svg_number(NaN), "0.00");
  // At two decimals this rounds to zero, and the minus sign must go with it.
  EXPECT_EQ(svg_number(-0.001), "0.00");
}

TEST(Axes, TicksAtRoundSteps) {
  struct Case {
    double lo, hi;
    int intervals;
    double step;
  };
  // Steps are 1, 2 or 5 times a power of ten near span / intervals, on either side: 4.2 / 8 =
  // 0.525 gives 0.5, and 360 / 4 = 90 in the later test gives 100.
  const Case cases[] = {{8.2, 12.4, 8, 0.5}, {0, 100, 5, 20}, {-42.3, 0.1, 6, 5}, {0.001, 0.0013, 3, 0.0001}};
  for (const Case& c : cases) {
    const Axis a = exact_axis(c.lo, c.hi, c.intervals);
    EXPECT_DOUBLE_EQ(a.step, c.step) << c.lo << " " << c.hi;
    for (double t : ticks(a)) {
      EXPECT_GE(t, a.lo - 1e-9);
      EXPECT_LE(t, a.hi + 1e-9);
      // remainder measures to the nearest multiple, so a tick a hair below one gives almost 0;
      // fmod would give almost a full step.
      EXPECT_NEAR(std::remainder(t, a.step), 0.0, a.step * 1e-6);
    }
  }
  EXPECT_EQ(tick_label(0.5, 0.5), "0.5");
  EXPECT_EQ(tick_label(20, 20), "20");
  const Axis degenerate = rounded_axis(NaN, Inf, 4);
  EXPECT_TRUE(std::isfinite(degenerate.lo) && std::isfinite(degenerate.hi) && degenerate.hi > degenerate.lo);
  EXPECT_TRUE(ticks(Axis{0, 1, 0}).empty());
}

TEST(Axes, RoundStepsTicksAndLabels) {
  struct StepCase {
    double span;
    int intervals;
    double step;
  };
  for (const StepCase& c : {StepCase{80.0, 6, 10.0}, StepCase{4.2, 8, 0.5}, StepCase{0.2, 8, 0.02},
                            StepCase{1.0, 5, 0.2}, StepCase{360.0, 4, 100.0}, StepCase{3e-6, 3, 1e-6}}) {
    EXPECT_DOUBLE_EQ(output::tick_step(c.span, c.intervals), c.step) << c.span << " / " << c.intervals;
  }
  const Axis rounded = output::rounded_axis(-83.2, -1.7, 6);
  // 81.5 / 6 is about 13.6 and gives a step of 10; both ends then move outward to its multiples.
  EXPECT_DOUBLE_EQ(rounded.lo, -90.0);
  EXPECT_DOUBLE_EQ(rounded.hi, 0.0);
  // The exact axis keeps its ends, and 8.15 and 8.35 are not multiples of the step 0.02, so ticks
  // run from 8.16 to 8.34. Labels keep the step's two decimals, as in 8.20.
  const Axis x = output::exact_axis(8.15, 8.35, 8);
  std::vector<std::string> labels;
  for (double v : output::ticks(x)) labels.push_back(output::tick_label(v, x.step));
  EXPECT_EQ(labels, (std::vector<std::string>{"8.16", "8.18", "8.20", "8.22", "8.24", "8.26", "8.28", "8.30", "8.32",
                                               "8.34"}));
  // 0.3 / 0.1 comes out just below 3 in binary, so a plain floor would lose an end tick; the
  // middle label must not read -0.0.
  const Axis around_zero{-0.3, 0.3, 0.1};
  std::vector<std::string> zero_labels;
  for (double v : output::ticks(around_zero)) zero_labels.push_back(output::tick_label(v, 0.1));
  EXPECT_EQ(zero_labels, (std::vector<std::string>{"-0.3", "-0.2", "-0.1", "0.0", "0.1", "0.2", "0.3"}));
  // A single frequency has no span to scale by, so the axis is widened around it.
  const Axis single = output::exact_axis(10.0, 10.0, 8);  // one point
  EXPECT_LT(single.lo, 10.0);
  EXPECT_GT(single.hi, 10.0);
}

TEST(XmlText, EscapesMarkupAndReplacesWhatIsNotUtf8) {
  EXPECT_EQ(output::xml_text("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d&apos;");
  EXPECT_EQ(output::xml_text("caf\xC3\xA9/\xE2\x82\xAC"), "caf\xC3\xA9/\xE2\x82\xAC");  // kept whole
  EXPECT_EQ(output::xml_text("x\x01y\xFFz"), "x\xEF\xBF\xBDy\xEF\xBF\xBDz");
  // Each byte of a rejected sequence gets its own replacement character: two here, three for the
  // surrogate, two for the truncated one.
  EXPECT_EQ(output::xml_text("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
  EXPECT_EQ(output::xml_text("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(output::xml_text("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // cut short
}

}  // namespace
}  // namespace velmor::output
