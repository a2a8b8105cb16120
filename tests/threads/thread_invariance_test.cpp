// Every engine and every piece of work that runs on the worker pool gives the same results, bit
// for bit, on 1, 2, 3 and 8 threads: each point, sample and report is filed at its own place
// whatever worker computed it, and no worker's scratch leaks into another's point. One table:
// a row is a computation of the program at a given thread count, written out exactly (every
// double as its hexadecimal float).

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "coupler/core/engine.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/design/coupler_design.hpp"
#include "coupler/driver/run_analysis.hpp"
#include "coupler/driver/run_stores.hpp"
#include "coupler/engines/ideal_line_engine.hpp"
#include "coupler/engines/standard_engines.hpp"
#include "coupler/tolerance/engine_evaluator.hpp"
#include "coupler/tolerance/tolerance_report.hpp"
#include "coupler/verify/verify.hpp"
#include "tests/support/captured_run.hpp"
#include "tests/support/legacy_couplers.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor {
namespace {

constexpr int thread_counts[] = {2, 3, 8};

void put(std::string& out, double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%a ", x);
  out += text;
}

void put(std::string& out, const core::PointResult& p) {
  put(out, p.f_hz);
  for (const auto& s : p.s1) put(out, s.real()), put(out, s.imag());
  for (const auto& s : p.s3) put(out, s.real()), put(out, s.imag());
  put(out, p.port_wavelengths);
  put(out, p.estimated_error);
  out += p.computed ? "computed\n" : "not computed\n";
}

// A registered engine's sweep, on its own workers, or on a pool the caller holds.
std::string engine_sweep(const std::string& name, const core::LineGeometry& line, const std::vector<double>& f,
                         double accuracy, int threads, bool on_pool) {
  auto engine = engines::standard_engines().make(name, core::EngineConfig{});
  if (!engine) return "no engine: " + engine.error().message;
  core::SweepSettings settings;
  settings.accuracy = accuracy;
  settings.threads = threads;
  std::unique_ptr<core::WorkerPool> pool;
  if (on_pool) {
    pool = std::make_unique<core::WorkerPool>(threads);
    settings.pool = pool.get();
  }
  const core::Expected<core::Sweep> sweep = (*engine)->sweep(line, f, settings);
  if (!sweep) return "refused: " + sweep.error().message;
  std::string out = sweep->method + "\n";
  put(out, sweep->estimated_error);
  out += sweep->reached ? "reached\n" : "not reached\n";
  for (const core::PointResult& p : sweep->points) put(out, p);
  return out;
}

std::string design_text(const design::DesignOutcome& o);

std::string design_run(int threads) {
  design::DesignRequest r;
  r.targets = {3.0, 0.5, 20.0, 20.0};
  r.branch_count = 3;
  r.frame = {0.02286, 0.01016, 9.5e9, 10.5e9, 0.0005};
  const std::unique_ptr<core::Engine> engine = engines::make_ideal_line_engine();
  return design_text(design::design_coupler(r, *engine, threads));
}

// An engine whose held settings matter (the ideal line has none): every start of the scan and
// every explored start must be swept at the settings held for it, whichever worker takes it.
// A small budget keeps it short.
std::string design_on_the_converged_engine(int threads) {
  design::DesignRequest r;
  r.targets = {3.0, 0.5, 20.0, 20.0};
  r.branch_count = 4;
  r.frame = {0.02286, 0.01016, 8.6e9, 11.4e9, 0.0005};
  r.max_evaluations = 90;
  auto engine = engines::standard_engines().make("converged", core::EngineConfig{});
  if (!engine) return "refused: " + engine.error().message;
  return design_text(design::design_coupler(r, **engine, threads));
}

std::string design_text(const design::DesignOutcome& o) {
  std::string out;
  for (const double x : o.geometry.b) put(out, x);
  for (const double x : o.geometry.l) put(out, x);
  for (const double x : o.geometry.h) put(out, x);
  put(out, o.geometry.t);
  put(out, o.performance.worst_margin_db);
  out += std::to_string(o.evaluations) + " evaluations\n";
  for (const core::PointResult& p : o.checked.points) put(out, p);
  return out;
}

std::string tolerance_run(int threads) {
  tolerance::ToleranceProblem p;
  p.nominal = core::unfold(testing::x_band_3_branch());
  p.frequencies_hz = {9.0e9, 10.0e9, 11.0e9};
  p.spread = {tolerance::SpreadShape::normal, 30e-6};
  p.requirements = {3.0, 1.0, 15.0, 15.0};
  core::EngineConfig config;
  config.fast_density = 4.0;
  auto engine = engines::standard_engines().make("converged", config);
  if (!engine) return engine.error().message;
  const core::Expected<tolerance::SampleEvaluator> chosen =
      tolerance::engine_evaluator(std::move(engine).value(), p.nominal, p.frequencies_hz, std::nullopt);
  if (!chosen) return chosen.error().message;
  return tolerance::sample_csv(tolerance::evaluate_samples(p, chosen->evaluate, 0, 12, {.threads = threads}));
}

core::Geometry two_branch() { return {2, 0.02286, 0.012, {0.01016, 0.0085}, {0.005, 0.010}, {0.004}}; }

std::string verify_run(int threads) {
  // The finite elements on finer meshes stand in for the converged engine.
  verify::VerifyOptions finer;
  finer.fem_fine.mesh.density = 6.0;
  finer.fem_coarse.mesh.density = 4.0;
  verify::VerifyOptions o;
  o.fem_fine.mesh.density = 4.0;
  o.fem_coarse.mesh.density = 3.0;
  core::SweepSettings settings;
  settings.threads = threads;
  const std::vector<double> f{8.5e9, 10.0e9, 12.0e9};
  const core::Expected<verify::VerifyReport> r =
      verify::verify_engines(two_branch(), f, *verify::fem_reference_engine(finer), settings,
                             *verify::fem_reference_engine(o), settings, o, "two_branch");
  if (!r) return r.error().message;
  std::string out = verify::report_text(*r);
  for (const verify::PointComparison& c : r->points) put(out, c.fem), put(out, c.fem_estimate);
  return out;
}

// The bare run: its console and both result files, on a band through the avoided band around
// the singular frequency (computed and interpolated points in different blocks).
std::string bare_run(int threads) {
  testing::ScratchDir dir;
  const std::filesystem::path golden = std::filesystem::path(VELMOR_GOLDEN_DIR) / "legacy_singular_band_4_branch";
  std::filesystem::copy_file(golden / "vlmdat.dat", "vlmdat.dat");
  const auto stores = std::make_unique<RunStores>();
  stores->threads = threads;
  const testing::CapturedRun run =
      testing::capture_run([&](records::RecordEngine& engine) { analyse_coupler(engine, *stores); });
  std::string out = std::to_string(run.status) + "\n" + run.console + run.errors;
  for (const char* name : {"vlms.dat", "vlms_db.dat"}) {
    std::ifstream in(name, std::ios::binary);
    out += std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

struct Row {
  const char* name;  // the test's name: letters, digits and underscores
  std::function<std::string(int threads)> run;
};
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::vector<Row> rows() {
  const core::LineGeometry four = core::unfold(testing::x_band_4_branch());
  const core::LineGeometry eleven = core::unfold(testing::x_band_11_branch());
  const std::vector<double> band{8.5e9, 9.0e9, 9.5e9, 10.0e9, 10.7e9, 11.5e9, 12.0e9};
  const std::vector<double> singular{9.9e9, 9.98e9, 10.0e9, 10.01e9, 10.02e9, 10.05e9, 10.1e9};
  const std::vector<double> eleven_band{8.2e9, 8.55e9, 8.9e9, 9.25e9, 9.6e9, 9.95e9, 10.3e9,
                                        10.65e9, 11.0e9, 11.35e9, 11.7e9, 12.05e9, 12.4e9};
  return {
      {"legacy_engine", [=](int n) { return engine_sweep("legacy", four, band, 0.0, n, false); }},
      {"legacy_engine_through_its_avoided_band", [=](int n) {
         return engine_sweep("legacy", core::unfold(testing::singular_band_4_branch()), singular, 0.0, n, false);
       }},
      {"legacy_engine_on_a_held_pool", [=](int n) { return engine_sweep("legacy", four, band, 0.0, n, true); }},
      {"converged_engine", [=](int n) { return engine_sweep("converged", four, band, 0.0, n, false); }},
      {"converged_engine_eleven_branches", [=](int n) {
         return engine_sweep("converged", eleven, eleven_band, 0.0, n, false);
       }},
      {"converged_engine_to_an_accuracy", [=](int n) { return engine_sweep("converged", four, band, 1e-3, n, false); }},
      {"converged_engine_on_a_held_pool", [=](int n) { return engine_sweep("converged", four, band, 0.0, n, true); }},
      {"finite_elements", [=](int n) { return engine_sweep("fem", four, {8.5e9, 10.0e9, 12.0e9}, 0.0, n, false); }},
      {"ideal_line", [=](int n) { return engine_sweep("ideal-line", four, band, 0.0, n, false); }},
      {"ideal_line_on_a_held_pool", [=](int n) { return engine_sweep("ideal-line", four, band, 0.0, n, true); }},
      {"design", design_run},
      {"design_on_the_converged_engine", design_on_the_converged_engine},
      {"tolerance", tolerance_run},
      {"verify", verify_run},
      {"bare_run", bare_run},
  };
}

class ThreadInvariance : public ::testing::TestWithParam<Row> {};

TEST_P(ThreadInvariance, SameResultsOnAnyThreadCount) {
  const Row& row = GetParam();
  const std::string one = row.run(1);
  ASSERT_GT(one.size(), 100u) << one;  // something was computed
  for (const int threads : thread_counts) {
    const std::string many = row.run(threads);
    EXPECT_TRUE(many == one) << row.name << ": " << threads << " threads differ from one";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryEngineAndEveryPooledWork, ThreadInvariance, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmor
