// The Monte Carlo run: the nominal's verdict at zero spread, the same table for every thread
// count and chunking, failures as rows, and yield and ranking for a coupler whose dependence on
// its dimensions is known in closed form.
#include "coupler/tolerance/tolerance_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>

#include "coupler/tolerance/tolerance_report.hpp"
#include "tests/tolerance/tolerance_fixtures.hpp"

namespace velmor::tolerance {
namespace {

using testing::four_branch_line;
using testing::ideal_evaluator;

// Runs evaluate_samples with evaluators of known behaviour and checks the rows, the merged tables
// and the summaries. ideal_problem supplies the four-branch coupler on this band with a fixed
// seed, and around_nominal places the requirements at a chosen distance from what the nominal
// design achieves. Whole tables are compared through their CSV text, which takes in dimensions,
// performance, verdict and reason at once. The last test replaces the engine by a formula, so that
// yield and ranking can be compared with theory.
const std::vector<double> band{8.5e9, 9.5e9, 10.5e9, 11.5e9};

// Takes sigma in metres and leaves the requirements at their defaults; a test that depends on
// verdicts sets them afterwards.
ToleranceProblem ideal_problem(double sigma_m) {
  ToleranceProblem p;
  p.nominal = four_branch_line();
  p.frequencies_hz = band;
  p.spread = {SpreadShape::normal, sigma_m};
  p.seed = 1;
  return p;
}

// Requirements just met (margin) or just missed (-margin) by the nominal design.
design::Requirements around_nominal(const ToleranceProblem& p, double margin_db) {
  const SampleRecord nominal = evaluate_nominal(p, ideal_evaluator);
  design::Requirements required;
  // The only requirement that sits near the edge: a margin of 1 dB puts the limit 1 dB below the
  // nominal return loss, -1 dB puts it 1 dB above.
  required.return_loss_db = nominal.performance.worst_return_loss_db - margin_db;
  required.isolation_db = nominal.performance.worst_isolation_db - 10.0;
  // The middle of the nominal's range, with half its width plus 10 dB as the balance. A coupling
  // from 2.8 to 3.4 dB gives 3.1 +/- 10.3 dB, so coupling cannot decide the verdict.
  required.coupling_db = 0.5 * (nominal.performance.coupling_min_db + nominal.performance.coupling_max_db);
  required.balance_db = 0.5 * (nominal.performance.coupling_max_db - nominal.performance.coupling_min_db) + 10.0;
  return required;
}

TEST(ToleranceRun, ZeroSpreadGivesTheNominalVerdictForEverySample) {
  for (const double margin : {1.0, -1.0}) {
    ToleranceProblem p = ideal_problem(0.0);
    p.requirements = around_nominal(p, margin);
    const SampleRecord nominal = evaluate_nominal(p, ideal_evaluator);
    ASSERT_TRUE(nominal.failure.empty()) << nominal.failure;
    EXPECT_EQ(nominal.pass, margin > 0);
    const SampleTable table = evaluate_samples(p, ideal_evaluator, 0, 25, {.threads = 4});
    ASSERT_EQ(table.rows.size(), 25u);
    for (const SampleRecord& row : table.rows) {
      EXPECT_EQ(row.pass, nominal.pass) << row.sample;
      // Exact equality is meant: zero spread must leave the dimensions untouched to the last bit,
      // and the sweep of the same line then gives the same numbers.
      EXPECT_EQ(row.performance.worst_margin_db, nominal.performance.worst_margin_db) << row.sample;
      EXPECT_EQ(row.dimensions_m, nominal.dimensions_m) << row.sample;
    }
  }
}

TEST(ToleranceRun, SameTableForEveryThreadCountAndEveryChunking) {
  ToleranceProblem p = ideal_problem(40e-6);
  p.requirements = around_nominal(p, 0.3);
  const std::string one_thread = sample_csv(evaluate_samples(p, ideal_evaluator, 0, 60, {.threads = 1}));
  // 200 threads exceed the 60 samples, so some have nothing to do.
  for (const int threads : {2, 5, 16, 200}) {
    // Atomic because the callback may run on several worker threads at once.
    std::atomic<int> reported{0};
    const RunControl control{.threads = threads, .on_sample_done = [&] { ++reported; }};
    EXPECT_EQ(sample_csv(evaluate_samples(p, ideal_evaluator, 0, 60, control)), one_thread) << threads << " threads";
    // One call per sample, not one per thread or per block.
    EXPECT_EQ(reported.load(), 60) << threads << " threads";
  }
  // Chunks evaluated apart (as on a cluster), handed back in any order.
  const std::vector<SampleTable> chunks{evaluate_samples(p, ideal_evaluator, 37, 60, {.threads = 3}),
                                        evaluate_samples(p, ideal_evaluator, 0, 10),
                                        evaluate_samples(p, ideal_evaluator, 10, 37, {.threads = 2})};
  // The ranges exclude their end, so 0-10, 10-37 and 37-60 cover each sample once. The merge must
  // put the rows back in sample order, or the text below would differ.
  const core::Expected<SampleTable> merged = merge_tables(chunks);
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_EQ(sample_csv(*merged), one_thread);
  // An empty range is allowed and gives a table without rows.
  EXPECT_TRUE(evaluate_samples(p, ideal_evaluator, 5, 5).rows.empty());
}

TEST(ToleranceRun, MergeRefusesASampleTwiceAndChunksOfAnotherCoupler) {
  ToleranceProblem p = ideal_problem(10e-6);
  const SampleTable a = evaluate_samples(p, ideal_evaluator, 0, 6);
  // Samples 5 to 7, where a ends with 5: one sample in common.
  const SampleTable b = evaluate_samples(p, ideal_evaluator, 5, 8);
  const core::Expected<SampleTable> twice = merge_tables(std::vector<SampleTable>{a, b});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "sample 5 appears in more than one chunk");
  ToleranceProblem other = p;
  other.nominal.h[1] += 1e-4;
  // Samples 6 and 7 do not overlap with a, so the refusal can come only from the changed h2.
  EXPECT_FALSE(merge_tables(std::vector<SampleTable>{a, evaluate_samples(other, ideal_evaluator, 6, 8)}));
}

TEST(ToleranceRun, PartsThatCannotBeBuiltOrSweptAreFailingRowsWithTheirReason) {
  // Errors of 0.6 mm on 0.5 mm of room between b1 and t: many parts cannot be built.
  ToleranceProblem p = ideal_problem(0.6e-3);
  // b1 is fixed, so t alone falls below it when its error is under -0.5 / 0.6 = -0.83 sigma: about
  // 20 % of the parts, or 40 of 200, well above the 20 asked for below.
  p.nominal.t = 10.66e-3;
  std::atomic<int> calls{0};
  const SweepEvaluator flaky = [&](const core::LineGeometry& line,
                                   std::span<const double> f) -> core::Expected<SweepOutcome> {
    // Keep the number in a local: other threads advance calls between the comparisons. Which
    // sample gets which number depends on scheduling, so the test checks counts and texts, not
    // particular rows.
    const int n = ++calls;
    // A throw has to become a row as well; an exception that leaves a thread's function ends the
    // whole process.
    if (n % 7 == 0) throw std::runtime_error("matrix is singular");
    if (n % 7 == 1) return core::Error{core::ErrorCode::limit_exceeded, "a mode count exceeds its limit", "", 0};
    if (n % 7 == 2) return SweepOutcome{std::vector<core::PointResult>(1), ""};  // too few points
    return ideal_evaluator(line, f);
  };
  const SampleTable table = evaluate_samples(p, flaky, 0, 200, {.threads = 4});
  const ToleranceSummary s = summarize(table);
  EXPECT_GT(s.non_physical, 20u);
  // Three calls in seven fail on purpose, so 49 calls already give 21 failures.
  EXPECT_GT(s.sweep_failures, 20u);
  std::uint64_t with_reason = 0;
  for (const SampleRecord& row : table.rows) {
    if (row.status != SampleStatus::swept) {
      ++with_reason;
      EXPECT_FALSE(row.pass);
      // Whole texts for the three failures provoked above; only the beginning for the two kinds
      // whose details vary with the part.
      const bool known = row.failure.rfind("non-physical: ", 0) == 0 ||
                         row.failure == "sweep failed: matrix is singular" ||
                         row.failure == "sweep failed: a mode count exceeds its limit" ||
                         row.failure == "sweep failed: it returned 1 points for 4 frequencies" ||
                         row.failure.rfind("sweep failed: section ", 0) == 0;
      EXPECT_TRUE(known) << row.failure;
    }
  }
  // Each row that was not swept is counted under exactly one of the two headings.
  EXPECT_EQ(with_reason, s.non_physical + s.sweep_failures);
}

TEST(ToleranceRun, ASweepsWarningTravelsToTheTableAndTheReport) {
  ToleranceProblem p = ideal_problem(10e-6);
  p.requirements = around_nominal(p, 1.0);
  const SweepEvaluator reserved = [](const core::LineGeometry& line, std::span<const double> f) {
    core::Expected<SweepOutcome> out = ideal_evaluator(line, f);
    // Only a sweep that succeeded can carry a warning; an error is passed on as it is.
    if (out) out->warning = "accuracy 0.0001 not reached";
    return out;
  };
  const SampleTable table = evaluate_samples(p, reserved, 0, 3);
  const ToleranceSummary s = summarize(table);
  EXPECT_EQ(s.warnings, 3u);
  // The report gives the number of warnings but quotes only the first, with its sample.
  EXPECT_NE(tolerance_report({}, table, s)
                .find("sweeps with a warning: 3, the first: sample 0, accuracy 0.0001 not reached\n"),
            std::string::npos);
  // In the CSV the warning takes the last cell, the one used for failure reasons.
  EXPECT_NE(sample_csv(table).find(",\"accuracy 0.0001 not reached\"\n"), std::string::npos);
}

// A coupler whose return loss depends on the error e of h2 alone: RL = limit + 10 (1 - (e/sigma)^2)
// dB, so a part passes exactly when |e| <= sigma: the yield is P(|Z| <= 1) = erf(1/sqrt 2), and
// the worst margin is a quadratic of that one error.
TEST(ToleranceRun, YieldAndRankingOfACouplerThatOneDimensionDecides) {
  constexpr double sigma = 15e-6;
  ToleranceProblem p = ideal_problem(sigma);
  p.requirements = {.coupling_db = 3.0, .balance_db = 30.0, .return_loss_db = 20.0, .isolation_db = 20.0};
  // h counts from zero, so h[1] is h2.
  const double h2 = p.nominal.h[1];
  const SweepEvaluator h2_decides = [&](const core::LineGeometry& line, std::span<const double> f) {
    // The error in units of sigma: 0 gives a return loss of 30 dB, 1 gives exactly the limit of 20
    // dB.
    const double e = (line.h[1] - h2) / sigma;
    const double s11 = std::pow(10.0, -(20.0 + 10.0 * (1.0 - e * e)) / 20.0);
    const double s12 = 1e-3, s14 = std::pow(10.0, -3.0 / 20.0);
    const double s13 = std::sqrt(1.0 - s11 * s11 - s12 * s12 - s14 * s14);
    SweepOutcome out;
    // Every frequency gets the same values, so the worst over the band is the value itself.
    for (double fk : f) {
      core::PointResult r;
      r.f_hz = fk;
      r.s1 = {s11, s12, s13, s14};
      out.points.push_back(r);
    }
    return out;
  };
  constexpr std::uint64_t n = 4000;
  const SampleTable table = evaluate_samples(p, h2_decides, 0, n, {.threads = 4});
  const ToleranceSummary s = summarize(table);
  const double expected = std::erf(1.0 / std::sqrt(2.0));
  // Four standard deviations of a counted share: 0.683 with a deviation of 0.0074 allows about
  // 0.653 to 0.712.
  EXPECT_NEAR(s.yield_fraction, expected, 4.0 * std::sqrt(expected * (1 - expected) / n));
  EXPECT_EQ(s.return_loss_misses, n - s.passes);  // nothing else is ever missed
  EXPECT_EQ(s.isolation_misses + s.coupling_misses, 0u);
  const std::string csv = sample_csv(table);
  EXPECT_EQ(static_cast<std::uint64_t>(std::count(csv.begin(), csv.end(), '\n')), n + 1);
  std::uint64_t reasons = 0;
  // The closing quote and line end belong to the search: a row that missed a second requirement
  // would not match, and the count would fall short.
  for (std::size_t at = csv.find(",fail,\"misses return loss\"\n"); at != std::string::npos;
       at = csv.find(",fail,\"misses return loss\"\n", at + 1))
    ++reasons;
  EXPECT_EQ(reasons, n - s.passes);
  EXPECT_LT(s.yield_interval.low, s.yield_fraction);
  EXPECT_GT(s.yield_interval.high, s.yield_fraction);
  ASSERT_EQ(s.ranking.size(), table.dimensions.size());
  // A ranking entry holds an index into the table's dimensions, not a name.
  EXPECT_EQ(table.dimensions[s.ranking[0].dimension].name, "h2");
  EXPECT_NEAR(s.ranking[0].effect.r_squared, 1.0, 1e-9);
  const std::string report = tolerance_report({}, table, s);
  EXPECT_NE(report.find("\ndecisive: h2 (R^2 1.00)\n"), std::string::npos) << report;
  EXPECT_LT(report.find("\ndecisive: "), report.find("  rank  dimension"));  // the words before the table
  EXPECT_EQ(s.ranking[0].yield_small_errors, 1.0);  // the better half has |e| below the median 0.674 sigma
  // The other dimensions have no effect, but chance alone gives a quadratic fit an R^2 of about 2
  // / 4000 = 0.0005, so the bound is small rather than zero.
  EXPECT_LT(s.ranking[1].effect.r_squared, 0.01);
  // The percentiles of the worst return loss follow from those of |e|: the largest loss, 30 dB,
  // belongs to the smallest |e|.
  EXPECT_NEAR(s.percentiles[0].values_db[4], 30.0, 1e-4);
}

}  // namespace
}  // namespace velmor::tolerance
