// A sweep on several threads gives what it gives on one: every point's network depends only on
// its frequency and the coupler's tables, the report stays in plan order, and the first point
// that fails in plan order ends the sweep wherever the threads had got to. Whole runs are
// compared byte for byte (console, error stream, both result files, exit status) and analyses
// point by point, bit for bit, for 1, 2, 3 and 8 threads: the bundled examples and the frozen
// descriptions, the detour around the singular frequency across several blocks, a sweep that
// ends with a division by zero at a branch mode's cut-off in a later block, a run whose result
// file fails while the workers are busy.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "coupler/driver/run_analysis.hpp"
#include "coupler/driver/run_stores.hpp"
#include "coupler/legacy/analysis.hpp"
#include "coupler/legacy/coupler_description.hpp"
#include "tests/driver/network_test_couplers.hpp"
#include "tests/support/captured_run.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor::testing {
namespace {

namespace fs = std::filesystem;

constexpr int THREAD_COUNTS[] = {2, 3, 8};

// A coupler the program came with, kept among the frozen outputs.
std::string legacy_example(const std::string& name) {
  return read_file(std::string(VELMOR_GOLDEN_DIR) + "/legacy_" + name + "/vlmdat.dat");
}

// The description with its last three records (f1, f2, deltaf in GHz) replaced.
std::string with_band(const std::string& description, const std::string& band) {
  std::size_t cut = description.size() - 1;
  for (int line = 0; line < 3; ++line) cut = description.rfind('\n', cut - 1);
  return description.substr(0, cut + 1) + band;
}

// A two-branch coupler whose second electric-wall branch-region mode, c sqrt((1/2a)^2 + (2/4t)^2),
// has its cut-off at 12.5546875 GHz to 32 bits: the network there divides by zero.
constexpr const char* CUT_OFF_COUPLER = "2\n0.02286\n0.014001\n0.01016\n0.008\n0.010\n0.010\n0.003\n";
constexpr float CUT_OFF_GHZ = 12.5546875f;

// The first frequency of the sweep as a 32-bit value in GHz whose conversion to Hz is `hz`
// exactly, written with enough digits to be read back as that value.
std::string ghz_reading_as(float hz) {
  float ghz = static_cast<float>(double(hz) * 1e-9);
  for (int tries = 0; to_hz(ghz) != hz && tries < 64; ++tries) ghz = std::nextafter(ghz, to_hz(ghz) < hz ? 1e3f : 0.0f);
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", double(ghz));
  return text;
}

// The step of the sweep ending at the cut-off: 2^20 Hz, so that every frequency of the sweep,
// a multiple of 1024 Hz between 2^33 and 2^34 Hz, is a 32-bit value and the accumulated sums are
// exact: the sweep meets the cut-off itself after STEPS_BEFORE_CUT_OFF steps.
constexpr float CUT_OFF_STEP_HZ = 1048576.0f;
constexpr int STEPS_BEFORE_CUT_OFF = 1500;

float cut_off_hz() { return to_hz(CUT_OFF_GHZ); }
float sweep_start_hz() { return cut_off_hz() - float(STEPS_BEFORE_CUT_OFF) * CUT_OFF_STEP_HZ; }

// Everything a whole run leaves.
struct RunBytes {
  int status = -1;
  std::string console, errors, linear, db;
  bool operator==(const RunBytes&) const = default;
};

// What stands in the run's folder before it starts, beside its description.
struct Setup {
  std::string kind;  // "full": `file` is a link to /dev/full; "folder": a folder named `file`
  std::string file;
};

// A whole run of `description` in a scratch folder on `threads` threads.
RunBytes run_with(const std::string& description, int threads, const Setup& setup = {}) {
  ScratchDir dir;
  write_file("vlmdat.dat", description);
  if (setup.kind == "full") fs::create_symlink("/dev/full", setup.file);
  if (setup.kind == "folder") fs::create_directory(setup.file);
  const auto stores = std::make_unique<RunStores>();
  stores->threads = threads;
  const CapturedRun run = capture_run([&](records::RecordEngine& engine) { analyse_coupler(engine, *stores); });
  RunBytes out;
  out.status = run.status;
  out.console = run.console;
  out.errors = run.errors;
  if (fs::is_regular_file("vlms.dat")) out.linear = read_file("vlms.dat");
  if (fs::is_regular_file("vlms_db.dat")) out.db = read_file("vlms_db.dat");
  return out;
}

// The data records of a result file: the lines after its column header and the blank line
// under it.
long data_records(const std::string& text) {
  const std::size_t header = text.find("freq.(GHz)");
  if (header == std::string::npos) return -1;
  return std::count(text.begin() + static_cast<long>(header), text.end(), '\n') - 2;
}

struct RunCase {
  std::string name;
  std::string description;
  Setup setup;
};

// The first line of a frozen case's setup file, "<kind> <file>"; none without one.
Setup setup_of(const fs::path& folder) {
  if (!fs::exists(folder / "setup")) return {};
  std::string line = read_file(folder / "setup");
  line = line.substr(0, line.find('\n'));
  const std::size_t blank = line.find(' ');
  return {line.substr(0, blank), blank == std::string::npos ? "" : line.substr(blank + 1)};
}

std::vector<RunCase> run_cases() {
  std::vector<RunCase> cases;
  for (const fs::directory_entry& e : fs::directory_iterator(VELMOR_EXAMPLES_DIR)) {
    if (fs::exists(e.path() / "vlmdat.dat")) {
      cases.push_back({"example " + e.path().filename().string(), read_file(e.path() / "vlmdat.dat"), {}});
    }
  }
  // The descriptions of the frozen cases: every refusal, read failure, result-file failure,
  // floating-point report (the division by zero at a cut-off among them) and detour. A case
  // whose network is injected is left out: an injected network has the calling thread alone.
  for (const fs::directory_entry& e : fs::directory_iterator(VELMOR_GOLDEN_DIR)) {
    if (!fs::exists(e.path() / "vlmdat.dat") || fs::exists(e.path() / "inject")) continue;
    cases.push_back({"frozen " + e.path().filename().string(), read_file(e.path() / "vlmdat.dat"), setup_of(e.path())});
  }
  // 2001 points by 0.5 MHz with the avoided band (some 200 interpolated points) in the middle:
  // the edge points and the interpolated ones fall in different blocks for every thread count.
  cases.push_back({"dense detour", with_band(legacy_example("singular_band_4_branch"), "9.5\n10.5\n0.0005\n"), {}});
  // 10 points below the cut-off and then the division by zero, in the first block.
  cases.push_back({"cut-off in the first block",
                   std::string(CUT_OFF_COUPLER) + ghz_reading_as(cut_off_hz() - 10.0f * CUT_OFF_STEP_HZ) +
                       "\n13.0\n0.001048576\n", {}});
  // The division by zero after 1500 points: in the third block of eight threads, the eighth of
  // three; the points computed beyond it are never reported.
  cases.push_back({"cut-off after 1500 points",
                   std::string(CUT_OFF_COUPLER) + ghz_reading_as(sweep_start_hz()) + "\n13.0\n0.001048576\n", {}});
  // The result file fails while the workers are computing the block after the one reported.
  cases.push_back({"result file on a full device", with_band(legacy_example("x_band_4_branch"), "8.2\n12.4\n0.002\n"),
                   {"full", "vlms_db.dat"}});
  return cases;
}

TEST(ThreadedSweep, WholeRunsWriteTheSameBytesForEveryThreadCount) {
  for (const RunCase& c : run_cases()) {
    const RunBytes one = run_with(c.description, 1, c.setup);
    for (int threads : THREAD_COUNTS) {
      const RunBytes many = run_with(c.description, threads, c.setup);
      EXPECT_EQ(many.status, one.status) << c.name << ", " << threads << " threads";
      EXPECT_TRUE(many.console == one.console) << c.name << ", " << threads << " threads: the console differs";
      EXPECT_EQ(many.errors, one.errors) << c.name << ", " << threads << " threads";
      EXPECT_TRUE(many.linear == one.linear) << c.name << ", " << threads << " threads: vlms.dat differs";
      EXPECT_TRUE(many.db == one.db) << c.name << ", " << threads << " threads: vlms_db.dat differs";
    }
  }
}

// The cases above reach what they are meant to: the detour's interpolated points, the fault
// at the cut-off after the points before it, the failing result file.
TEST(ThreadedSweep, TheWholeRunCasesEndWhereTheyAreMeantTo) {
  const std::vector<RunCase> cases = run_cases();
  const auto find = [&](const std::string& name) {
    return *std::find_if(cases.begin(), cases.end(), [&](const RunCase& c) { return c.name == name; });
  };
  const RunBytes detour = run_with(find("dense detour").description, 8);
  EXPECT_EQ(detour.status, 0);
  // 1 GHz by 0.5 MHz: 2001 points, or 2000 if the 32-bit step comes out a little wider.
  const double points = std::trunc((double(to_hz(10.5f)) - double(to_hz(9.5f))) / double(to_hz(0.0005f)) + 1.0001);
  EXPECT_EQ(data_records(detour.linear), static_cast<long>(points)) << "a record for every point";

  for (const auto& [name, points] : {std::pair{"cut-off in the first block", 10}, {"cut-off after 1500 points", 1500}}) {
    const RunBytes run = run_with(find(name).description, 8);
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_NE(run.errors.find("division by zero while computing the network at f = .125547E+02 GHz"), std::string::npos)
        << name << ": " << run.errors;
    EXPECT_EQ(data_records(run.linear), points) << name << ": every point below the cut-off, none beyond";
  }

  const RunBytes full = run_with(find("result file on a full device").description, 8, {"full", "vlms_db.dat"});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.errors.find("WRITE(vlms_db.dat)"), std::string::npos) << full.errors;
  // The first 8 KB of vlms_db.dat fill its buffer: the write fails within the first block of
  // eight threads, while the workers compute the second.
  const long shown = data_records(full.console);
  EXPECT_GT(shown, 0);
  EXPECT_LT(shown, 8 * 64);
}

