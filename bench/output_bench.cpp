// Speed of the output layer: Touchstone and CSV rows per point (a legacy run's 32-bit rows and a
// converged run's double rows, at the port-section plane and at a distance), the plot of a long
// sweep, and a set of files written atomically.

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "coupler/output/file_set.hpp"
#include "coupler/output/sparameter_files.hpp"
#include "coupler/output/svg_canvas.hpp"

namespace {

using namespace velmor;

std::vector<core::PointResult> sweep(std::size_t n) {
  std::vector<core::PointResult> points(n);
  for (std::size_t i = 0; i < n; ++i) {
    core::PointResult& p = points[i];
    p.f_hz = 8.2e9 + 1e6 * static_cast<double>(i);
    const double turn = -0.01 * static_cast<double>(i);
    p.s1 = {std::polar(0.1, turn), std::polar(0.12, 2 * turn), std::polar(0.7, turn - 1.5), std::polar(0.69, turn - 3.1)};
    p.s3 = {p.s1[0], p.s1[1]};
    p.port_wavelengths = 0.4;
    p.estimated_error = 3e-5;
  }
  return points;
}

// Shared body of the three Touchstone benchmarks. The flag single switches values and frequency
// grid to single precision together and turns the estimates off; double rows carry them.
void touchstone_rows(benchmark::State& state, bool single, output::ReferencePlane plane) {
  const auto points = sweep(1000);
  output::SParameterLayout layout;
  layout.single_precision = single;
  layout.single_precision_grid = single;
  layout.estimates = !single;
  layout.plane = plane;
  layout.guide.a_m = 22.86e-3;
  std::ostringstream out;
  for (auto _ : state) {
    // Emptying the stream on every pass keeps the text at one file's length instead of growing
    // with the iterations. The writer is also made anew, so its set-up is timed, spread over 1000
    // rows.
    out.str({});
    output::TouchstoneWriter writer(out, layout);
    for (const auto& p : points) writer.point(p);
    benchmark::DoNotOptimize(out.tellp());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(points.size()));
}

void BM_TouchstoneLegacyRows(benchmark::State& state) { touchstone_rows(state, true, {}); }
void BM_TouchstoneConvergedRows(benchmark::State& state) { touchstone_rows(state, false, {}); }
void BM_TouchstoneRowsAtADistance(benchmark::State& state) {
  touchstone_rows(state, false, {output::ReferencePlane::Kind::distance, 5e-3});
}

void BM_CsvConvergedRows(benchmark::State& state) {
  const auto points = sweep(1000);
  std::ostringstream out;
  for (auto _ : state) {
    out.str({});
    output::CsvWriter writer(out, {});
    for (const auto& p : points) writer.point(p, "computed");
    benchmark::DoNotOptimize(out.tellp());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_PlotOfALongSweep(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  output::Series s;
  s.name = "S11_dB";
  s.colour = "#1f77b4";
  // The curve stays within the panel's axes: x runs from 8.2 to just short of 12.4, y between -25
  // and -15. With 1000 points the sine covers about 1 rad, a single rise; with 100000 it covers
  // about 100 rad, some 16 periods.
  for (std::size_t i = 0; i < n; ++i) {
    s.x.push_back(8.2 + 4.2 * static_cast<double>(i) / static_cast<double>(n));
    s.y.push_back(-20.0 + 5.0 * std::sin(static_cast<double>(i) * 1e-3));
  }
  for (auto _ : state) {
    // A new canvas each pass, so the document holds one series however many iterations run.
    output::SvgCanvas canvas(960, 790, "plot");
    const std::size_t p = canvas.panel("magnitude", {84, 84, 752, 414}, output::exact_axis(8.2, 12.4, 8),
                                       output::rounded_axis(-25, -15, 6), "frequency (GHz)", "dB");
    canvas.series(p, s);
    benchmark::DoNotOptimize(canvas.document().size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_AtomicFileSet(benchmark::State& state) {
  const std::string folder = (std::filesystem::temp_directory_path() / "velmor-output-bench").string();
  std::filesystem::create_directories(folder);
  const std::string text(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    const output::FileText files[] = {{"report", folder + "/a.txt", text}, {"plot", folder + "/a.svg", text}};
    if (!output::write_files(files)) state.SkipWithError("write failed");
  }
  // Removed after the loop, outside the timing; until then every pass writes to the same two
  // paths.
  std::filesystem::remove_all(folder);
  // Two files per pass: 4096 characters each count as 8192 bytes.
  state.SetBytesProcessed(state.iterations() * 2 * state.range(0));
}

}  // namespace

BENCHMARK(BM_TouchstoneLegacyRows);
BENCHMARK(BM_TouchstoneConvergedRows);
BENCHMARK(BM_TouchstoneRowsAtADistance);
BENCHMARK(BM_CsvConvergedRows);
BENCHMARK(BM_PlotOfALongSweep)->Arg(1000)->Arg(100000);
BENCHMARK(BM_AtomicFileSet)->Arg(4096)->Arg(1 << 20);

BENCHMARK_MAIN();
