// The engines on each vector unit this processor has (the baseline compiled into the program and
// the modules of the wider units), one thread: a converged sweep of the 4- and 11-branch couplers
// to 1e-4 over 9 points of 8.6 ... 11.4 GHz, and a finite-element sweep of the 4-branch coupler
// over 3 points.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "coupler/core/engine.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/dispatch/converged_choice.hpp"
#include "coupler/dispatch/engine_modules.hpp"
#include "coupler/dispatch/fem_choice.hpp"
#include "coupler/dispatch/vector_unit.hpp"

namespace {

using namespace velmor;
using dispatch::VectorUnit;

core::LineGeometry line_of(int branches) {
  core::Geometry g;
  if (branches == 4) {
    g = {4, 0.02286, 0.0150, {0.01016, 0.0080, 0.0075}, {0.0100, 0.0110, 0.0115}, {0.0030, 0.0045}};
  } else {
    g = {11, 0.02286, 0.0150, {0.01016, 0.0075, 0.0080, 0.0085, 0.0088, 0.0090},
         {0.0100, 0.0070, 0.0068, 0.0066, 0.0065, 0.0064}, {0.0022, 0.0026, 0.0030, 0.0034, 0.0037, 0.0040}};
  }
  return core::unfold(g);
}

std::unique_ptr<core::Engine> engine_on(VectorUnit unit, bool fem) {
  if (unit == VectorUnit::baseline) {
    return fem ? engines::make_fem_engine_in_program() : engines::make_converged_engine_in_program({});
  }
  const velmor_engine_module* m = dispatch::open_module(unit);
  if (m == nullptr) return nullptr;
  const core::EngineConfig config{};
  return std::unique_ptr<core::Engine>(fem ? m->make_fem() : m->make_converged(&config));
}

// range(0): unit; range(1): branches; range(2): 1 for the finite elements.
void BM_SweepOnUnit(benchmark::State& state) {
  const auto unit = static_cast<VectorUnit>(state.range(0));
  const bool fem = state.range(2) == 1;
  const std::unique_ptr<core::Engine> engine = engine_on(unit, fem);
  if (!engine) {
    state.SkipWithError("this processor has no such unit, or its module is missing");
    return;
  }
  const core::LineGeometry line = line_of(static_cast<int>(state.range(1)));
  std::vector<double> f;
  const int n = fem ? 3 : 9;
  for (int i = 0; i < n; ++i) f.push_back(8.6e9 + 2.8e9 * i / (n - 1));
  core::SweepSettings settings;
  settings.accuracy = fem ? 0.0 : 1e-4;
  settings.threads = 1;
  for (auto _ : state) {
    core::Expected<core::Sweep> s = engine->sweep(line, f, settings);
    benchmark::DoNotOptimize(s);
  }
  state.SetLabel(std::string(dispatch::unit_name(unit)));
  state.counters["points"] = n;
}
BENCHMARK(BM_SweepOnUnit)
    ->ArgsProduct({{0, 1, 2}, {4, 11}, {0}})
    ->Args({0, 4, 1})
    ->Args({1, 4, 1})
    ->Args({2, 4, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
