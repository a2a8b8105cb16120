// Points whose network is not lossless are said to be unreliable: a warning on the error stream
// naming the frequency and the likely cause, "computed_not_lossless" in the CSV and a comment
// before the point in the Touchstone file. A lossless coupler has |e11|^2 + |e12|^2 = 1 and
// |m11|^2 + |m12|^2 = 1; the 32-bit engine departs from it near the cut-off of a higher mode,
// here the second electric-wall mode of the branch regions of the bundled 3-branch coupler,
// c sqrt((1/2a)^2 + (1/2t)^2) = 11.952 GHz for a = 22.86 mm and t = 15 mm.

#include <cmath>
#include <string>
#include <vector>

#include "tests/export/export_fixture.hpp"
#include "tests/export/exported_files.hpp"

namespace velmor::testing {
namespace {

const std::string THREE_BRANCHES = "3\n0.02286\n0.0150\n0.01016\n0.0080\n0.0100\n0.0065\n0.0030\n0.0060\n";

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class LosslessMark : public ExportFixture {};

TEST_F(LosslessMark, PointsNearTheBranchModeCutOffAreMarkedAndWarnedAboutAndNoOthers) {
  const double a = 0.02286, t = 0.0150, c = 2.99795616e8;
  const double cut_off_ghz = c * std::sqrt(1.0 / (4 * a * a) + 1.0 / (4 * t * t)) * 1e-9;
  const ExportedRun run =
      run_in_folder(THREE_BRANCHES + "11.80\n12.10\n0.001\n", {"--csv", "coupler.csv", "--touchstone", "coupler.s4p"});
  ASSERT_EQ(run.run.status, 0) << run.run.err;
  // The frequencies the warnings name, in order.
  const std::string head = "velmor: warning: the network at f = ";
  std::vector<double> warned;
  for (std::size_t at = run.run.err.find(head); at != std::string::npos; at = run.run.err.find(head, at + 1)) {
    warned.push_back(std::stod(run.run.err.substr(at + head.size(), 12)));
  }
  const CsvFile csv = read_csv(run.csv);
  std::size_t marked = 0;
  for (const std::vector<std::string>& row : csv.rows) {
    if (row[9] != "computed_not_lossless") continue;
    const double f = std::stod(row[0]);
    EXPECT_NEAR(f, cut_off_ghz, 0.02 * cut_off_ghz) << "only near the cut-off";
    ASSERT_LT(marked, warned.size());
    EXPECT_NEAR(warned[marked], f, 1e-4) << "the warning names the point's frequency";
    ++marked;
  }
  EXPECT_GT(marked, 0u);
  EXPECT_LT(marked, 30u);
  EXPECT_EQ(warned.size(), marked);
  EXPECT_EQ(count_of(run.run.err, "likely cause: the cut-off of electric-wall branch-region mode 2 at 11.95"),
            static_cast<int>(marked));
  EXPECT_EQ(count_of(run.touchstone, "! not lossless, unreliable"), static_cast<int>(marked));
}

TEST_F(LosslessMark, AcrossTheBandAwayFromCutOffsNothingIsMarked) {
  const ExportedRun run = run_in_folder(WHOLE_BAND, {"--csv", "coupler.csv"});
  EXPECT_EQ(run.run.err, "");
  EXPECT_EQ(count_of(run.csv, "not_lossless"), 0);
}

}  // namespace
}  // namespace velmor::testing
