// The Touchstone and CSV writers read back: every number as written, the rows of the matrix in
// their places, the per-point estimate with each frequency; scikit-rf takes the Touchstone file.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "coupler/output/sparameter_files.hpp"
#include "temp_folder.hpp"

namespace velmor::output {
namespace {

// An ideal 3 dB branch-guide hybrid (lossless, reciprocal, doubly symmetric) with a phase that
// turns with frequency, and an estimate that differs per point.
std::vector<core::PointResult> hybrid_points() {
  std::vector<core::PointResult> points;
  for (int i = 0; i < 5; ++i) {
    core::PointResult p;
    p.f_hz = 9e9 + i * 0.5e9;
    const double turn = -0.3 * i;
    // S13 and S14 each carry half the power, a quarter turn apart, and S11 and S12 are zero, so
    // the squared magnitudes of the row sum to 1.
    p.s1 = {0.0, 0.0, std::polar(std::sqrt(0.5), turn - std::numbers::pi / 2), std::polar(std::sqrt(0.5), turn - std::numbers::pi)};
    p.s3 = {0.0, 0.0};
    p.port_wavelengths = 0.37 + 0.01 * i;
    // The third value is off the 1.5e-6 steps so that two-digit rounding shows its direction:
    // 4.51e-6 becomes 4.5e-06 to nearest but 4.6e-06 upward.
    p.estimated_error = i == 2 ? 4.51e-6 : 1.5e-6 * (i + 1);
    points.push_back(p);
  }
  return points;
}

std::vector<double> numbers_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

TEST(TouchstoneWriter, ReadsBackToTheReferredMatrixInEveryFormat) {
  const auto points = hybrid_points();
  for (TouchstoneFormat format : {TouchstoneFormat::magnitude_angle, TouchstoneFormat::decibel_angle,
                                  TouchstoneFormat::real_imaginary}) {
    SParameterLayout layout;
    layout.format = format;
    std::ostringstream out;
    TouchstoneWriter writer(out, layout);
    const std::vector<std::string> comments = {"VELMOR test", "line with a\ttab"};
    writer.header(comments);
    for (const auto& p : points) writer.point(p);

    std::istringstream in(out.str());
    std::vector<std::vector<double>> rows;
    std::vector<std::string> estimates;
    std::string option;
    for (std::string line; std::getline(in, line);) {
      // Estimate lines start with an exclamation mark too, so they must be collected before the
      // next check drops the comment lines.
      if (line.rfind("! estimated error of |S| at ", 0) == 0) estimates.push_back(line);
      if (line.rfind("!", 0) == 0) continue;
      if (line.rfind("#", 0) == 0) {
        option = line;
        continue;
      }
      rows.push_back(numbers_of(line));
    }
    EXPECT_EQ(option, std::string("# GHZ S ") + touchstone_format_name(format) + " R 50");
    // Each frequency takes four lines, one per matrix row.
    ASSERT_EQ(rows.size(), 4 * points.size());
    ASSERT_EQ(estimates.size(), points.size());
    EXPECT_EQ(estimates[1], "! estimated error of |S| at 9.5 GHz: 3.0e-06");
    EXPECT_EQ(estimates[2], "! estimated error of |S| at 10 GHz: 4.6e-06");  // rounded up, never down
    for (std::size_t i = 0; i < points.size(); ++i) {
      // The expected matrix uses the writer's own plane and guide, so the comparison holds
      // whatever the layout's defaults are.
      const Matrix4 m = referred_matrix(points[i], layout.plane, layout.guide);
      EXPECT_EQ(rows[4 * i][0], points[i].f_hz / 1e9);
      for (std::size_t r = 0; r < 4; ++r) {
        const auto& row = rows[4 * i + r];
        // Only the first of the four lines opens with the frequency, so it has 9 numbers and the
        // others 8. Counting from 0, S13 sits at 5 and 6 of its line, S23 at 4 and 5 of the next.
        const std::size_t first = r == 0 ? 1 : 0;
        ASSERT_EQ(row.size(), first + 8);
        for (std::size_t c = 0; c < 4; ++c) {
          const double x = row[first + 2 * c];
          const double y = row[first + 2 * c + 1];
          std::complex<double> v;
          if (format == TouchstoneFormat::real_imaginary) v = {x, y};
          if (format == TouchstoneFormat::magnitude_angle) v = std::polar(x, y * std::numbers::pi / 180);
          if (format == TouchstoneFormat::decibel_angle) {
            // A zero magnitude has no finite decibel value; a floor stands in its place and is
            // read back as exactly 0 rather than as a tiny number.
            v = x <= ZERO_MAGNITUDE_DB ? 0.0 : std::polar(std::pow(10.0, x / 20), y * std::numbers::pi / 180);
          }
          EXPECT_LT(std::abs(v - m[r][c]), 1e-14) << r << c;
        }
      }
    }
    // A control character in a comment must not end the comment line.
    EXPECT_NE(out.str().find("! line with a?tab\n"), std::string::npos);
  }
}

TEST(CsvWriter, FirstLineIsTheHeaderAndRowsCarryTheEstimate) {
  const auto points = hybrid_points();
  SParameterLayout layout;
  // At the junction plane no shift is applied, so the angle column can be compared with s1
  // directly.
  layout.plane.kind = ReferencePlane::Kind::junctions;
  std::ostringstream out;
  CsvWriter writer(out, layout);
  writer.header();
  for (const auto& p : points) writer.point(p, "computed");
  std::istringstream in(out.str());
  std::string header;
  std::getline(in, header);
  EXPECT_EQ(header + "\n", CSV_HEADER);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line); ++n) {
    std::vector<std::string> fields;
    std::stringstream row(line);
    for (std::string f; std::getline(row, f, ',');) fields.push_back(f);
    ASSERT_EQ(fields.size(), 11u) << line;
    EXPECT_EQ(std::stod(fields[0]), points[n].f_hz / 1e9);
    EXPECT_NEAR(std::stod(fields[3]), 10 * std::log10(0.5), 1e-12);  // S13 in dB
    EXPECT_EQ(fields[1], "-999.9");                                   // no reflection at all
    EXPECT_NEAR(std::stod(fields[7]), std::arg(points[n].s1[2]) * 180 / std::numbers::pi, 1e-12);
    EXPECT_EQ(fields[9], "computed");
    // Unlike the Touchstone comment, the estimate here is not rounded: 4.51e-6 must come back
    // exactly.
    EXPECT_EQ(std::stod(fields[10]), points[n].estimated_error);
  }
  // Without this count a file with no rows would pass, since the loop would check nothing.
  EXPECT_EQ(n, points.size());
}

