// Speed of a whole design: synthesis, scan, minimax optimisation and the check, for 3 dB X-band
// couplers of 4 and 5 branches on 2 threads (the target: a 5-branch design well within
// a minute on 2 cores) and on 1, 2, 4 and 8 threads (the scaling of one persistent pool), and the
// synthesis start alone.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "coupler/engines/converged_engine.hpp"
#include "coupler/design/coupler_design.hpp"
#include "coupler/design/design_engine.hpp"
#include "coupler/design/synthesis.hpp"

namespace {

using namespace velmor::design;

// The bands of the 4- and 5-branch examples (28 and 29 %).
DesignRequest x_band(int branches) {
  DesignRequest r;
  r.targets = {3.0, 0.5, 20.0, 20.0};
  r.branch_count = branches;
  const double half_width = branches == 4 ? 1.4e9 : 1.45e9;
  r.frame = {0.02286, 0.01016, 10e9 - half_width, 10e9 + half_width, 0.0005};
  return r;
}

void BM_Design(benchmark::State& state) {
  const DesignRequest r = x_band(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const auto engine = velmor::engines::make_converged_engine();
    const DesignOutcome o = design_coupler(r, *engine, static_cast<int>(state.range(1)));
    benchmark::DoNotOptimize(o.performance.worst_margin_db);
    state.counters["worst_margin_db"] = o.performance.worst_margin_db;
    state.counters["fast_sweeps"] = o.evaluations;
  }
}
BENCHMARK(BM_Design)->Args({4, 1})->Args({4, 2})->Args({4, 4})->Args({4, 8})->Args({5, 2})->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// One of the optimiser's sweeps, 20 points of the 4-branch coupler at the held fast settings, on
// 1, 2, 4 and 8 threads of one pool: the grain of the exploration and the finish, which sweep one
// candidate at a time; and a sweep of one point on one thread, whose excess over a twentieth of
// the 20-point sweep is what every sweep costs before its points (the tables of the line).
void BM_HeldSweep(benchmark::State& state) {
  const velmor::core::Geometry g = {4, 0.02286, 0.0150, {0.01016, 0.0080, 0.0075}, {0.0100, 0.0110, 0.0115}, {0.0030, 0.0045}};
  const velmor::core::LineGeometry line = velmor::core::unfold(g);
  std::vector<double> f;
  const int n = static_cast<int>(state.range(1));
  for (int i = 0; i < n; ++i) f.push_back(8.6e9 + 2.8e9 * i / std::max(n - 1, 1));
  const auto engine = velmor::engines::make_converged_engine();
  HeldEngine held(*engine, static_cast<int>(state.range(0)));
  held.hold_settings_for(line, Stage::explore, f);
  for (auto _ : state) benchmark::DoNotOptimize(held.sweep(line, f).data());
}
BENCHMARK(BM_HeldSweep)->Args({1, 20})->Args({2, 20})->Args({4, 20})->Args({8, 20})->Args({1, 1})->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Synthesis(benchmark::State& state) {
  const Requirements targets{3.0, 0.5, 20.0, 20.0};
  for (auto _ : state) benchmark::DoNotOptimize(synthesise_prototype(targets, static_cast<int>(state.range(0)), 0.2));
}
BENCHMARK(BM_Synthesis)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
