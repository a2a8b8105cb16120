// velmor serve: the live sweep of the design page through the API's handler, on one core: the
// bundled 4-branch 3 dB coupler at 101 points at the fast accuracy (1e-3), JSON in and out. The
// engine keeps no tables from one sweep to the next; "moving" changes a length by a micrometre
// every sweep, as a slider does, to show that nothing is carried over.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "coupler/serve/api.hpp"

namespace {

using nlohmann::json;

void BM_ServeSweep(benchmark::State& state) {
  velmor::core::WorkerPool pool(1);
  velmor::serve::ServeSettings settings;
  settings.hosts = velmor::serve::allowed_hosts("127.0.0.1", 8765);
  settings.pool = &pool;
  velmor::serve::Api api(settings);
  velmor::serve::Request coupler{"GET", "/api/coupler", {{"Host", "127.0.0.1:8765"}}, ""};
  const json d = json::parse(api.handle(coupler).body)["description"];
  velmor::serve::Request sweep{"POST", "/api/sweep", {{"Host", "127.0.0.1:8765"}},
                               json{{"description", d}, {"points", 101}}.dump()};
  json body = json::parse(sweep.body);
  if (state.range(0) > 0) body["accuracy"] = static_cast<double>(state.range(0)) * 1e-4;
  sweep.body = body.dump();
  const bool moving = state.range(1) != 0;
  const double l1 = d["l"][1].get<double>();
  int step = 0;
  velmor::serve::Response r;
  for (auto _ : state) {
    if (moving) {
      state.PauseTiming();
      body["description"]["l"][1] = l1 + 1e-3 * (++step % 50);
      sweep.body = body.dump();
      state.ResumeTiming();
    }
    r = api.handle(sweep);
    benchmark::DoNotOptimize(r.body.data());
  }
  if (r.status != 200) {
    state.SkipWithError(r.body.c_str());
    return;
  }
  state.counters["estimate"] = json::parse(r.body)["estimate"].get<double>();
}
// accuracy_e-4:0 is the live sweep without an accuracy (one pass at fixed counts).
BENCHMARK(BM_ServeSweep)
    ->ArgsProduct({{0, 10, 1}, {0, 1}})
    ->ArgNames({"accuracy_e-4", "moving"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
