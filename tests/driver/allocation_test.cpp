// Nothing is allocated while the band is swept: every store of the computation is fixed in
// size and created before the sweep. The test counts the calls of the global allocator around
// one whole sweep, detour included.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "coupler/driver/description_checks.hpp"
#include "coupler/driver/frequency_sweep.hpp"
#include "coupler/legacy/network_assembly.hpp"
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

TEST(Allocation, NoneDuringASweep) {
  for (int n : {4, 11}) {
    ScratchDir dir;
    CouplerDescription d = x_band_coupler(n);
    // 8.0 … 12.0 GHz by 0.01: 401 points, crossing the singular frequency at 8.245 GHz.
    d.f1_hz = 8.0e9f;
    d.f2_hz = 12.0e9f;
    d.deltaf = 1.0e7f;
    const FieldModel fm = make_field_model(d.a);
    const ModeCounts counts = derive_mode_counts(d);
    const auto stores = std::make_unique<AssemblyStores>();
    long during_sweep = -1;
    const CapturedRun run = capture_run([&] {
      RunUnits units;
      units.db_results = &records::open_unit(2, "vlms_db.dat");
      units.linear_results = &records::open_unit(3, "vlms.dat");
      CouplerNetwork network(fm, d, counts, *stores);
      const SweepPlan plan = plan_sweep(fm, d);
      ReportState report;
      report.units = &units;
      allocations = 0;
      counting = true;
      sweep_band(plan, network, report);
      counting = false;
      during_sweep = allocations;
    });
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(during_sweep, 0) << n << " branches";
    EXPECT_EQ(std::count(run.console.begin(), run.console.end(), '\n'), 401) << "every point was reported";
  }
}

}  // namespace
}  // namespace velmor::testing
