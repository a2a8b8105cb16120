// Time per frequency point of the finite-element solution (four quarter solves) at the mesh
// densities the cross-check uses (4 for the error estimate, 6 compared) and one finer, for a
// four-branch and an eleven-branch coupler; and the cost of building the model once.

#include <benchmark/benchmark.h>

#include "coupler/core/geometry.hpp"
#include "coupler/fem/fem_solver.hpp"

namespace {

using namespace velmor;

core::Geometry coupler(int branches) {
  core::Geometry g;
  g.a = 0.02286;
  g.t = 0.015;
  g.branch_count = branches;
  if (branches == 4) {
    g.b = {0.01016, 0.008, 0.0075};
    g.l = {0.010, 0.011, 0.0115};
    g.h = {0.003, 0.0045};
  } else {
    g.branch_count = 11;
    g.b = {0.01016, 0.0075, 0.0080, 0.0085, 0.0088, 0.0090};
    g.l = {0.0100, 0.0070, 0.0068, 0.0066, 0.0065, 0.0064};
    g.h = {0.0022, 0.0026, 0.0030, 0.0034, 0.0037, 0.0040};
  }
  return g;
}

fem::FemOptions at_density(double density) {
  fem::FemOptions o;
  o.mesh.density = density;
  return o;
}

// state.range(0): branches; state.range(1): density
void BM_fem_point(benchmark::State& state) {
  const fem::FemCoupler model(coupler(static_cast<int>(state.range(0))), at_density(static_cast<double>(state.range(1))));
  int unknowns = 0;
  for (auto _ : state) {
    const fem::FemPoint p = model.point(10.0e9);
    unknowns = p.unknowns;
    benchmark::DoNotOptimize(p.result.s1);
  }
  state.counters["unknowns"] = unknowns;
}
BENCHMARK(BM_fem_point)->ArgsProduct({{4, 11}, {4, 6, 8}})->Unit(benchmark::kMillisecond);

void BM_fem_model(benchmark::State& state) {
  const core::Geometry g = coupler(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const fem::FemCoupler model(g, at_density(static_cast<double>(state.range(1))));
    benchmark::DoNotOptimize(model.node_count());
  }
}
BENCHMARK(BM_fem_model)->ArgsProduct({{4, 11}, {6}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
