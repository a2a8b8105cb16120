// The sweep and its detour around the singular frequency, with a stand-in network whose
// values are linear in frequency, so that interpolated points can be checked exactly.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "coupler/legacy/sweep_plan.hpp"
#include "coupler/legacy/sweep_report.hpp"

namespace velmor {
namespace {

// e11 = (f / 1e10 GHz, 0.1), the other values fixed: S11 and S12 move linearly with f.
class LinearNetwork : public NetworkModel {
 public:
  std::vector<float> computed;
  NetworkStatus compute(float f, NetworkResult& out) override {
    computed.push_back(f);
    out.e11 = {static_cast<float>(f / 1e10), 0.1f};
    out.e12 = {0.0f, 0.5f};
    out.m11 = {0.2f, 0.0f};
    out.m12 = {0.5f, 0.0f};
    out.port_wavelengths = static_cast<float>(f / 1e10);
    return NetworkStatus::ok;
  }
};

struct SweepRun {
  std::vector<float> computed;
  std::vector<LegacyPoint> reported;
};

// A plan around a singular frequency of 10 GHz: the band is 9.95 … 10.05 GHz.
SweepPlan plan(double f1_ghz, double deltaf_ghz, int points) {
  SweepPlan p;
  p.f1_hz = static_cast<float>(f1_ghz * 1e9);
  p.deltaf = static_cast<float>(deltaf_ghz * 1e9);
  p.point_count = points;
  p.fs = 1e10f;
  p.band_tolerance = static_cast<float>(double(p.fs) * double(0.005f));
  return p;
}

// The plan walked and reported in order, each computed point computed when it comes.
SweepRun sweep(const SweepPlan& p) {
  LinearNetwork network;
  SweepWalk walk(p);
  SweepReport report;
  std::vector<LegacyPoint> reported;
  PlannedPoint point;
  NetworkResult result;
  while (walk.next(point)) {
    if (is_computed(point.kind)) {
      EXPECT_EQ(network.compute(point.f, result), NetworkStatus::ok);
    }
    const LegacyPoint values = report.report(point, result);
    if (is_reported(point.kind)) reported.push_back(values);
  }
  return {network.computed, reported};
}

bool interpolated(const LegacyPoint& p) { return p.kind == PointKind::interpolated; }

double ghz(float f) { return double(f) / 1e9; }

TEST(FrequencySweep, DetourComputesBothEdgesAndInterpolatesTheBand) {
  const SweepRun run = sweep(plan(9.905, 0.01, 21));
  ASSERT_EQ(run.reported.size(), 21u);
  for (std::size_t i = 0; i < 21; ++i) {
    EXPECT_NEAR(ghz(run.reported[i].f), 9.905 + 0.01 * double(i), 1e-5) << i;
    EXPECT_EQ(interpolated(run.reported[i]), i >= 5 && i <= 14) << i;  // points 6 to 15
  }
  // Points 1 to 5, the lower edge 9.945 (n = 1), the upper edge 9.955 + 10 steps, then 16 to 21.
  ASSERT_EQ(run.computed.size(), 13u);
  EXPECT_NEAR(ghz(run.computed[5]), 9.945, 1e-5);
  EXPECT_NEAR(ghz(run.computed[6]), 10.055, 1e-5);
  EXPECT_NEAR(ghz(run.computed[7]), 10.055, 1e-5);
  // Inside the band the linear network is reproduced by the interpolation.
  for (std::size_t i = 5; i <= 14; ++i) {
    const LegacyPoint& p = run.reported[i];
    EXPECT_NEAR(p.values[0], (p.f / 1e10 + 0.2) / 2, 1e-6) << i;
    EXPECT_NEAR(p.port_wavelengths, p.f / 1e10, 1e-6) << i;
  }
}

TEST(FrequencySweep, StepWiderThanTheBandComputesTheStartingPointAsItsUpperEdge) {
  const SweepRun run = sweep(plan(9.7, 0.3, 3));  // 9.7, 10.0 (inside), 10.3
  ASSERT_EQ(run.reported.size(), 3u);
  ASSERT_EQ(run.computed.size(), 4u);
  EXPECT_NEAR(ghz(run.computed[1]), 9.7, 1e-5);   // lower edge: one step down
  EXPECT_NEAR(ghz(run.computed[2]), 10.0, 1e-5);  // upper edge: the point itself
  EXPECT_TRUE(interpolated(run.reported[1]));
  EXPECT_NEAR(run.reported[1].values[0], (1.0 + 0.2) / 2, 1e-6);  // w = 1: its own values
}

TEST(FrequencySweep, FirstPointInsideTheBandPutsTheLowerEdgeBelowTheSweep) {
  const SweepRun run = sweep(plan(9.99, 0.02, 6));
  ASSERT_EQ(run.reported.size(), 6u);
  EXPECT_LT(run.computed[0], run.reported[0].f);
  EXPECT_LT(ghz(run.computed[0]), 9.95);
  EXPECT_TRUE(interpolated(run.reported[0]));
  for (std::size_t i = 1; i < run.reported.size(); ++i) EXPECT_GT(run.reported[i].f, run.reported[i - 1].f);
}

TEST(FrequencySweep, SweepAwayFromTheBandComputesEveryPoint) {
  const SweepRun run = sweep(plan(8.0, 0.5, 4));
  EXPECT_EQ(run.computed.size(), 4u);
  EXPECT_EQ(run.reported.size(), 4u);
}

TEST(FrequencySweep, OneOrNoRequestedPointGivesOneRecord) {
  for (int count : {1, 0, -5}) {
    const SweepRun run = sweep(plan(9.0, 0.1, count));
    EXPECT_EQ(run.reported.size(), 1u) << count;
    EXPECT_NEAR(ghz(run.reported[0].f), 9.0, 1e-6);
  }
}

TEST(FrequencySweep, SmallSweepsStartingADetourStillReportEveryRequestedPoint) {
  const struct {
    double f1;
    int count;
  } cases[] = {{10.0, 1}, {10.0, 2}, {9.92, 2}, {9.98, 2}};
  for (const auto& c : cases) {
    const SweepRun run = sweep(plan(c.f1, 0.04, c.count));
    ASSERT_EQ(run.reported.size(), std::size_t(c.count)) << c.f1 << " GHz, " << c.count << " points";
    for (int i = 0; i < c.count; ++i) EXPECT_NEAR(ghz(run.reported[i].f), c.f1 + 0.04 * i, 1e-5);
  }
}

TEST(FrequencySweep, FrequenciesAccumulateInSinglePrecision) {
  const SweepRun run = sweep(plan(8.0, 0.001, 1001));
  ASSERT_EQ(run.reported.size(), 1001u);
  float f = run.reported[0].f;
  for (std::size_t i = 1; i < run.reported.size(); ++i) {
    f = f + 1e6f;  // the step as a float, each sum rounded
    ASSERT_EQ(run.reported[i].f, f) << i;
  }
}

}  // namespace
}  // namespace velmor
