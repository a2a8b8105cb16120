// Time per frequency point of the finite-element solution (four quarter solves) for a four-branch
// and an eleven-branch coupler at several mesh densities, on one worker and on four (a sweep
// through core::parallel_for, each worker with its workspace kept across its points); the cost of
// the first point of a workspace (with the symbolic analysis) and of building the model. Peak
// memory per worker: run one case under /usr/bin/time -v.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "coupler/core/geometry.hpp"
#include "coupler/core/parallel.hpp"
#include "coupler/fem/fem_solver.hpp"
#include "coupler/verify/verify.hpp"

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

fem::FemOptions at_density(double density, int run_unknowns = fem::default_chunk_unknowns) {
  fem::FemOptions o;
  o.mesh.density = density;
  o.chunk_unknowns = run_unknowns;
  return o;
}

// state.range(0): branches; (1): density; (2): workers; (3): unknowns per run of the partitioned
// elimination, 0 the whole quarter at once. Time per point of a sweep of 4 points per worker over
// 9 ... 11 GHz, the workspaces warmed up by one point each beforehand. The memory per worker:
// /usr/bin/time -v of one case on 1 and on 4 workers.
void BM_fem_sweep(benchmark::State& state) {
  const fem::FemCoupler model(coupler(static_cast<int>(state.range(0))),
                              at_density(static_cast<double>(state.range(1)), static_cast<int>(state.range(3))));
  const int workers = static_cast<int>(state.range(2));
  core::WorkerPool pool(workers);
  std::vector<fem::QuarterWorkspace> workspaces(static_cast<std::size_t>(workers));
  const std::size_t points = 4 * static_cast<std::size_t>(workers);
  std::vector<core::Expected<fem::FemPoint>> results(points, core::Error{});
  pool.run(static_cast<std::size_t>(workers), [&](std::size_t, int worker) {
    benchmark::DoNotOptimize(model.point(10e9, workspaces[static_cast<std::size_t>(worker)])->result.s1);
  });
  for (auto _ : state) {
    pool.run(points, [&](std::size_t i, int worker) {
      results[i] = model.point(9e9 + 2e9 * double(i) / double(points), workspaces[static_cast<std::size_t>(worker)]);
    });
    benchmark::DoNotOptimize(results.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(points));
  state.counters["unknowns"] = results[0] ? results[0]->unknowns : 0;
}
BENCHMARK(BM_fem_sweep)
    ->ArgsProduct({{4, 11}, {4, 6, 10}, {1, 4}, {0, fem::default_chunk_unknowns}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The same sweep on one worker with gold walls (state.range(2) = 1) or perfect ones (0): the
// complex LU of every quarter problem against the real LDL^T and Woodbury of the lossless path.
void BM_fem_lossy_sweep(benchmark::State& state) {
  fem::FemOptions options = at_density(static_cast<double>(state.range(1)));
  if (state.range(2) != 0) {
    core::WallLoss gold;
    gold.conductivity = 4.1e7;
    options.wall_loss = gold;
  }
  const fem::FemCoupler model(coupler(static_cast<int>(state.range(0))), options);
  fem::QuarterWorkspace workspace;
  benchmark::DoNotOptimize(model.point(10e9, workspace)->result.s1);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(model.point(9e9 + 0.5e9 * double(i++ % 4), workspace)->result.s1);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_fem_lossy_sweep)->ArgsProduct({{4, 11}, {4, 6}, {0, 1}})->Unit(benchmark::kMillisecond);

// A workspace's first point: the symbolic analysis of the four systems and the factorisations.
void BM_fem_first_point(benchmark::State& state) {
  const fem::FemCoupler model(coupler(static_cast<int>(state.range(0))), at_density(static_cast<double>(state.range(1))));
  for (auto _ : state) {
    fem::QuarterWorkspace workspace;
    benchmark::DoNotOptimize(model.point(10.0e9, workspace)->result.s1);
  }
}
BENCHMARK(BM_fem_first_point)->ArgsProduct({{4, 11}, {6}})->Unit(benchmark::kMillisecond);

void BM_fem_model(benchmark::State& state) {
  const core::Geometry g = coupler(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const fem::FemCoupler model(g, at_density(static_cast<double>(state.range(1))));
    benchmark::DoNotOptimize(model.node_count());
  }
}
BENCHMARK(BM_fem_model)->ArgsProduct({{4, 11}, {6}})->Unit(benchmark::kMillisecond);

// The finite elements of `velmor verify --accuracy 1e-6` (both meshes of for_accuracy, each point
// with its estimate): 20 points spread over the band of a 5-branch coupler on 4 workers, new
// workspaces every run as verify makes them. range(0): 0 the bundled X-band design
// (examples/design_3db_5_branch, 8.25 ... 11.75 GHz), 1 the WR-10 design (80 ... 116 GHz);
// range(1): unknowns per run of the partitioned elimination, 0 the whole quarter at once.
void BM_verify_fem_five_branch(benchmark::State& state) {
  core::Geometry g;
  double f0 = 0.0, f1 = 0.0;
  if (state.range(0) == 0) {
    g = {5, 0.02286, 0.0119672, {0.01016, 0.0084695, 0.0068331}, {0.04031, 0.006839, 0.0056672}, {0.0020017, 0.0026821, 0.0019592}};
    f0 = 8.25e9;
    f1 = 11.75e9;
  } else {
    g = {5, 2.54e-3, 1.5725e-3, {1.27e-3, 1.27e-3, 1.27e-3}, {2e-3, 0.542e-3, 0.424e-3}, {0.332e-3, 0.544e-3, 0.598e-3}};
    f0 = 80e9;
    f1 = 116e9;
  }
  std::vector<double> f;
  for (int i = 0; i < 20; ++i) f.push_back(f0 + (f1 - f0) * i / 19.0);
  verify::VerifyOptions options = verify::VerifyOptions::for_accuracy(1e-6);
  options.fem_fine.chunk_unknowns = options.fem_coarse.chunk_unknowns = static_cast<int>(state.range(1));
  core::WorkerPool pool(4);
  double worst_estimate = 0.0;
  for (auto _ : state) {
    const verify::MethodPoints points = verify::fem_reference(g, f, options, pool);
    for (const core::PointResult& p : points.points) worst_estimate = std::max(worst_estimate, p.estimated_error);
    benchmark::DoNotOptimize(points.points.data());
  }
  state.counters["worst_estimate"] = worst_estimate;
}
BENCHMARK(BM_verify_fem_five_branch)->ArgsProduct({{0, 1}, {0, fem::default_chunk_unknowns}})->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
