// Nothing is allocated while the band is swept: every store of the computation is fixed in
// size and created before the sweep, the workers of a sweep on several threads and their
// workspaces included. The test counts the calls of the global allocator, from every thread,
// around one whole sweep, detour included.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "coupler/driver/point_report.hpp"
#include "coupler/legacy/analysis.hpp"
#include "coupler/records/records.hpp"
#include "tests/driver/network_test_couplers.hpp"
#include "tests/support/captured_run.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  if (counting.load()) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace velmor::testing {
namespace {

TEST(Allocation, TheCounterSeesAnAllocation) {
  allocations = 0;
  counting = true;
  auto kept = std::make_unique<int>(1);
  counting = false;
  EXPECT_EQ(allocations, 1);
}

// Writes every point as a run does (prepared by the workers, written in order), counting the
// allocations from the start of the sweep on.
class CountingReport final : public PointRecords {
 public:
  explicit CountingReport(const ReportState& state) : PointRecords(state) {}
  void on_sweep_start(const CouplerTables&, const SweepPlan&) override {
    allocations = 0;
    counting = true;
  }
};

TEST(Allocation, NoneDuringASweep) {
  // Four threads: 256 points to a block, so that the 401 points make two blocks and the
  // workers are handed a block after the first has been reported.
  for (const auto& [n, threads] : {std::pair{4, 1}, {11, 1}, {4, 4}, {11, 4}}) {
    ScratchDir dir;
    CouplerDescription d = x_band_coupler(n);
    // 8.0 … 12.0 GHz by 0.01: 401 points, crossing the singular frequency at 8.245 GHz.
    d.f1_hz = 8.0e9f;
    d.f2_hz = 12.0e9f;
    d.deltaf = 1.0e7f;
    long during_sweep = -1;
    const CapturedRun run = capture_run([&](records::RecordEngine& engine) {
      RunUnits units;
      units.engine = &engine;
      units.db_results = &engine.open_unit(2, "vlms_db.dat");
      units.linear_results = &engine.open_unit(3, "vlms.dat");
      ReportState report;
      report.units = &units;
      CountingReport sink(report);
      AnalysisOptions options;
      options.sink = &sink;
      options.threads = threads;
      const Analysis analysis = analyse(geometry_of(d), band_of(d), options);
      counting = false;
      during_sweep = allocations;
      EXPECT_EQ(analysis.end, AnalysisEnd::complete);
    });
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(during_sweep, 0) << n << " branches, " << threads << " threads";
    EXPECT_EQ(std::count(run.console.begin(), run.console.end(), '\n'), 401) << "every point was reported";
  }
}

}  // namespace
}  // namespace velmor::testing