// Every point handed to the sink, as it came.
class CollectedPoints : public PointSink {
 public:
  void on_point(const LegacyPoint& point, std::size_t) override { points.push_back(point); }
  std::vector<LegacyPoint> points;
};

bool same_bits(const LegacyPoint& x, const LegacyPoint& y) {
  return x.f == y.f && x.kind == y.kind && x.values == y.values && x.port_wavelengths == y.port_wavelengths &&
         x.power_error_e == y.power_error_e && x.power_error_m == y.power_error_m;
}

struct SweepOutcome {
  Analysis analysis;
  std::vector<LegacyPoint> points;
};

SweepOutcome sweep(const core::Geometry& g, const core::Band& band, int threads) {
  CollectedPoints sink;
  sink.points.reserve(4096);
  AnalysisOptions options;
  options.sink = &sink;
  options.threads = threads;
  SweepOutcome out;
  out.analysis = analyse(g, band, options);
  out.points = std::move(sink.points);
  return out;
}

void expect_same_sweep(const SweepOutcome& one, const SweepOutcome& many, const std::string& what) {
  EXPECT_EQ(many.analysis.end, one.analysis.end) << what;
  EXPECT_EQ(many.analysis.fault, one.analysis.fault) << what;
  EXPECT_EQ(many.analysis.in_network, one.analysis.in_network) << what;
  EXPECT_EQ(many.analysis.stop_f_hz, one.analysis.stop_f_hz) << what;
  ASSERT_EQ(many.points.size(), one.points.size()) << what;
  for (std::size_t i = 0; i < one.points.size(); ++i) {
    ASSERT_TRUE(same_bits(many.points[i], one.points[i])) << what << ": point " << i << " at " << one.points[i].f << " Hz";
  }
}

