// The report's yield line, the per-sample table and the histograms.
#include "coupler/tolerance/tolerance_report.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "tests/support/scratch_dir.hpp"
#include "tests/tolerance/tolerance_fixtures.hpp"

namespace velmor::tolerance {
namespace {

using testing::four_branch_line;
using testing::ideal_evaluator;

// Checks the texts made from a sample table: the yield line, the CSV, the report and the SVG
// histograms, and then their writing to disk. Apart from the yield line, the tests start from
// small_run, whose eight parts hold one failure made by hand, so the expected yield is 7 / 8 =
// 87.5 %. The table goes straight to sample_csv and histogram_svg, while the report also needs the
// summary from summarize and a filled RunDescription. lines_of cuts a text into lines without
// their ends, and a final line end adds no empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(YieldLine, TheFormOfTheReport) {
  ToleranceSummary s;
  s.samples = 400;
  s.passes = 350;
  s.yield_fraction = 0.875;
  // With z = 1.96 the interval is centred on 87.1 %, not 87.5 %, with a half-width of 3.2 %, which
  // gives 83.9 to 90.4.
  s.yield_interval = wilson_interval(350, 400);
  EXPECT_EQ(yield_line(s), "yield: 87.5 % (95 % Wilson interval 83.9 - 90.4 %, 400 samples)");
}

// The problem stays beside its table because the nominal design, the report and the histograms are
// made from its requirements, spread and frequencies.
struct SmallRun {
  ToleranceProblem problem;
  SampleTable table;
};

// Eight parts, one of which cannot be built (its row is spoiled by hand).
SmallRun small_run() {
  SmallRun run;
  run.problem.nominal = four_branch_line();
  run.problem.frequencies_hz = {9e9, 10e9, 11e9};
  // Metres here: 20e-6 is the +/- 0.0200 mm of the report.
  run.problem.spread = {SpreadShape::uniform, 20e-6};
  // Limits of 0 dB and a balance of 50 dB let every swept part pass, which leaves the spoiled row
  // as the only failure.
  run.problem.requirements = {.coupling_db = 3.0, .balance_db = 50.0, .return_loss_db = 0.0, .isolation_db = 0.0};
  run.table = evaluate_samples(run.problem, ideal_evaluator, 0, 8);
  // The comma and the quotation marks are there to exercise the CSV quoting. Failure, pass and
  // status have to change together: the summary counts by status, the table prints the reason.
  run.table.rows[3].failure = "non-physical: b3 = 15.0000 mm is not below t = 15.0000 mm, \"as cut\"";
  run.table.rows[3].pass = false;
  run.table.rows[3].status = SampleStatus::non_physical;
  return run;
}

TEST(SampleCsv, OneRowPerSampleWithEveryDimensionInMillimetres) {
  const SmallRun run = small_run();
  const std::vector<std::string> lines = lines_of(sample_csv(run.table));
  // A header and eight samples.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0],
            "sample,t_mm,h1_mm,b2_mm,l2_mm,h2_mm,b3_mm,l3_mm,h3_mm,b4_mm,l4_mm,h4_mm,worst_return_loss_dB,"
            "worst_isolation_dB,coupling_min_dB,coupling_max_dB,largest_imbalance_dB,worst_margin_dB,verdict,reason");
  // Row 1: sample 0, t near 15 mm within the uniform spread, read back to a nanometre.
  std::istringstream row(lines[1]);
  std::string cell;
  std::getline(row, cell, ',');
  EXPECT_EQ(cell, "0");
  std::getline(row, cell, ',');
  EXPECT_NEAR(std::stod(cell), run.table.rows[0].dimensions_m[0] * 1e3, 1e-9);
  // 0.02 mm is the half-width of the uniform spread, a bound that no sample may cross.
  EXPECT_LE(std::fabs(std::stod(cell) - 15.0), 0.02);
  EXPECT_NE(lines[1].find(",pass,"), std::string::npos);  // the loose requirements pass every swept part
  // The part that was not swept: empty performance cells, failed, the reason quoted whole.
  EXPECT_NE(lines[4].find(",,,,,,,fail,\"non-physical: b3 = 15.0000 mm is not below t = 15.0000 mm, \"\"as cut\"\"\""),
            std::string::npos)
      << lines[4];
}

