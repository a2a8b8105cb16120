// The samples swept by an engine, here the converged one: the settings held for the nominal
// design (its mode counts frozen) for every sample, the run's invariances on that engine, and
// lossless four-ports for perturbed parts.
#include "coupler/tolerance/engine_evaluator.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "coupler/converged/converged.hpp"
#include "coupler/dispatch/converged_choice.hpp"
#include "coupler/engines/converged_engine.hpp"
#include "coupler/tolerance/tolerance_report.hpp"
#include "tests/tolerance/tolerance_fixtures.hpp"

namespace velmor::tolerance {
namespace {

// A two-branch coupler: cheap enough for a handful of mode-matching sweeps.
ToleranceProblem two_branch_problem(double sigma_m) {
  core::Geometry quarter;
  quarter.branch_count = 2;
  quarter.a = 22.86e-3;
  quarter.t = 12e-3;
  quarter.b = {10.16e-3, 6.0e-3};
  quarter.l = {5e-3, 9e-3};
  quarter.h = {6.0e-3};
  ToleranceProblem p;
  p.nominal = core::unfold(quarter);
  p.frequencies_hz = {9e9, 10e9, 11e9};
  p.spread = {SpreadShape::normal, sigma_m};
  return p;
}

// The converged engine at four times the legacy density, as the tolerance command makes it; the
// one compiled into the program, like the sweeps by hand it is compared with bit for bit (an
// engine module of a wider vector unit agrees with them to rounding only).
SampleEvaluator converged_evaluator(const ToleranceProblem& p, std::optional<double> accuracy) {
  core::EngineConfig config;
  config.fast_density = 4.0;
  core::Expected<SampleEvaluator> chosen =
      engine_evaluator(engines::make_converged_engine_in_program(config), p.nominal, p.frequencies_hz, accuracy);
  EXPECT_TRUE(chosen) << (chosen ? "" : chosen.error().message);
  return chosen ? std::move(chosen).value() : SampleEvaluator{};
}

// The sweep of a line, which must succeed.
SweepOutcome swept(const SampleEvaluator& engine, const core::LineGeometry& line, std::span<const double> f) {
  core::Expected<SweepOutcome> out = engine.evaluate(line, f);
  EXPECT_TRUE(out) << (out ? "" : out.error().message);
  return out ? std::move(out).value() : SweepOutcome{};
}

// The message of a sweep that must fail.
std::string refusal(const SampleEvaluator& engine, const core::LineGeometry& line, std::span<const double> f) {
  const core::Expected<SweepOutcome> out = engine.evaluate(line, f);
  return out ? std::string("(swept)") : out.error().message;
}

TEST(ConvergedEvaluator, FreezesTheNominalCountsAndNamesItsMode) {
  const ToleranceProblem p = two_branch_problem(0.0);
  const SampleEvaluator fixed = converged_evaluator(p, std::nullopt);
  ASSERT_TRUE(fixed.evaluate);
  const converged::ModeCounts counts = converged::counts_for_density(p.nominal, 4.0);
  const std::string expected = "converged double-precision mode matching at fixed counts (" +
                               std::to_string(counts.section_modes.front()) + " modes in the port guide, " +
                               std::to_string(counts.branch_modes) + " in the branch regions), held for the nominal design";
  EXPECT_EQ(fixed.label, expected);
  // A perturbed part is swept at the nominal's counts: the same as the engine given them by hand.
  core::LineGeometry part = p.nominal;
  part.b[1] *= 1.01;
  converged::EngineOptions frozen;
  frozen.fixed_counts = counts;
  const SweepOutcome by_engine = swept(fixed, part, p.frequencies_hz);
  const std::vector<core::PointResult> by_hand = converged::sweep(part, p.frequencies_hz, frozen, 1);
  ASSERT_EQ(by_engine.points.size(), by_hand.size());
  for (std::size_t i = 0; i < by_hand.size(); ++i) EXPECT_EQ(by_engine.points[i].s1, by_hand[i].s1);

  // Below the port guides' cut-off (6.557 GHz for a = 22.86 mm) the engine is not asked.
  const std::vector<double> low{7e9, 6.5e9};
  EXPECT_EQ(refusal(fixed, part, low), "6.5 GHz is not above the cut-off 6.55714 GHz of the port guides");
  EXPECT_EQ(refusal(converged_evaluator(p, 1e-3), part, low),
            "6.5 GHz is not above the cut-off 6.55714 GHz of the port guides");

  EXPECT_EQ(converged_evaluator(p, 1e-4).label,
            "converged engine, each sweep to an accuracy of 0.0001 on |S|");
}

// The same for every thread count: tests/threads/thread_invariance_test.cpp.
TEST(ConvergedEvaluator, ZeroSpreadGivesTheNominalOnEverySample) {
  ToleranceProblem p = two_branch_problem(0.0);
  const SampleEvaluator engine = converged_evaluator(p, std::nullopt);
  const SampleRecord nominal = evaluate_nominal(p, engine.evaluate);
  for (const SampleRecord& row : evaluate_samples(p, engine.evaluate, 0, 4, {.threads = 2}).rows)
    EXPECT_EQ(row.performance.worst_margin_db, nominal.performance.worst_margin_db);
}

TEST(ConvergedEvaluator, PerturbedPartsAreLosslessFourPorts) {
  const ToleranceProblem p = two_branch_problem(50e-6);
  const SampleEvaluator engine = converged_evaluator(p, std::nullopt);
  const std::vector<Dimension> dims = perturbed_dimensions(p.nominal);
  const std::vector<double> errors = dimension_errors(p.spread, 1, 3, dims.size());
  std::vector<double> values;
  for (std::size_t d = 0; d < dims.size(); ++d) values.push_back(dims[d].nominal_m + errors[d]);
  const SweepOutcome out = swept(engine, with_dimensions(p.nominal, dims, values), p.frequencies_hz);
  ASSERT_EQ(out.points.size(), p.frequencies_hz.size());
  for (const core::PointResult& point : out.points) {
    const auto s = core::full_matrix(point);
    for (int row = 0; row < 4; ++row) {
      double power = 0.0;
      for (int col = 0; col < 4; ++col) power += std::norm(s[row][col]);
      EXPECT_NEAR(power, 1.0, 1e-6) << point.f_hz << " row " << row;
    }
  }
}

// To an accuracy: a converged sweep per part, lossless like the fixed one; one point keeps it quick.
TEST(ConvergedEvaluator, ToAnAccuracySweepsEachPartUntilItsErrorIsSmall) {
  ToleranceProblem p = two_branch_problem(20e-6);
  p.frequencies_hz = {10e9};
  const SampleEvaluator engine = converged_evaluator(p, 1e-3);
  ASSERT_TRUE(engine.evaluate);
  const SampleTable table = evaluate_samples(p, engine.evaluate, 0, 2, {.threads = 2});
  for (const SampleRecord& row : table.rows) {
    EXPECT_EQ(row.status, SampleStatus::swept) << row.failure;
    EXPECT_EQ(row.warning, "") << row.sample;
  }
  const SweepOutcome nominal = swept(engine, p.nominal, p.frequencies_hz);
  ASSERT_EQ(nominal.points.size(), 1u);
  const auto s = core::full_matrix(nominal.points[0]);
  double power = 0.0;
  for (const auto& entry : s[0]) power += std::norm(entry);
  EXPECT_NEAR(power, 1.0, 1e-6);
}

}  // namespace
}  // namespace velmor::tolerance