TEST(CsvWriter, LegacyGridFrequenciesAndNoEstimate) {
  core::PointResult p;
  // Floats near this value lie 512 Hz apart, so the stored number is 8369999872. Printed as a
  // double it would read 8.369999872; the single-precision settings have to bring back 8.37.
  p.f_hz = 8.37e9f;  // the float of a legacy sweep
  SParameterLayout layout;
  layout.single_precision = true;
  layout.single_precision_grid = true;
  layout.estimates = false;
  std::ostringstream out;
  CsvWriter(out, layout).point(p, "interpolated");
  EXPECT_EQ(out.str().substr(0, 5), "8.37,");
  // With estimates off the last field is empty but its comma stays, which keeps the column count.
  // The 15 characters are two commas, the 12 letters and the newline.
  EXPECT_EQ(out.str().substr(out.str().size() - 15), ",interpolated,\n");
}

TEST(TouchstoneWriter, ScikitRfReadsIt) {
  if (std::system("/usr/bin/python3 -c 'import skrf' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "scikit-rf (python3-scikit-rf) is not installed";
  }
  testing::TempFolder folder;
  const auto points = hybrid_points();
  std::ostringstream out;
  SParameterLayout layout;
  TouchstoneWriter writer(out, layout);
  writer.header({});
  for (const auto& p : points) writer.point(p);
  // scikit-rf takes the port count from the extension, so the name must end in .s4p.
  testing::write_whole(folder / "hybrid.s4p", out.str());
  const Matrix4 m = referred_matrix(points[2], layout.plane, layout.guide);
  // to_string keeps six decimals, an error of at most 0.5e-6 in each part and 0.71e-6 in all,
  // which the 1e-6 bound leaves room for. Python exits with a non-zero status when an assert
  // fails.
  const std::string check = "import skrf, sys\n"
                            "n = skrf.Network(sys.argv[1])\n"
                            "assert n.s.shape == (5, 4, 4), n.s.shape\n"
                            "assert abs(n.f[2] - 10e9) < 1\n"
                            "assert abs(n.s[2, 3, 0] - complex(" +
                            std::to_string(m[3][0].real()) + ", " + std::to_string(m[3][0].imag()) +
                            ")) < 1e-6, n.s[2, 3, 0]\n";
  testing::write_whole(folder / "check.py", check);
  EXPECT_EQ(std::system(("/usr/bin/python3 " + (folder / "check.py") + " " + (folder / "hybrid.s4p")).c_str()), 0);
}

}  // namespace
}  // namespace velmor::output
