// Speed-up of a tolerance run with the number of worker threads: with the transmission-line model
// over a dense band (one sample costs about as much as a short mode-matching sweep, so the run
// measures the sharing of the work, not thread start-up), and with the converged engine at the
// nominal design's mode counts on the X-band four-branch example.
#include <benchmark/benchmark.h>

#include <thread>

#include "coupler/core/band.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/engines/converged_engine.hpp"
#include "coupler/engines/ideal_line_engine.hpp"
#include "coupler/tolerance/engine_evaluator.hpp"
#include "coupler/tolerance/tolerance_run.hpp"

namespace {

using namespace velmor;

tolerance::ToleranceProblem eleven_branch_problem() {
  core::Geometry quarter;
  quarter.branch_count = 11;
  quarter.a = 22.86e-3;
  quarter.t = 15e-3;
  quarter.b = {10.16e-3, 9.0e-3, 8.6e-3, 8.3e-3, 8.1e-3, 8.0e-3};
  quarter.l = {10e-3, 11e-3, 11.2e-3, 11.3e-3, 11.4e-3, 11.5e-3};
  quarter.h = {1.5e-3, 2.2e-3, 2.9e-3, 3.4e-3, 3.8e-3, 4.0e-3};
  tolerance::ToleranceProblem p;
  p.nominal = core::unfold(quarter);
  p.frequencies_hz = core::band_grid({8.2e9, 12.4e9, 2e6});  // 2101 points
  p.spread = {tolerance::SpreadShape::normal, 10e-6};
  return p;
}

core::Expected<tolerance::SweepOutcome> ideal(const core::LineGeometry& line, std::span<const double> f) {
  const auto engine = engines::make_ideal_line_engine();
  core::Expected<core::Sweep> s = engine->sweep(line, f, core::SweepSettings{});
  if (!s) return s.error();
  return tolerance::SweepOutcome{std::move(s->points), {}};
}

// 240 samples per run: divisible by 1 ... 8, 10, 12, 15, 16, so every worker gets a fair share.
void BM_ToleranceRun(benchmark::State& state) {
  const tolerance::ToleranceProblem problem = eleven_branch_problem();
  const int threads = static_cast<int>(state.range(0));
  constexpr std::uint64_t samples = 240;
  for (auto _ : state) {
    const tolerance::SampleTable table = tolerance::evaluate_samples(problem, ideal, 0, samples, {.threads = threads});
    benchmark::DoNotOptimize(table.rows.data());
  }
  state.counters["samples_per_s"] =
      benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsIterationInvariantRate);
}

void thread_counts(benchmark::internal::Benchmark* b) {
  const int all = static_cast<int>(std::thread::hardware_concurrency());
  for (int n : {1, 2, 4, 8})
    if (n < all) b->Arg(n);
  b->Arg(all > 0 ? all : 1);
}

BENCHMARK(BM_ToleranceRun)->Apply(thread_counts)->UseRealTime()->Unit(benchmark::kMillisecond);

// The X-band four-branch example (tests/golden/legacy_x_band_4_branch) over its band in 0.1 GHz steps (43 points), as the
// description sweeps it.
void BM_ToleranceRunConverged(benchmark::State& state) {
  core::Geometry quarter;
  quarter.branch_count = 4;
  quarter.a = 22.86e-3;
  quarter.t = 15e-3;
  quarter.b = {10.16e-3, 8.0e-3, 7.5e-3};
  quarter.l = {10e-3, 11e-3, 11.5e-3};
  quarter.h = {3.0e-3, 4.5e-3};
  tolerance::ToleranceProblem problem;
  problem.nominal = core::unfold(quarter);
  problem.frequencies_hz = core::band_grid({8.2e9, 12.4e9, 0.1e9});
  problem.spread = {tolerance::SpreadShape::normal, 10e-6};
  core::EngineConfig config;
  config.fast_density = 4.0;
  const tolerance::SampleEvaluator engine =
      tolerance::engine_evaluator(engines::make_converged_engine(config), problem.nominal, problem.frequencies_hz, std::nullopt)
          .value();
  const int threads = static_cast<int>(state.range(0));
  constexpr std::uint64_t samples = 240;
  for (auto _ : state) {
    const tolerance::SampleTable table =
        tolerance::evaluate_samples(problem, engine.evaluate, 0, samples, {.threads = threads});
    benchmark::DoNotOptimize(table.rows.data());
  }
  state.counters["samples_per_s"] =
      benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_ToleranceRunConverged)->Apply(thread_counts)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
