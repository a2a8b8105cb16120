// The plot and the Touchstone file of a design, from a small design made with the ideal line
// model: what they must show, and numbers that match the checked sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "coupler/design/coupler_design.hpp"
#include "coupler/design/design_files.hpp"
#include "coupler/engines/ideal_line_engine.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor::design {
namespace {

struct Made {
  DesignRequest request;
  DesignOutcome outcome;
};

const Made& three_branch_design() {
  static const Made made = [] {
    Made m;
    m.request.targets = {3.0, 0.5, 20.0, 20.0};
    m.request.branch_count = 3;
    m.request.frame = {0.02286, 0.01016, 9.5e9, 10.5e9, 0.0005};
    const auto engine = engines::make_ideal_line_engine();
    m.outcome = design_coupler(m.request, *engine);
    return m;
  }();
  return made;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(DesignPlot, ShowsTheTracesAndTheSpecification) {
  const Made& m = three_branch_design();
  const std::string svg = design_svg_text(m.request, m.outcome);
  for (const char* trace : {"S11", "S12", "S13", "S14", "imbalance", "phase difference"})
    EXPECT_EQ(count(svg, std::string("data-trace=\"") + trace + "\""), 1u) << trace;
  EXPECT_EQ(count(svg, "data-limit=\"coupling\""), 1u);
  EXPECT_EQ(count(svg, "data-limit=\"return loss\""), 1u);  // equal limits share one line
  EXPECT_EQ(count(svg, "data-limit=\"band edge\""), 4u);    // both edges in both panels
  // one vertex per checked point in every trace
  const std::size_t at = svg.find("data-trace=\"S14\"");
  const std::size_t from = svg.find("points=\"", at) + 8, to = svg.find('"', from);
  std::istringstream vertices(svg.substr(from, to - from));
  std::size_t n = 0;
  for (std::string v; vertices >> v;) ++n;
  EXPECT_EQ(n, m.outcome.checked.points.size());

  velmor::testing::ScratchDir dir;
  velmor::testing::write_file("design.svg", svg);
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint (libxml2-utils) absent";
  EXPECT_EQ(std::system("xmllint --noout design.svg"), 0) << "not well-formed XML";
}

TEST(DesignTouchstone, FourRowsPerFrequencyOfTheReciprocalMatrix) {
  const Made& m = three_branch_design();
  const std::string text = design_touchstone_text(m.request, m.outcome);
  EXPECT_EQ(count(text, "# GHZ S MA R 50\n"), 1u);
  std::istringstream in(text.substr(text.find("# GHZ")));
  std::string option_line;
  std::getline(in, option_line);
  std::vector<std::vector<double>> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("!")) continue;  // the estimate of each frequency
    std::istringstream fields(line);
    std::vector<double> v;
    for (double x; fields >> x;) v.push_back(x);
    rows.push_back(v);
  }
  ASSERT_EQ(rows.size(), 4 * m.outcome.checked.points.size());
  const core::PointResult& p = m.outcome.checked.points.front();
  ASSERT_EQ(rows[0].size(), 9u);  // frequency, then four magnitude-angle pairs
  EXPECT_NEAR(rows[0][0], p.f_hz * 1e-9, 1e-6);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(rows[0][1 + 2 * k], std::abs(p.s1[k]), 1e-9) << "S1" << k + 1;
  // the row of port 3 starts with S31, which reciprocity makes S13
  ASSERT_EQ(rows[2].size(), 8u);
  EXPECT_NEAR(rows[2][0], std::abs(p.s1[2]), 1e-9);
  // Phases at the outer ends of the port sections, as every command's Touchstone file by default:
  // each entry crosses two port sections of port_wavelengths guide wavelengths.
  const double pi = 3.14159265358979323846;
  const double turned = std::remainder(std::arg(p.s1[2]) * 180.0 / pi - 720.0 * p.port_wavelengths, 360.0);
  EXPECT_NEAR(std::remainder(rows[2][1] - turned, 360.0), 0.0, 1e-9);
}

}  // namespace
}  // namespace velmor::design