TEST(ToleranceReport, HoldsTheYieldThePercentilesAndTheNamedRanking) {
  const SmallRun run = small_run();
  const ToleranceSummary s = summarize(run.table);
  EXPECT_EQ(s.samples, 8u);
  EXPECT_EQ(s.passes, 7u);
  EXPECT_EQ(s.non_physical, 1u);
  RunDescription d;
  d.description = "tests/golden/legacy_x_band_4_branch/vlmdat.dat";
  d.frequencies_hz = run.problem.frequencies_hz;
  d.requirements = run.problem.requirements;
  d.spread = run.problem.spread;
  d.engine = "ideal transmission lines";
  // The nominal design is not a row of the table and is evaluated on its own.
  d.nominal = evaluate_nominal(run.problem, ideal_evaluator);
  const std::string report = tolerance_report(d, run.table, s);
  const std::vector<std::string> lines = lines_of(report);
  auto has = [&](const std::string& text) { return report.find(text) != std::string::npos; };
  // The same 87.5 % as in the YieldLine test, but 8 samples instead of 400 widen the interval to
  // 52.9 - 97.8 %.
  EXPECT_TRUE(has("\nyield: 87.5 % (95 % Wilson interval 52.9 - 97.8 %, 8 samples)\n")) << report;
  EXPECT_TRUE(has("nominal design: pass, worst margin"));
  // Eleven is t and h1, plus b, l and h of branches 2 to 4; b1 is not varied.
  EXPECT_TRUE(has("perturbation:  uniform, +/- 0.0200 mm, independent, on 11 dimensions along the whole line"));
  EXPECT_TRUE(has("band:          9.0000 - 11.0000 GHz, 3 points"));
  EXPECT_TRUE(has("failing samples: 1, of which not swept: 1 non-physical, 0 sweep failures"));
  EXPECT_TRUE(has("method: R^2 of a least-squares quadratic fit of the worst margin"));
  for (const char* quantity : {"worst return loss", "worst isolation", "largest imbalance"})
    EXPECT_TRUE(has(std::string("\n  ") + quantity)) << quantity;
  // Every dimension is ranked once.
  for (const Dimension& dim : run.table.dimensions) EXPECT_TRUE(has(" " + dim.name + " ")) << dim.name;
}

TEST(HistogramSvg, IsWellFormedAndHasSixPanels) {
  const SmallRun run = small_run();
  const std::string svg = histogram_svg(run.table, run.problem.requirements, "tolerance <of> x & y");
  std::size_t panels = 0;
  for (std::size_t at = svg.find("<g id=\"axes-histogram-"); at != std::string::npos;
       at = svg.find("<g id=\"axes-histogram-", at + 1))
    ++panels;
  EXPECT_EQ(panels, 6u);
  // The title holds markup characters on purpose: unescaped, they would break the XML.
  EXPECT_NE(svg.find("tolerance &lt;of&gt; x &amp; y"), std::string::npos);
  velmor::testing::ScratchDir dir;
  EXPECT_TRUE(write_tolerance_files(dir.path(), "report\n", sample_csv(run.table), svg));
  // Written through dir.path() and read back by its bare name, as the scratch folder is the
  // working directory.
  EXPECT_EQ(velmor::testing::read_file(REPORT_FILE), "report\n");
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint (libxml2-utils) absent";
  EXPECT_EQ(std::system((std::string("xmllint --noout ") + HISTOGRAM_FILE).c_str()), 0);
  // The writer does not create folders; it returns the system's own message in the error.
  const core::Status missing = write_tolerance_files(dir.path() + "/missing/folder", "", "", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, core::ErrorCode::io_failure);
  EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos) << missing.error().message;
}

}  // namespace
}  // namespace velmor::tolerance
