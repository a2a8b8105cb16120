// The Touchstone file of a run: read back by an independent reader, it gives the values of the
// result records within their printed precision in every format; its 4 x 4 matrix has the
// structure that reciprocity and the two planes of symmetry impose, and is unitary where the
// network was computed (which also needs one phase reference for all four parameters).

#include <array>
#include <cmath>
#include <string>

#include "tests/export/export_fixture.hpp"
#include "tests/export/exported_files.hpp"

namespace velmor::testing {
namespace {

struct FormatCase {
  const char* name;
  const char* option_line;
};
constexpr FormatCase FORMATS[] = {{"MA", "# GHZ S MA R 50"}, {"DB", "# GHZ S DB R 50"}, {"RI", "# GHZ S RI R 50"}};

class TouchstoneExport : public ExportFixture {
 protected:
  TouchstoneFile exported(const std::string& description, const char* format, ExportedRun& run) {
    run = run_in_folder(description, {"--touchstone", "coupler.s4p", "--touchstone-format", format});
    EXPECT_EQ(run.run.status, 0) << run.run.err;
    EXPECT_EQ(run.run.err, "");
    return read_touchstone(run.touchstone);
  }
};

void expect_printed(double value, const PrintedValue& printed, double slack, const std::string& what) {
  EXPECT_LE(std::fabs(value - printed.value), printed.half_unit + slack)
      << what << ": " << value << " against the printed " << printed.value;
}

TEST_F(TouchstoneExport, ValuesAreThoseOfTheResultRecordsInEveryFormat) {
  for (const std::string& description : {WHOLE_BAND, ACROSS_THE_BAND}) {
    for (const FormatCase& format : FORMATS) {
      ExportedRun run;
      TouchstoneFile file;
      ASSERT_NO_THROW(file = exported(description, format.name, run)) << format.name;
      EXPECT_EQ(file.option_line, format.option_line);
      const auto linear = read_data_records(run.linear);
      const auto db = read_data_records(run.db);
      ASSERT_EQ(file.points.size(), linear.size()) << format.name;
      ASSERT_EQ(db.size(), linear.size());
      for (std::size_t i = 0; i < linear.size(); ++i) {
        const TouchstonePoint& p = file.points[i];
        const std::string at = std::string(format.name) + " point " + std::to_string(i);
        expect_printed(p.f_ghz, linear[i].f_ghz, 1e-6, at + " frequency");
        for (std::size_t k = 0; k < 4; ++k) {
          const double m = modulus(p.s[0][k]);
          expect_printed(m, linear[i].magnitudes[k], 1e-6 * m, at + " |S1" + std::to_string(k + 1) + "|");
          expect_printed(20.0 * std::log10(m), db[i].magnitudes[k], 1e-5, at + " dB");
        }
        for (std::size_t k = 0; k < 2; ++k) {
          const double phase = degrees(p.s[0][k + 2]);
          const PrintedValue& printed = linear[i].phases[k];
          EXPECT_LE(std::fabs(angle_difference(phase, printed.value)), printed.half_unit + 1e-4)
              << at << " phase of S1" << k + 3 << ": " << phase << " against " << printed.value;
        }
      }
    }
  }
}

// Ports: 1 input, 2 near end of the other guide, 3 far end of the same guide, 4 far end of the
// other guide. The plane S1 between the guides swaps 1 and 2, 3 and 4; the plane S2 across the
// middle swaps 1 and 3, 2 and 4. S_ij = S_1k with k the image of j under the symmetry that
// takes i to port 1.
std::size_t image_under_symmetry_taking_to_port_1(std::size_t i, std::size_t j) {
  constexpr std::array<std::array<std::size_t, 4>, 4> SYMMETRIES = {{
      {0, 1, 2, 3},  // identity
      {1, 0, 3, 2},  // S1
      {2, 3, 0, 1},  // S2
      {3, 2, 1, 0},  // both
  }};
  for (const auto& s : SYMMETRIES) {
    if (s[i] == 0) return s[j];
  }
  return 99;
}

// max |(S^H S - I)_ij|
double unitarity_error(const TouchstonePoint& p) {
  double worst = 0.0;
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      double re = i == j ? -1.0 : 0.0, im = 0.0;
      for (std::size_t k = 0; k < 4; ++k) {
        const Cartesian& a = p.s[k][i];  // conj(a) * b
        const Cartesian& b = p.s[k][j];
        re += a.re * b.re + a.im * b.im;
        im += a.re * b.im - a.im * b.re;
      }
      worst = std::max(worst, std::hypot(re, im));
    }
  }
  return worst;
}

