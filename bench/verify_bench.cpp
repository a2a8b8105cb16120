// Speed of a verify run's finite-element reference (fem_reference: the model built once, every
// point on the pool's workers with its workspace) for the four-branch coupler over 16 frequencies
// of 8.6 ... 11.4 GHz at the default meshes, on 1, 2, 4 and 8 threads: the scaling of one pool
// over a verify run. The model's construction is the serial part (fem_bench BM_fem_model).

#include <benchmark/benchmark.h>

#include <vector>

#include "coupler/core/geometry.hpp"
#include "coupler/core/parallel.hpp"
#include "coupler/verify/verify.hpp"

namespace {

using namespace velmor;

core::Geometry four_branch() {
  core::Geometry g;
  g.branch_count = 4;
  g.a = 0.02286;
  g.t = 0.015;
  g.b = {0.01016, 0.008, 0.0075};
  g.l = {0.010, 0.011, 0.0115};
  g.h = {0.003, 0.0045};
  return g;
}

void BM_VerifyFemReference(benchmark::State& state) {
  const core::Geometry g = four_branch();
  std::vector<double> f;
  for (int i = 0; i < 16; ++i) f.push_back(8.6e9 + 2.8e9 * i / 15);
  const verify::VerifyOptions options;
  core::WorkerPool pool(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const verify::MethodPoints p = verify::fem_reference(g, f, options, pool);
    benchmark::DoNotOptimize(p.points.data());
    state.counters["unknowns"] = p.unknowns;
  }
}
BENCHMARK(BM_VerifyFemReference)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