core::Geometry cut_off_geometry() {
  core::Geometry g;
  g.branch_count = 2;
  g.a = 0.02286f;
  g.t = 0.014001f;
  g.b = {0.01016f, 0.008f};
  g.l = {0.010f, 0.010f};
  g.h = {0.003f};
  return g;
}

TEST(ThreadedSweep, ASweepEndingAtACutOffEndsThereOnEveryThreadCount) {
  const core::Geometry g = cut_off_geometry();
  const core::Band band{sweep_start_hz(), cut_off_hz() + 500.0f * CUT_OFF_STEP_HZ, CUT_OFF_STEP_HZ};
  const SweepOutcome one = sweep(g, band, 1);
  ASSERT_EQ(one.analysis.end, AnalysisEnd::floating_point_fault);
  EXPECT_EQ(one.analysis.fault, core::FloatingPointFault::division_by_zero);
  EXPECT_TRUE(one.analysis.in_network);
  EXPECT_EQ(one.analysis.stop_f_hz, cut_off_hz());
  ASSERT_EQ(one.points.size(), std::size_t(STEPS_BEFORE_CUT_OFF)) << "every point below the cut-off";
  EXPECT_EQ(one.points.back().f, cut_off_hz() - CUT_OFF_STEP_HZ);
  for (int threads : THREAD_COUNTS) {
    // Again and again: which thread meets the cut-off, and how far the others have got, varies.
    for (int round = 0; round < 3; ++round) {
      expect_same_sweep(one, sweep(g, band, threads), std::to_string(threads) + " threads, round " + std::to_string(round));
    }
  }
}

