// The observer that takes the points of a run into the exported files: rows written as the points
// arrive without allocating, storage never grown during the sweep, rows written before a
// floating-point trap kept, and one phase reference for all four parameters.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <new>

#include "coupler/driver/phase_degrees.hpp"
#include "coupler/export/export_observer.hpp"
#include "coupler/export/export_run.hpp"
#include "tests/export/exported_files.hpp"
#include "tests/support/captured_run.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

}  // namespace

// Every allocation of this test program goes through here, counted while `counting` is set.
// (The pair is malloc and free underneath, which the compiler cannot see across the replacement.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace velmor::exports {
namespace {

using testing::read_file;
using testing::ScratchDir;

SweepSummary summary(int point_count) {
  SweepSummary s;
  s.description.branch_count = 2;
  s.description.a = 0.02286f;
  s.description.t = 0.015f;
  s.description.f1 = 9.0f;
  s.description.f2 = 9.4f;
  s.plan.f1_hz = 9e9f;
  s.plan.deltaf = 1e8f;
  s.plan.point_count = point_count;
  s.plan.fs = 8.244e9f;
  s.plan.band_tolerance = 4.1e7f;
  return s;
}

ReportedPoint point(int i) {
  ReportedPoint p;
  p.f = 9e9f + static_cast<float>(i) * 1e8f;
  p.values = {0.1f, 0.05f, -0.02f, 0.1f, 0.6f, -0.3f, -0.2f, -0.7f};
  for (std::size_t k = 0; k < 4; ++k) {
    p.magnitudes[k] = std::hypot(p.values[2 * k], p.values[2 * k + 1]);
    p.magnitudes_db[k] = static_cast<float>(20.0 * std::log10(double(p.magnitudes[k])));
  }
  p.port_wavelengths = 0.4f;
  p.phase13 = phase_degrees(p.values[4], p.values[5], p.port_wavelengths, 3.1415927f);
  p.phase14 = phase_degrees(p.values[6], p.values[7], p.port_wavelengths, 3.1415927f);
  return p;
}

struct Files {
  std::ofstream touchstone{"coupler.s4p", std::ios::binary};
  std::ofstream csv{"coupler.csv", std::ios::binary};
  ExportStreams streams() { return {&touchstone, TouchstoneFormat::magnitude_angle, {}, &csv, true}; }
  void close() {
    touchstone.close();
    csv.close();
  }
};

TEST(ExportObserver, WritesEveryPointAsItArrivesWithoutAllocating) {
  ScratchDir dir;
  Files files;
  ExportObserver observer(files.streams(), "coupler/vlmdat.dat");
  const SweepSummary s = summary(3);
  observer.on_sweep_start(s.description, s.counts, s.plan);

  allocations = 0;
  counting = true;
  for (int i = 0; i < 5; ++i) observer.on_point(point(i));  // two more than the sweep said
  counting = false;
  EXPECT_EQ(allocations.load(), 0);

  EXPECT_EQ(observer.points_reported(), 5);
  EXPECT_EQ(observer.kept_points().size(), 3u) << "kept within the storage sized at the start";
  EXPECT_FALSE(observer.kept_all_points());
  files.close();
  EXPECT_EQ(testing::read_touchstone(read_file("coupler.s4p")).points.size(), 5u);
  EXPECT_EQ(testing::read_csv(read_file("coupler.csv")).rows.size(), 5u);
}

TEST(ExportObserver, RowsWrittenBeforeAFloatingPointFaultAreKept) {
  ScratchDir dir;
  Files files;
  ExportObserver observer(files.streams(), "coupler/vlmdat.dat");
  const SweepSummary s = summary(4);
  const testing::CapturedRun run = testing::capture_run([&](records::RecordEngine& engine) {
    observer.on_sweep_start(s.description, s.counts, s.plan);
    observer.on_point(point(0));
    observer.on_point(point(1));
    volatile float zero = 0.0f;
    volatile float quotient = 1.0f / zero;
    (void)quotient;
    if (!engine.check_floating_point()) return;  // the run ends here
    observer.on_point(point(2));
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("division by zero"), std::string::npos) << run.errors;
  EXPECT_EQ(observer.points_reported(), 2);
  EXPECT_TRUE(observer.kept_all_points());
  files.close();
  EXPECT_EQ(testing::read_touchstone(read_file("coupler.s4p")).points.size(), 2u);
  EXPECT_EQ(testing::read_csv(read_file("coupler.csv")).rows.size(), 2u);
}

TEST(ExportObserver, SaysWhatTheOutputsHoldAfterARunThatEndedEarly) {
  ScratchDir dir;
  Files files;
  ExportObserver observer(files.streams(), "coupler/vlmdat.dat");
  EXPECT_EQ(early_end_note(observer, {"a.s4p", "a.csv", "a.svg"}),
            "velmor: the run ended before the sweep: a.s4p, a.csv and a.svg hold no points\n");
  const SweepSummary s = summary(4);
  observer.on_sweep_start(s.description, s.counts, s.plan);
  observer.on_point(point(0));
  observer.on_point(point(1));
  EXPECT_EQ(early_end_note(observer, {"a.s4p"}),
            "velmor: the run ended after 2 of 4 points: a.s4p holds only the points reported\n");
  observer.on_point(point(2));
  observer.on_point(point(3));
  EXPECT_EQ(early_end_note(observer, {"a.s4p"}), "");
}

TEST(ExportPoint, AllFourPhasesHaveThePortSectionReference) {
  // A real value has phase 0 at the junctions; 0.3 port-section wavelengths on either side
  // take 216 degrees off: 144 degrees, for S11 and S12 as for S13 and S14.
  ReportedPoint p;
  p.f = 1e10f;
  p.values = {0.5f, 0.0f, 0.1f, 0.0f, 0.6f, 0.0f, 0.2f, 0.0f};
  p.magnitudes = {0.5f, 0.1f, 0.6f, 0.2f};
  p.port_wavelengths = 0.3f;
  p.phase13 = phase_degrees(p.values[4], p.values[5], p.port_wavelengths, 3.1415927f);
  p.phase14 = phase_degrees(p.values[6], p.values[7], p.port_wavelengths, 3.1415927f);
  const ExportPoint e = export_point(p);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(e.phases[k], 144.0f, 1e-3f) << k;
    const Complex v = referred_value(e, k);
    EXPECT_NEAR(v.re, p.magnitudes[k] * std::cos(144.0 * M_PI / 180.0), 1e-6) << k;
    EXPECT_NEAR(v.im, p.magnitudes[k] * std::sin(144.0 * M_PI / 180.0), 1e-6) << k;
  }
  EXPECT_FLOAT_EQ(e.f_ghz, 10.0f);
}

}  // namespace
}  // namespace velmor::exports
