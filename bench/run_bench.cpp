// Speed of the whole computation on the bundled examples: one computed frequency point (both
// symmetry cases assembled), and a whole run sweeping 10,000 points with every record written,
// on one thread and on several.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "coupler/legacy/analysis.hpp"
#include "coupler/legacy/description_checks.hpp"
#include "coupler/driver/run_analysis.hpp"
#include "coupler/driver/run_stores.hpp"
#include "coupler/legacy/network_assembly.hpp"
#include "coupler/records/field_render.hpp"
#include "coupler/records/records.hpp"

namespace {

using namespace velmor;

const std::string EXAMPLES = VELMOR_EXAMPLES_DIR;

std::string example_text(const std::string& name) {
  std::ifstream in(EXAMPLES + "/" + name + "/vlmdat.dat");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The description of a bundled example (one value per line, each with its decimal point).
CouplerDescription load_example(const std::string& name) {
  std::istringstream in(example_text(name));
  CouplerDescription d;
  in >> d.branch_count >> d.a >> d.t;
  for (int i = 1; i <= d.section_count(); ++i) in >> d.b[i - 1];
  for (int i = 1; i <= d.section_count(); ++i) in >> d.l[i - 1];
  for (int i = 1; i <= d.width_count(); ++i) in >> d.h[i - 1];
  in >> d.f1 >> d.f2 >> d.deltaf;
  for (int i = 1; i <= d.section_count(); ++i) d.lengths_and_widths[2 * i - 2] = d.l[i - 1];
  for (int i = 1; i <= d.width_count(); ++i) d.lengths_and_widths[2 * i - 1] = d.h[i - 1];
  return d;
}

void BM_computed_point(benchmark::State& state, const std::string& name) {
  const CouplerDescription d = load_example(name);
  const FieldModel fm = make_field_model(d.a);
  const ModeCounts counts = derive_mode_counts(d);
  const auto tables = std::make_unique<CouplerTables>();
  form_coupler_tables(fm, d, counts, *tables);
  const auto workspace = std::make_unique<AssemblyWorkspace>();
  NetworkResult result;
  float f = 9.3e9f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(compute_network(*tables, f, *workspace, result));
    benchmark::DoNotOptimize(result);
  }
}

// A band of the X-band examples in GHz (f1, f2, deltaf records) and the points it gives.
struct SweepBand {
  const char* records;
  long points;
};
// 8.3 to 12.3 GHz: 10,000 points by 0.4 MHz, and 100,001 by 40 kHz (f2 a little beyond 12.3 GHz
// so that the 32-bit quotient of the band by the step cannot fall short of the last point).
constexpr SweepBand BAND_10000{"8.3\n12.2996\n0.0004\n", 10000};
constexpr SweepBand BAND_100001{"8.3\n12.30001\n0.00004\n", 100001};

// A whole run of the example with its band replaced, every record written to its files (the
// console to /dev/null), its points computed on `threads` threads, or by `network` if set.
void sweep_points(benchmark::State& state, const std::string& name, const SweepBand& band, int threads,
                  NetworkModel* network = nullptr) {
  // Every line but the last three (f1, f2, deltaf), then the new band.
  const std::string original = example_text(name);
  std::size_t cut = original.size() - 1;
  for (int line = 0; line < 3; ++line) cut = original.rfind('\n', cut - 1);
  const std::string text = original.substr(0, cut + 1) + band.records;
  // A folder of this process's own: benchmarks run side by side must not share their files.
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("velmor-bench-" + name + "-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(folder);
  { std::ofstream(folder + "/vlmdat.dat", std::ios::binary) << text; }

  records::RunStreams streams;
  streams.console_fd = ::open("/dev/null", O_WRONLY);
  streams.directory_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  const auto stores = std::make_unique<RunStores>();
  stores->threads = threads;
  stores->network = network;
  for (auto _ : state) {
    const int status = records::run_program([&](records::RecordEngine& engine) { analyse_coupler(engine, *stores); }, streams);
    if (status != 0) state.SkipWithError("the run did not end with the orderly stop");
    std::error_code missing;
    const std::uintmax_t size = std::filesystem::file_size(folder + "/vlms.dat", missing);
    if (missing || size < std::uintmax_t(band.points) * 81) {
      state.SkipWithError("the sweep was cut short");
    }
  }
  // Seconds per reported point (shown with an SI prefix: u for microseconds).
  state.counters["time_per_point"] = benchmark::Counter(static_cast<double>(band.points),
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
  ::close(streams.console_fd);
  ::close(streams.directory_fd);
  std::filesystem::remove_all(folder);
}

void sweep_10000_points(benchmark::State& state, const std::string& name, int threads, NetworkModel* network = nullptr) {
  sweep_points(state, name, BAND_10000, threads, network);
}

void BM_sweep_10000_points(benchmark::State& state, const std::string& name) { sweep_10000_points(state, name, 1); }

// The same run on range(0) threads, timed by the wall clock (the workers' time is not the
// calling thread's): the speed-up is the time of 1 thread over the time of N.
void BM_sweep_10000_points_on_threads(benchmark::State& state, const std::string& name) {
  sweep_10000_points(state, name, static_cast<int>(state.range(0)));
  state.counters["threads"] = static_cast<double>(state.range(0));
}

// A whole run of 100,001 points on range(0) threads, by the wall clock: the run at scale, where
// the records are formatted by the workers and only written in order on one thread.
void BM_sweep_100001_points_on_threads(benchmark::State& state, const std::string& name) {
  sweep_points(state, name, BAND_100001, static_cast<int>(state.range(0)));
  state.counters["threads"] = static_cast<double>(state.range(0));
}

// The same network at every point, lossless and next to free to compute.
class FixedNetwork : public NetworkModel {
 public:
  NetworkStatus compute(float, NetworkResult& out) override {
    out = {{0.6f, 0.0f}, {0.0f, 0.8f}, {0.6f, 0.0f}, {0.8f, 0.0f}, 0.0f};
    return NetworkStatus::ok;
  }
};

// The run without the cost of the networks, on one thread: the plan, the report, the forming
// of the records and their writing, the work of a point beside its network.
void BM_report_10000_points(benchmark::State& state, const std::string& name) {
  FixedNetwork network;
  sweep_10000_points(state, name, 1, &network);
}

// The analysis of the same 10,000 points without the records (the points kept in memory), on
// range(0) threads: the speed-up of the engine apart from the run's report.
void BM_analysis_10000_points_on_threads(benchmark::State& state, const std::string& name) {
  const CouplerDescription d = load_example(name);
  const core::Band band{8.3e9, 12.2996e9, 0.4e6};
  AnalysisOptions options;
  options.threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const Analysis a = analyse(geometry_of(d), band, options);
    if (a.end != AnalysisEnd::complete || a.points.size() < 9999) state.SkipWithError("the sweep was cut short");
  }
  state.counters["time_per_point"] =
      benchmark::Counter(10000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["threads"] = static_cast<double>(state.range(0));
}

// One real field of a data record, E10.4, for the kinds of value the records show: magnitudes,
// decibels, phases and frequencies in GHz.
void BM_render_real_of_data_records(benchmark::State& state) {
  const float values[] = {0.7071f, 0.0123f, 0.7070f, 0.00042f, -3.0103f, -38.2f, -27.51f, -66.0f,
                          -90.25f, 179.9f, 9.5f, 10.0004f, 12.3f, 8.30004f, 1.0e-3f, 0.999999f};
  char text[records::FIELD_TEXT_CAPACITY];
  for (auto _ : state) {
    for (const float v : values) benchmark::DoNotOptimize(records::render_real(v, 4, text));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(values)));
}

// 1, 2, 4 and 8 threads and every core of the machine.
void thread_counts(benchmark::internal::Benchmark* b) {
  for (int threads : {1, 2, 4, 8}) b->Arg(threads);
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  if (cores > 0 && cores != 1 && cores != 2 && cores != 4 && cores != 8) b->Arg(cores);
}

BENCHMARK_CAPTURE(BM_computed_point, four_branches, std::string("legacy_x_band_4_branch"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_computed_point, eleven_branches, std::string("legacy_x_band_11_branch"))->Unit(benchmark::kMicrosecond);
// Points computed on N threads at once, each with tables and a workspace of its own and nothing
// shared: the time per point stays flat as far as the machine lets N threads run side by side,
// the bound of any speed-up of a sweep.
BENCHMARK_CAPTURE(BM_computed_point, eleven_branches_side_by_side, std::string("legacy_x_band_11_branch"))
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_render_real_of_data_records);
BENCHMARK_CAPTURE(BM_sweep_10000_points, four_branches, std::string("legacy_x_band_4_branch"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_sweep_10000_points, eleven_branches, std::string("legacy_x_band_11_branch"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_analysis_10000_points_on_threads, eleven_branches, std::string("legacy_x_band_11_branch"))
    ->Apply(thread_counts)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_report_10000_points, four_branches, std::string("legacy_x_band_4_branch"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_sweep_10000_points_on_threads, four_branches, std::string("legacy_x_band_4_branch"))
    ->Apply(thread_counts)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_sweep_100001_points_on_threads, four_branches, std::string("legacy_x_band_4_branch"))
    ->Apply(thread_counts)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_sweep_10000_points_on_threads, eleven_branches, std::string("legacy_x_band_11_branch"))
    ->Apply(thread_counts)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