TEST(ThreadedSweep, ADenseDetourAndAShortenedSweepAreTheSameOnEveryThreadCount) {
  const core::Geometry g = geometry_of(x_band_coupler(4));
  // 8.0 ... 12.0 GHz by 2 MHz: 2001 points across the singular frequency at 8.245 GHz.
  const core::Band band{8.0e9f, 12.0e9f, 2.0e6f};
  const SweepOutcome one = sweep(g, band, 1);
  ASSERT_EQ(one.analysis.end, AnalysisEnd::complete);
  const auto interpolated = std::count_if(one.points.begin(), one.points.end(),
                                          [](const LegacyPoint& p) { return p.kind == PointKind::interpolated; });
  EXPECT_GT(interpolated, 10);
  for (int threads : THREAD_COUNTS) expect_same_sweep(one, sweep(g, band, threads), std::to_string(threads) + " threads");

  // A limit on the reported points that falls inside a block.
  AnalysisOptions options;
  options.max_points = 777;
  const Analysis limited_one = analyse(g, band, options);
  options.threads = 8;
  const Analysis limited_many = analyse(g, band, options);
  ASSERT_EQ(limited_one.points.size(), 777u);
  ASSERT_EQ(limited_many.points.size(), 777u);
  for (std::size_t i = 0; i < 777; ++i) {
    EXPECT_TRUE(limited_many.points[i].s1 == limited_one.points[i].s1 && limited_many.points[i].f_hz == limited_one.points[i].f_hz)
        << "point " << i;
  }
}

// A sink that wants no more points (its run has ended) ends the sweep at the next point, on every
// thread count: no point is handed to it after that, however far the workers had computed.
class StoppingSink : public PointSink {
 public:
  explicit StoppingSink(std::size_t after) : after_(after) {}
  void on_point(const LegacyPoint&, std::size_t) override { ++handed; }
  bool stopped() const override { return handed >= after_; }
  std::size_t handed = 0;

 private:
  std::size_t after_;
};

TEST(ThreadedSweep, ASinkThatStopsEndsTheSweepAtItsNextPoint) {
  const core::Geometry g = geometry_of(x_band_coupler(4));
  const core::Band band{8.0e9f, 12.0e9f, 2.0e6f};  // 2001 points, many blocks on any thread count
  for (int threads : {1, 3}) {
    for (std::size_t after : {std::size_t{1}, std::size_t{700}}) {
      StoppingSink sink(after);
      AnalysisOptions options;
      options.sink = &sink;
      options.threads = threads;
      const Analysis a = analyse(g, band, options);
      EXPECT_EQ(a.end, AnalysisEnd::stopped) << threads << " threads, " << after;
      EXPECT_EQ(sink.handed, after) << threads << " threads";
    }
  }
}

// An injected network stays on the calling thread and sees the points in plan order, however
// many threads are asked for.
class RecordingNetwork : public NetworkModel {
 public:
  NetworkStatus compute(float f, NetworkResult& out) override {
    out = {{0.6f, 0.0f}, {0.0f, 0.8f}, {0.6f, 0.0f}, {0.8f, 0.0f}, 0.0f};  // lossless halves
    frequencies.push_back(f);
    threads.push_back(std::this_thread::get_id());
    return NetworkStatus::ok;
  }
  std::vector<float> frequencies;
  std::vector<std::thread::id> threads;
};

TEST(ThreadedSweep, AnInjectedNetworkIsComputedOnTheCallingThreadInPlanOrder) {
  const core::Geometry g = cut_off_geometry();
  const core::Band band{8.0e9, 9.0e9, 1.0e6};  // across the singular frequency near 8.47 GHz
  RecordingNetwork alone, asked_for_many;
  AnalysisOptions options;
  options.network = &alone;
  ASSERT_EQ(analyse(g, band, options).end, AnalysisEnd::complete);
  options.network = &asked_for_many;
  options.threads = 8;
  ASSERT_EQ(analyse(g, band, options).end, AnalysisEnd::complete);
  EXPECT_EQ(asked_for_many.frequencies, alone.frequencies);
  for (const std::thread::id id : asked_for_many.threads) ASSERT_EQ(id, std::this_thread::get_id());
}

// The fault of a worker reaches the result, not the caller's flags; those are left as they were.
TEST(ThreadedSweep, TheCallersFloatingPointFlagsAreLeftAsTheyWere) {
  const core::Geometry g = cut_off_geometry();
  const core::Band band{sweep_start_hz(), cut_off_hz(), CUT_OFF_STEP_HZ};
  std::feclearexcept(FE_ALL_EXCEPT);
  std::feraiseexcept(FE_OVERFLOW);
  AnalysisOptions options;
  options.threads = 8;
  const Analysis a = analyse(g, band, options);
  EXPECT_EQ(a.end, AnalysisEnd::floating_point_fault);
  EXPECT_EQ(a.fault, core::FloatingPointFault::division_by_zero);
  EXPECT_NE(std::fetestexcept(FE_OVERFLOW), 0);
  EXPECT_EQ(std::fetestexcept(FE_DIVBYZERO | FE_INVALID), 0);
  std::feclearexcept(FE_ALL_EXCEPT);
}

}  // namespace
}  // namespace velmor::testing
