// A new engine is one class and one registration: registered beside the standard engines, it is
// made by name and used by design, tolerance and verify without a line of theirs changing.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "coupler/core/engine.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/design/coupler_design.hpp"
#include "coupler/engines/ideal_line_engine.hpp"
#include "coupler/engines/standard_engines.hpp"
#include "coupler/tolerance/engine_evaluator.hpp"
#include "coupler/verify/verify.hpp"

namespace velmor::engines {
namespace {

// A stand-in for an engine written tomorrow: the ideal line under another name, counting the
// points it is asked for (from any thread).
class CountingEngine final : public core::Engine {
 public:
  explicit CountingEngine(std::shared_ptr<std::atomic<long>> points) : points_(std::move(points)) {}
  std::string_view name() const override { return "counting"; }
  core::Status check(const core::LineGeometry& line) const override { return model_->check(line); }
  core::Expected<core::Sweep> sweep(const core::LineGeometry& line, std::span<const double> f_hz,
                                    const core::SweepSettings& settings) const override {
    points_->fetch_add(static_cast<long>(f_hz.size()));
    core::Expected<core::Sweep> s = model_->sweep(line, f_hz, settings);
    if (s) s->method = "the counting engine";
    return s;
  }
  std::unique_ptr<core::Engine> held_near(const core::LineGeometry&, std::span<const double>) const override {
    return std::make_unique<CountingEngine>(points_);
  }

 private:
  std::shared_ptr<std::atomic<long>> points_;
  std::unique_ptr<core::Engine> model_ = make_ideal_line_engine();
};

struct Registered {
  core::EngineRegistry registry = standard_engines();
  std::shared_ptr<std::atomic<long>> points = std::make_shared<std::atomic<long>>(0);
  std::unique_ptr<core::Engine> engine;
  Registered() {
    registry.add("counting", "the ideal line, counting its points",
                 [points = points](const core::EngineConfig&) -> core::Expected<std::unique_ptr<core::Engine>> {
                   return std::unique_ptr<core::Engine>(std::make_unique<CountingEngine>(points));
                 });
    engine = std::move(registry.make("counting")).value();
  }
};

TEST(NewEngine, DesignsWithItByRegistrationAlone) {
  Registered r;
  design::DesignRequest request;
  request.targets = {3.0, 0.5, 20.0, 20.0};
  request.branch_count = 3;
  request.frame = {0.02286, 0.01016, 9.5e9, 10.5e9, 0.0005};
  const design::DesignOutcome o = design::design_coupler(request, *r.engine, 2);
  EXPECT_EQ(o.checked.method, "the counting engine");
  EXPECT_TRUE(o.meets());
  EXPECT_GT(r.points->load(), o.evaluations);
}

TEST(NewEngine, SamplesAToleranceRunWithItByRegistrationAlone) {
  Registered r;
  tolerance::ToleranceProblem p;
  p.nominal = core::LineGeometry{0.02286, 0.0150, {0.01016, 0.0080, 0.01016}, {0.005, 0.0065, 0.005}, {0.0040, 0.0040}};
  p.frequencies_hz = {9e9, 10e9};
  p.spread = {tolerance::SpreadShape::normal, 20e-6};
  p.requirements = {3.0, 10.0, 1.0, 1.0};
  const core::Expected<tolerance::SampleEvaluator> chosen =
      tolerance::engine_evaluator(std::shared_ptr<const core::Engine>(std::move(r.engine)), p.nominal, p.frequencies_hz, {});
  ASSERT_TRUE(chosen) << chosen.error().message;
  const tolerance::SampleEvaluator& evaluator = *chosen;
  EXPECT_EQ(evaluator.label, "the counting engine, held for the nominal design");
  const long before = r.points->load();
  const tolerance::SampleTable table = tolerance::evaluate_samples(p, evaluator.evaluate, 0, 5, {.threads = 2});
  ASSERT_EQ(table.rows.size(), 5u);
  for (const tolerance::SampleRecord& row : table.rows) EXPECT_EQ(row.status, tolerance::SampleStatus::swept) << row.failure;
  EXPECT_EQ(r.points->load() - before, 5 * 2);
}

TEST(NewEngine, IsVerifiedAgainstTheFiniteElementsByRegistrationAlone) {
  // Both methods of the check come from the registry by name; the settings carry the progress
  // callback (points of each method) and the stop.
  Registered r;
  const core::Geometry quarter{2, 0.02286, 0.0150, {0.01016, 0.0080}, {0.005, 0.0065}, {0.0040}};
  const std::unique_ptr<core::Engine> fem = std::move(r.registry.make("fem")).value();
  const std::vector<double> f{9.5e9, 10.5e9};
  std::atomic<int> checked{0}, referred{0};
  core::SweepSettings check_settings, reference_settings;
  check_settings.on_point = [&] { ++checked; };
  reference_settings.on_point = [&] { ++referred; };
  reference_settings.threads = 2;
  verify::VerifyOptions options;
  const core::Expected<verify::VerifyReport> report =
      verify::verify_engines(quarter, f, *r.engine, check_settings, *fem, reference_settings, options);
  ASSERT_TRUE(report) << report.error().message;
  ASSERT_EQ(report->points.size(), 2u);
  for (const verify::PointComparison& c : report->points) EXPECT_TRUE(c.compared) << c.note;
  EXPECT_EQ(r.points->load(), 2);
  EXPECT_EQ(checked.load(), 2);
  EXPECT_EQ(referred.load(), 2);
  // The ideal line has no junction reactances: the finite elements tell it apart.
  EXPECT_FALSE(report->agree);

  // A stop asked for before the sweep: the check ends at once, without a report.
  core::Cancellation stop;
  stop.request();
  reference_settings.cancel = &stop;
  const core::Expected<verify::VerifyReport> stopped =
      verify::verify_engines(quarter, f, *r.engine, check_settings, *fem, reference_settings, options);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code, core::ErrorCode::cancelled);
}

}  // namespace
}  // namespace velmor::engines