TEST_F(TouchstoneExport, MatrixHasTheSymmetriesOfTheCouplerAndIsUnitaryWhereComputed) {
  for (const FormatCase& format : FORMATS) {
    ExportedRun run;
    TouchstoneFile file;
    ASSERT_NO_THROW(file = exported(ACROSS_THE_BAND, format.name, run));
    ASSERT_EQ(file.points.size(), 21u);
    int interpolated = 0;
    for (const TouchstonePoint& p : file.points) {
      for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
          EXPECT_EQ(p.text[i][j], p.text[0][image_under_symmetry_taking_to_port_1(i, j)])
              << format.name << " S" << i + 1 << j + 1 << " at " << p.f_ghz << " GHz";
        }
      }
      EXPECT_EQ(p.marked_interpolated, in_avoided_band(p.f_ghz)) << p.f_ghz;
      if (p.marked_interpolated) {
        ++interpolated;
      } else {
        EXPECT_LT(unitarity_error(p), 1e-4) << format.name << " at " << p.f_ghz << " GHz";
      }
    }
    EXPECT_EQ(interpolated, 8);  // 8.21 ... 8.28 GHz
  }
}

TEST_F(TouchstoneExport, CommentsNameTheProgramTheCouplerThePortsAndTheReference) {
  ExportedRun run;
  TouchstoneFile file;
  ASSERT_NO_THROW(file = exported(WHOLE_BAND, "MA", run));
  std::string comments;
  for (const std::string& c : file.header_comments) comments += c + "\n";
  for (const char* expected :
       {"VELMOR", "coupler/vlmdat.dat", "N = 4", "a = 0.02286", "t = 0.015", "b = 0.01016 0.008 0.0075",
        "l = 0.01 0.011 0.0115", "h = 0.003 0.0045", "8.2 to 12.4 GHz", "1 input", "2 near end of the other guide",
        "3 far end of the same guide", "4 far end of the other guide", "Phase reference", "port sections",
        "modal admittances", "placeholder"}) {
    EXPECT_NE(comments.find(expected), std::string::npos) << expected;
  }
  EXPECT_TRUE(run.touchstone.starts_with("! VELMOR "));
}

TEST_F(TouchstoneExport, LoadsInScikitRf) {
  const std::string python = "/usr/bin/python3";
  if (run_program_quietly({python, "-c", "import skrf"}) != 0) GTEST_SKIP() << "scikit-rf (python3-scikit-rf) absent";
  for (const FormatCase& format : FORMATS) {
    ExportedRun run;
    ASSERT_NO_THROW(exported(ACROSS_THE_BAND, format.name, run));
    const std::string check =
        "import sys, skrf, numpy as np\n"
        "n = skrf.Network('coupler.s4p')\n"
        "ok = n.s.shape == (21, 4, 4) and abs(n.f[0] - 8.15e9) < 1e3 and abs(n.f[-1] - 8.35e9) < 1e4\n"
        "ok = ok and np.abs(n.s - n.s.transpose(0, 2, 1)).max() == 0\n"
        "x = n.s[0]\n"
        "ok = ok and np.abs(x.conj().T @ x - np.eye(4)).max() < 1e-4\n"
        "sys.exit(0 if ok else 1)\n";
    EXPECT_EQ(run_program_quietly({python, "-c", check}), 0) << format.name;
  }
}

}  // namespace
}  // namespace velmor::testing
